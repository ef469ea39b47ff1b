/*
 * Answers the platform calls in namespace wince from one script and writes down what each was
 * given. A test calls Reset, fills script() and perhaps files(), runs the code under test, then
 * reads record() and files(). Every call but htons adds its name to the record before the script
 * can make it fail, so failed calls show up in the order too. All state is static and unlocked, so
 * cases must run one at a time.
 */
#include "fake_platform.h"

#include <cstring>

namespace fake {
namespace {

Script currentScript;
Record currentRecord;
std::map<std::u16string, std::string> currentFiles;
// Position in the script's replyChunks: the chunk being served and how many of its bytes have gone
// out. A new socket does not rewind it; Reset does.
std::size_t nextChunk = 0;
std::size_t chunkOffset = 0;

struct OpenFile {
    std::u16string path;
};
OpenFile openFile;

// The host entry gethostbyname hands out, as the device keeps it.
std::uint32_t hostAddress;
char* addressList[2];
wince::hostent hostEntry;

}  // namespace

Script& script() {
    return currentScript;
}
Record& record() {
    return currentRecord;
}
std::map<std::u16string, std::string>& files() {
    return currentFiles;
}

// Assigns in place, so references taken earlier from script(), record() and files() stay valid.
// The read position must go back as well, or the next case would lose the start of its reply.
void Reset() {
    currentScript = Script();
    currentRecord = Record();
    currentFiles.clear();
    nextChunk = 0;
    chunkOffset = 0;
}

}  // namespace fake

namespace wince {

using fake::currentRecord;
using fake::currentScript;

int WSAStartup(WORD versionRequested, WSADATA* data) {
    currentRecord.calls.push_back("WSAStartup");
    currentRecord.startupVersion = versionRequested;
    std::memset(data, 0, sizeof *data);
    // Only a successful start counts, so startups equals cleanups when each success is released
    // once.
    if (currentScript.startupResult == 0) ++currentRecord.startups;
    return currentScript.startupResult;
}

int WSACleanup() {
    currentRecord.calls.push_back("WSACleanup");
    ++currentRecord.cleanups;
    return 0;
}

hostent* gethostbyname(const char* name) {
    currentRecord.calls.push_back("gethostbyname");
    currentRecord.hostLookedUp = name;
    if (!currentScript.hostResolves) return nullptr;
    // The entry hands out pointers, so the address is copied to static storage that outlives this
    // call. The next lookup overwrites it.
    fake::hostAddress = currentScript.address;
    fake::addressList[0] = reinterpret_cast<char*>(&fake::hostAddress);
    fake::addressList[1] = nullptr;
    fake::hostEntry =
        hostent{const_cast<char*>("api.example"), nullptr, AF_INET, 4, fake::addressList};
    return &fake::hostEntry;
}

std::uint16_t htons(std::uint16_t value) {
    // Swaps the two bytes: 443 is 0x01BB and becomes 0xBB01. The cast drops the bits shifted above
    // 16.
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

SOCKET socket(int addressFamily, int type, int protocol) {
    currentRecord.calls.push_back("socket");
    currentRecord.socketArguments = {addressFamily, type, protocol};
    return currentScript.socketHandle;
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
    currentRecord.calls.push_back("setsockopt");
    currentRecord.options.push_back(
        {s, level, optionName, std::string(optionValue, static_cast<std::size_t>(optionLength))});
    // The option is already recorded here, so a test sees it even for an invalid handle.
    if (s == INVALID_SOCKET) return SOCKET_ERROR;
    return optionName == SO_SECURE ? currentScript.secureResult : 0;
}

int WSAIoctl(SOCKET s, DWORD controlCode, LPVOID inBuffer, DWORD inLength, LPVOID outBuffer,
             DWORD outLength, DWORD* bytesReturned, LPVOID overlapped, LPVOID completionRoutine) {
    currentRecord.calls.push_back("WSAIoctl");
    fake::IoctlCall call{s,
                         controlCode,
                         inLength,
                         {},
                         outBuffer == nullptr,
                         outLength,
                         bytesReturned == nullptr,
                         overlapped == nullptr,
                         completionRoutine == nullptr};
    // The hook is copied only when the length matches exactly; otherwise it stays zeroed while
    // inLength still shows what was passed.
    if (inBuffer != nullptr && inLength == sizeof call.hook)
        std::memcpy(&call.hook, inBuffer, inLength);
    currentRecord.ioctls.push_back(call);
    return currentScript.hookResult;
}

int connect(SOCKET, const sockaddr* name, int nameLength) {
    currentRecord.calls.push_back("connect");
    currentRecord.connectLength = nameLength;
    if (nameLength == sizeof currentRecord.connectedTo) {
        std::memcpy(&currentRecord.connectedTo, name, sizeof currentRecord.connectedTo);
    }
    return currentScript.connectResult;
}

int send(SOCKET, const char* buffer, int length, int flags) {
    currentRecord.calls.push_back("send");
    currentRecord.sent.emplace_back(buffer, static_cast<std::size_t>(length));
    currentRecord.sendFlags.push_back(flags);
    return currentScript.sendResult != 0 ? currentScript.sendResult : length;
}

int recv(SOCKET, char* buffer, int length, int) {
    currentRecord.calls.push_back("recv");
    currentRecord.receiveSizes.push_back(length);
    const auto& chunks = currentScript.replyChunks;
    // With a chunk of 10 bytes and a length of 4, three calls return 4, 4 and 2, and the next
    // starts the following chunk. An empty chunk returns 0, which looks like a closed connection,
    // and is then passed over.
    if (fake::nextChunk >= chunks.size()) return currentScript.endOfReply;
    const std::string& chunk = chunks[fake::nextChunk];
    std::size_t count = chunk.size() - fake::chunkOffset;
    if (count > static_cast<std::size_t>(length)) count = static_cast<std::size_t>(length);
    std::memcpy(buffer, chunk.data() + fake::chunkOffset, count);
    fake::chunkOffset += count;
    if (fake::chunkOffset == chunk.size()) {
        ++fake::nextChunk;
        fake::chunkOffset = 0;
    }
    return static_cast<int>(count);
}

int closesocket(SOCKET s) {
    currentRecord.calls.push_back("closesocket");
    currentRecord.closed.push_back(s);
    return 0;
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
    currentRecord.calls.push_back("_wfopen");
    currentRecord.fileModes.emplace_back(mode);
    if (!currentScript.fileOpens) return nullptr;
    fake::openFile.path = path;
    // Opening creates or empties the file whatever the mode says. A scripted failure returns
    // earlier and leaves old contents alone.
    fake::currentFiles[fake::openFile.path].clear();
    // There is one OpenFile, so opening a second path redirects a handle that is still in use.
    return reinterpret_cast<FILE*>(&fake::openFile);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* file) {
    currentRecord.calls.push_back("fwrite");
    if (currentScript.fileWriteFails) return 0;
    auto* open = reinterpret_cast<fake::OpenFile*>(file);
    fake::currentFiles[open->path].append(static_cast<const char*>(data), size * count);
    return count;
}

int fclose(FILE*) {
    currentRecord.calls.push_back("fclose");
    return currentScript.fileCloseFails ? -1 : 0;
}

}  // namespace wince
