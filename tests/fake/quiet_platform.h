// A fake of the device's platform that allocates nothing and records only
// counts: every call succeeds, each receive hands out the next piece of one
// scripted reply, and the response file is a byte counter. For measuring the
// library's own code (heap allocations, CPU time) without the fake's cost.
#ifndef TALWICK_TESTS_FAKE_QUIET_PLATFORM_H
#define TALWICK_TESTS_FAKE_QUIET_PLATFORM_H

#include <cstddef>

namespace quiet {

// The reply the next calls receive, `pieceSize` bytes per receive at most.
// `reply` must outlive the calls.
void ServeReply(const char* reply, std::size_t length, std::size_t pieceSize);

struct Counts {
    std::size_t bytesSent;
    std::size_t bytesStored;
    int startups;
    int cleanups;
    int socketsOpen;
};

// Counts since the last ServeReply.
Counts counts();

}  // namespace quiet

#endif
