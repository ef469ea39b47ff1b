#include "response_file.h"

namespace {

// Write, created or emptied; no other mode letter.
constexpr wince::WCHAR kWriteMode[] = {'w', 0};

}  // namespace

wince::FILE* OpenResponseFile(const TalwickWideChar* outputPath) {
    return wince::_wfopen(outputPath, kWriteMode);
}

bool StoreReply(wince::FILE* file, const char* reply, std::size_t length) {
    bool written = length == 0 || wince::fwrite(reply, length, 1, file) == 1;
    bool closed = wince::fclose(file) == 0;
    return written && closed;
}
