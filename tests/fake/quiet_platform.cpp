/*
 * Answers the platform calls with fixed successes, keeping one reply and one set of counters as
 * its changing state. ServeReply comes first: it sets the reply and zeroes the counters, which the
 * calls then raise and counts() returns as a copy. The state is static and unlocked, so one
 * measurement runs at a time.
 */
#include "quiet_platform.h"

#include <cstring>

#include "wince.h"

namespace quiet {
namespace {

const char* reply = "";
std::size_t replyLength = 0;
std::size_t replyPieceSize = 1;
std::size_t replyOffset = 0;
Counts current{};

std::uint32_t loopback = 0x0100007F;
char* addressList[] = {reinterpret_cast<char*>(&loopback), nullptr};
char hostName[] = "api.example";
wince::hostent hostEntry = {hostName, nullptr, wince::AF_INET, 4, addressList};
int fileToken;

}  // namespace

void ServeReply(const char* text, std::size_t length, std::size_t pieceSize) {
    // Only the pointer is kept; copying the text would add an allocation to the measurement.
    reply = text;
    replyLength = length;
    replyPieceSize = pieceSize;
    replyOffset = 0;
    current = Counts{};
}

Counts counts() {
    return current;
}

}  // namespace quiet

namespace wince {

int WSAStartup(WORD, WSADATA* data) {
    std::memset(data, 0, sizeof *data);
    ++quiet::current.startups;
    return 0;
}

int WSACleanup() {
    ++quiet::current.cleanups;
    return 0;
}

hostent* gethostbyname(const char*) {
    return &quiet::hostEntry;
}

std::uint16_t htons(std::uint16_t value) {
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

SOCKET socket(int, int, int) {
    ++quiet::current.socketsOpen;
    quiet::replyOffset = 0;  // each connection gets the whole reply
    return 7;
}

int setsockopt(SOCKET, int, int, const char*, int) {
    return 0;
}

int WSAIoctl(SOCKET, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*, LPVOID, LPVOID) {
    return 0;
}

int connect(SOCKET, const sockaddr*, int) {
    return 0;
}

int send(SOCKET, const char*, int length, int) {
    quiet::current.bytesSent += static_cast<std::size_t>(length);
    return length;
}

int recv(SOCKET, char* buffer, int length, int) {
    // With 10 bytes left, pieces of 4 and a buffer of 3, this returns 3. Once the offset reaches
    // the end the count is 0, which the caller sees as a closed connection.
    std::size_t count = quiet::replyLength - quiet::replyOffset;
    if (count > quiet::replyPieceSize) count = quiet::replyPieceSize;
    if (count > static_cast<std::size_t>(length)) count = static_cast<std::size_t>(length);
    std::memcpy(buffer, quiet::reply + quiet::replyOffset, count);
    quiet::replyOffset += count;
    return static_cast<int>(count);
}

int closesocket(SOCKET) {
    // A balance, not a total: it is back at 0 when every socket has been closed once.
    --quiet::current.socketsOpen;
    return 0;
}

FILE* _wfopen(const WCHAR*, const WCHAR*) {
    return reinterpret_cast<FILE*>(&quiet::fileToken);
}

std::size_t fwrite(const void*, std::size_t size, std::size_t count, FILE*) {
    quiet::current.bytesStored += size * count;
    return count;
}

int fclose(FILE*) {
    return 0;
}

}  // namespace wince
