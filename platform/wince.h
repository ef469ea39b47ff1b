// The device's platform, as the library sees it: the Winsock 2 calls with
// their secure-socket extension, the wide-to-multibyte conversion and the
// wide-path file layer of the device's runtime. The library's own code calls
// nothing else of the system, so on the device these names map onto the
// device's own functions, and here onto a stand-in built from POSIX sockets
// and OpenSSL (or onto a recording fake in the unit tests).
//
// Everything lives in namespace `wince`: nothing here defines or exports a
// name of the C library's own (`send`, `recv`, `socket`, ...).
#ifndef TALWICK_PLATFORM_WINCE_H
#define TALWICK_PLATFORM_WINCE_H

#include <cstddef>
#include <cstdint>

#include "talwick_blogger_ssl.h"

namespace wince {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using LPVOID = void*;
using WCHAR = TalwickWideChar;

// ---- Sockets --------------------------------------------------------------

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;

constexpr int SOL_SOCKET = 0xFFFF;
// Time-outs in milliseconds, a 4-byte integer. The stand-in applies the
// receive time-out to connect and its TLS handshake as well.
constexpr int SO_SNDTIMEO = 0x1005;
constexpr int SO_RCVTIMEO = 0x1006;
// Secure mode: option SO_SECURE with the 4-byte value SO_SEC_SSL makes the
// connection on this socket a TLS one.
constexpr int SO_SECURE = 0x2001;
constexpr DWORD SO_SEC_SSL = 0x2004;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

// A host entry; `h_addr_list` is a null-terminated list of addresses of
// `h_length` bytes each, in network byte order.
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

struct in_addr {
    std::uint32_t s_addr;  // network byte order
};

struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::int16_t sin_family;
    std::uint16_t sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "the IPv4 socket address is 16 bytes");

// ---- Certificate hook -----------------------------------------------------

struct BLOB {
    DWORD cbSize;
    BYTE* pBlobData;
};

// Called during the TLS handshake with the certificate type, the hook's
// argument, the number of certificates, the chain (DER, the server's own
// certificate first) and the flags below. A return other than SSL_ERR_OKAY
// aborts the handshake.
using SSLVALIDATECERTFUNC = int (*)(DWORD certType, LPVOID hookArgument, DWORD chainLength,
                                    BLOB* certificateChain, DWORD flags);

struct SSLVALIDATECERTHOOK {
    SSLVALIDATECERTFUNC HookFunc;
    LPVOID pvArg;
};
// Two pointers: 8 bytes on the 32-bit device.
static_assert(sizeof(SSLVALIDATECERTHOOK) == 2 * sizeof(void*), "hook record is two pointers");

// WSAIoctl control code that installs the hook; its input is the record.
constexpr DWORD SO_SSL_SET_VALIDATE_CERT_HOOK = 0x90730008;

constexpr DWORD SSL_CERT_X509 = 1;
// The chain does not lead to one of the trusted roots.
constexpr DWORD SSL_CERT_FLAG_ISSUER_UNKNOWN = 0x0001;

constexpr int SSL_ERR_OKAY = 0;
constexpr int SSL_ERR_BAD_DATA = 1;
constexpr int SSL_ERR_BAD_TYPE = 2;
constexpr int SSL_ERR_CERT_EXPIRED = 3;
constexpr int SSL_ERR_CERT_REVOKED = 4;
constexpr int SSL_ERR_CERT_UNKNOWN = 5;
constexpr int SSL_ERR_SIGNATURE = 6;

// ---- Winsock calls ----------------------------------------------------------
// Unless said otherwise a call returns 0 on success and SOCKET_ERROR (-1) on
// failure. Calls on INVALID_SOCKET or a closed socket fail.

// Starts the network library; 0 on success. Every successful call is paired
// with one WSACleanup.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

// Resolves a host name; null when it cannot. The entry stays valid until the
// next call on the same thread.
hostent* gethostbyname(const char* name);

std::uint16_t htons(std::uint16_t hostShort);

// A new socket, or INVALID_SOCKET.
SOCKET socket(int addressFamily, int type, int protocol);

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength);

// Used for SO_SSL_SET_VALIDATE_CERT_HOOK only.
int WSAIoctl(SOCKET s, DWORD controlCode, LPVOID inBuffer, DWORD inLength, LPVOID outBuffer,
             DWORD outLength, DWORD* bytesReturned, LPVOID overlapped, LPVOID completionRoutine);

// Connects; on a secure socket the TLS handshake runs here and consults the
// installed hook. A refused handshake fails the call, and the socket then
// sends and receives nothing.
int connect(SOCKET s, const sockaddr* name, int nameLength);

// Sends all `length` bytes; returns that count, or SOCKET_ERROR.
int send(SOCKET s, const char* buffer, int length, int flags);

// Receives at most `length` bytes; returns their count, 0 when the peer has
// closed the connection, SOCKET_ERROR on failure or when the receive
// time-out passed.
int recv(SOCKET s, char* buffer, int length, int flags);

// Closes the connection (a TLS close first, on a secure socket) and the
// socket.
int closesocket(SOCKET s);

// ---- Text conversion ------------------------------------------------------

constexpr UINT CP_ACP = 0;  // the system's ANSI code page

// Converts UTF-16 to the multibyte code page `codePage`. A `wideLength` of -1
// converts through the terminating NUL. With `multiSize` 0 it only returns
// the number of bytes the result needs; otherwise it returns the number of
// bytes written, or 0 when the result does not fit or the code page is
// unknown. A character the code page lacks becomes `defaultChar` (or "?"),
// and `usedDefaultChar`, when given, reports whether that happened.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLength, char* multi,
                        int multiSize, const char* defaultChar, BOOL* usedDefaultChar);

// ---- Files ----------------------------------------------------------------

struct FILE;  // opaque

// Opens a file by its wide path. Mode u"w" creates the file (readable and
// writable by its owner only) or empties an existing one. Null on failure.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
// Writes `count` items of `size` bytes; returns the number of whole items
// written.
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* file);
// Flushes and closes; 0 on success.
int fclose(FILE* file);

}  // namespace wince

#endif
