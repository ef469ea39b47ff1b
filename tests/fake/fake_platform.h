// A recording fake of the device's platform for unit tests: every call is
// recorded with its arguments, every byte sent is kept, return values and
// received chunks come from a script, and files live in memory.
#ifndef TALWICK_TESTS_FAKE_PLATFORM_H
#define TALWICK_TESTS_FAKE_PLATFORM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wince.h"

namespace fake {

struct Script {
    int startupResult = 0;
    bool hostResolves = true;
    std::uint32_t address = 0x0100007F;  // 127.0.0.1 in network order
    wince::SOCKET socketHandle = 7;
    int secureResult = 0;
    int hookResult = 0;
    int connectResult = 0;
    int sendResult = 0;  // 0: the byte count; otherwise this value
    // Each receive returns the next chunk (as much as fits; the rest stays
    // for the next receive), then `endOfReply`: 0 closed, -1 timed out.
    std::vector<std::string> replyChunks;
    int endOfReply = 0;
    bool fileOpens = true;
    bool fileWriteFails = false;
    // Closing fails, as a flush that finds the disk full does.
    bool fileCloseFails = false;
};

struct OptionSet {
    wince::SOCKET socket;
    int level;
    int name;
    std::string value;
};

struct IoctlCall {
    wince::SOCKET socket;
    wince::DWORD code;
    wince::DWORD inLength;
    wince::SSLVALIDATECERTHOOK hook;
    bool outBufferNull;
    wince::DWORD outLength;
    bool bytesReturnedNull;
    bool overlappedNull;
    bool completionNull;
};

struct Record {
    std::vector<std::string> calls;  // call names, in order
    int startups = 0;
    int cleanups = 0;
    wince::WORD startupVersion = 0;
    std::string hostLookedUp;
    std::vector<int> socketArguments;  // family, type, protocol
    std::vector<OptionSet> options;
    std::vector<IoctlCall> ioctls;
    wince::sockaddr_in connectedTo{};
    int connectLength = 0;
    std::vector<std::string> sent;  // the bytes of each send
    std::vector<int> sendFlags;
    std::vector<int> receiveSizes;  // the length argument of each receive
    std::vector<wince::SOCKET> closed;
    std::vector<std::u16string> fileModes;
};

Script& script();
Record& record();
// The in-memory file system: a path that is present exists.
std::map<std::u16string, std::string>& files();

// Fresh script, empty record, no files.
void Reset();

}  // namespace fake

#endif
