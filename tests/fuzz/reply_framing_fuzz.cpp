// Fuzzes the test of whether a reply is complete. It reads what the server
// sends, so any bytes must be safe to look at; each text is copied into a
// buffer of its exact size so that one byte read too far is caught. A reply
// that is complete stays complete as more bytes arrive: the verdict on a
// prefix never depends on what follows it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reply_framing.h"

namespace {

bool CompleteInExactBuffer(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> reply(new char[size]);
    if (size > 0) std::memcpy(reply.get(), data, size);
    return IsReplyComplete(reply.get(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool complete = CompleteInExactBuffer(data, size);
    // A prefix cut where the first byte says, as if one receive ended there.
    std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    if (!complete && CompleteInExactBuffer(data, split)) {
        std::fprintf(stderr, "complete at %zu bytes but not at %zu\n", split, size);
        std::abort();
    }
    return 0;
}
