// Placeholder network layer: the network library cannot be started, so every
// call ends with TALWICK_NO_NETWORK.
#include "wince.h"

namespace wince {

int WSAStartup(WORD, WSADATA*) {
    return 1;
}
int WSACleanup() {
    return 0;
}
hostent* gethostbyname(const char*) {
    return nullptr;
}
std::uint16_t htons(std::uint16_t value) {
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}
SOCKET socket(int, int, int) {
    return INVALID_SOCKET;
}
int setsockopt(SOCKET, int, int, const char*, int) {
    return SOCKET_ERROR;
}
int WSAIoctl(SOCKET, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*, LPVOID, LPVOID) {
    return SOCKET_ERROR;
}
int connect(SOCKET, const sockaddr*, int) {
    return SOCKET_ERROR;
}
int send(SOCKET, const char*, int, int) {
    return SOCKET_ERROR;
}
int recv(SOCKET, char*, int, int) {
    return SOCKET_ERROR;
}
int closesocket(SOCKET) {
    return SOCKET_ERROR;
}

}  // namespace wince
