// The stand-in platform's machinery: name resolution, TCP and TLS over POSIX
// sockets and OpenSSL, with plain types and names only. The device-shaped
// calls of wince.h are built on it. The two are kept in separate translation
// units because the system's socket headers define macros (SOL_SOCKET,
// AF_INET, SOCK_STREAM, htons) that would rewrite the names of wince.h.
#ifndef TALWICK_PLATFORM_POSIX_TLS_H
#define TALWICK_PLATFORM_POSIX_TLS_H

#include <cstddef>
#include <cstdint>

namespace posix_tls {

// ---- Name resolution --------------------------------------------------------

constexpr std::size_t kMaxHostNameLength = 255;
constexpr int kMaxAddresses = 8;

struct HostAddresses {
    char canonicalName[kMaxHostNameLength + 1];
    std::uint32_t addresses[kMaxAddresses];  // IPv4, network byte order
    int count;
    bool nameIsAddress;  // the name was a dotted IPv4 address itself
};

// Resolves `name` through the system resolver (so /etc/hosts applies), IPv4
// only; false when it does not resolve to any IPv4 address.
bool ResolveIpv4(const char* name, HostAddresses* result);

// ---- Connections ------------------------------------------------------------

// The certificate chain of a TLS server, DER-encoded, the server's own
// certificate first.
constexpr std::size_t kMaxChainLength = 10;
struct PeerChain {
    unsigned char* der[kMaxChainLength];
    std::size_t length[kMaxChainLength];
    std::size_t count;
    bool issuerUnknown;  // the chain does not lead to a trusted root
};

// Decides during the handshake whether a chain whose signatures and dates
// are sound is accepted.
using ChainCheck = bool (*)(void* context, const PeerChain& chain);

struct Connection;

// A new TCP socket; null when none can be made.
Connection* CreateConnection();

// Sends a TLS close_notify when a TLS session is up (without waiting for the
// peer's), closes the socket and frees everything.
void DestroyConnection(Connection* connection);

// Time-outs are in milliseconds; 0 waits without limit.

// Connects to an IPv4 address and port, both in network byte order.
bool ConnectTcp(Connection* connection, std::uint32_t address, std::uint16_t port, int timeoutMs);

// Runs a TLS client handshake (TLS 1.2 at least) on a connected socket.
// `serverName`, when not null, goes out as SNI. The chain is verified
// against the trusted roots, loaded once per process from the system store
// or from SSL_CERT_FILE / SSL_CERT_DIR. Bad signatures or dates refuse the
// chain; so does `check` when given. Without `check`, a chain that does not
// lead to a trusted root, or that does not name `serverName`, is refused.
bool StartTls(Connection* connection, const char* serverName, ChainCheck check, void* context,
              int timeoutMs);

// Sends all `length` bytes (through TLS once it is started); `length` or -1.
int SendAll(Connection* connection, const char* data, std::size_t length, int timeoutMs);

// One receive (one TLS read once TLS is started): the byte count, 0 when the
// peer closed the connection, -1 on failure or time-out.
int ReceiveOnce(Connection* connection, char* buffer, std::size_t capacity, int timeoutMs);

}  // namespace posix_tls

#endif
