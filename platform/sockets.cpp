// The device's Winsock calls with their secure-socket extension, over the
// POSIX and OpenSSL machinery of posix_tls.h.
//
// A socket handle names a slot of a fixed table together with the slot's
// generation, so that a call on a closed socket fails instead of reaching a
// socket made later. A secure socket makes its TLS handshake in connect and
// never carries plain text: until the handshake has succeeded, and after it
// failed, its sends and receives fail.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "posix_tls.h"
#include "wince.h"

namespace wince {
namespace {

// Winsock's own error numbers, returned by WSAStartup.
constexpr int kErrorBadArgument = 10014;          // WSAEFAULT
constexpr int kErrorVersionNotSupported = 10092;  // WSAVERNOTSUPPORTED

constexpr WORD kHighestVersion = 0x0202;  // 2.2

std::atomic<int> startedCount{0};

bool IsStarted() {
    return startedCount.load() > 0;
}

// ---- Names resolved, for SNI ---------------------------------------------------
// connect is given only an address; the TLS handshake sends as SNI the name
// that gethostbyname last resolved to that address.

struct ResolvedName {
    std::uint32_t address;
    char name[posix_tls::kMaxHostNameLength + 1];
};

constexpr int kResolvedNamesKept = 16;

std::mutex resolvedNamesLock;
ResolvedName resolvedNames[kResolvedNamesKept];
int resolvedNamesCount = 0;
int resolvedNamesNext = 0;

void RememberName(const char* name, const posix_tls::HostAddresses& host) {
    std::lock_guard<std::mutex> hold(resolvedNamesLock);
    for (int i = 0; i < host.count; ++i) {
        ResolvedName& slot = resolvedNames[resolvedNamesNext];
        slot.address = host.addresses[i];
        std::strncpy(slot.name, name, posix_tls::kMaxHostNameLength);
        slot.name[posix_tls::kMaxHostNameLength] = '\0';
        resolvedNamesNext = (resolvedNamesNext + 1) % kResolvedNamesKept;
        if (resolvedNamesCount < kResolvedNamesKept) ++resolvedNamesCount;
    }
}

// The name last resolved to `address`, copied to `name`; false when none.
bool NameFor(std::uint32_t address, char* name) {
    std::lock_guard<std::mutex> hold(resolvedNamesLock);
    for (int back = 1; back <= resolvedNamesCount; ++back) {
        const ResolvedName& slot =
            resolvedNames[(resolvedNamesNext - back + kResolvedNamesKept) % kResolvedNamesKept];
        if (slot.address == address) {
            std::memcpy(name, slot.name, sizeof slot.name);
            return true;
        }
    }
    return false;
}

// The host entry handed out by gethostbyname, one per thread.
struct HostEntryStorage {
    posix_tls::HostAddresses host;
    char* aliases[1];
    char* addressList[posix_tls::kMaxAddresses + 1];
    hostent entry;
};
thread_local HostEntryStorage hostEntryStorage;

// ---- Sockets ------------------------------------------------------------------

enum class Phase { kCreated, kConnected, kFailed };

struct SocketState {
    posix_tls::Connection* connection;
    bool secure;
    SSLVALIDATECERTHOOK hook;
    int receiveTimeoutMs;  // 0: no time-out
    int sendTimeoutMs;
    Phase phase;
};

struct Slot {
    bool used;
    std::uint32_t generation;
    SocketState state;
};

constexpr std::size_t kMaxSockets = 64;
constexpr int kSlotBits = 8;
static_assert(kMaxSockets < (1u << kSlotBits), "slot numbers fit their bits");

std::mutex socketsLock;
Slot sockets[kMaxSockets];

SOCKET HandleOf(std::size_t index, std::uint32_t generation) {
    return (static_cast<SOCKET>(generation) << kSlotBits) | (index + 1);
}

std::size_t SlotNumberOf(SOCKET s) {
    return static_cast<std::size_t>(s & ((SOCKET{1} << kSlotBits) - 1));
}

// The slot of the open socket `s`; null for INVALID_SOCKET, a closed socket
// or anything else. Called with socketsLock held.
Slot* FindOpenSlot(SOCKET s) {
    std::size_t number = SlotNumberOf(s);
    if (number == 0 || number > kMaxSockets) return nullptr;
    Slot& slot = sockets[number - 1];
    return (slot.used && HandleOf(number - 1, slot.generation) == s) ? &slot : nullptr;
}

SocketState* Lookup(SOCKET s) {
    std::lock_guard<std::mutex> hold(socketsLock);
    Slot* slot = FindOpenSlot(s);
    return slot != nullptr ? &slot->state : nullptr;
}

SOCKET Register(posix_tls::Connection* connection) {
    std::lock_guard<std::mutex> hold(socketsLock);
    for (std::size_t i = 0; i < kMaxSockets; ++i) {
        Slot& slot = sockets[i];
        if (slot.used) continue;
        slot.used = true;
        ++slot.generation;
        slot.state = SocketState{connection, false, {nullptr, nullptr}, 0, 0, Phase::kCreated};
        return HandleOf(i, slot.generation);
    }
    return INVALID_SOCKET;
}

// Frees the slot; the connection it held, or null when `s` is not open.
posix_tls::Connection* Unregister(SOCKET s) {
    std::lock_guard<std::mutex> hold(socketsLock);
    Slot* slot = FindOpenSlot(s);
    if (slot == nullptr) return nullptr;
    slot->used = false;
    return slot->state.connection;
}

bool ReadInteger(const char* value, int length, int* result) {
    if (value == nullptr || length != static_cast<int>(sizeof(int))) return false;
    std::memcpy(result, value, sizeof(int));
    return true;
}

// Hands the chain, as BLOBs, to the hook installed on the socket.
bool AskHook(void* context, const posix_tls::PeerChain& chain) {
    const SSLVALIDATECERTHOOK* hook = static_cast<const SSLVALIDATECERTHOOK*>(context);
    BLOB blobs[posix_tls::kMaxChainLength];
    for (std::size_t i = 0; i < chain.count; ++i) {
        blobs[i].cbSize = static_cast<DWORD>(chain.length[i]);
        blobs[i].pBlobData = chain.der[i];
    }
    DWORD flags = chain.issuerUnknown ? SSL_CERT_FLAG_ISSUER_UNKNOWN : 0;
    return hook->HookFunc(SSL_CERT_X509, hook->pvArg, static_cast<DWORD>(chain.count), blobs,
                          flags) == SSL_ERR_OKAY;
}

// What is left of the receive time-out, which bounds connect as a whole
// (TCP and TLS); -1 when it has run out, 0 when there is none.
int TimeLeftMs(int timeoutMs, std::chrono::steady_clock::time_point start) {
    if (timeoutMs == 0) return 0;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return spent.count() < timeoutMs ? timeoutMs - static_cast<int>(spent.count()) : -1;
}

bool ConnectSecurely(SocketState* state, std::uint32_t address, std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    if (!posix_tls::ConnectTcp(state->connection, address, port, state->receiveTimeoutMs)) {
        return false;
    }
    if (!state->secure) return true;
    int handshakeTimeoutMs = TimeLeftMs(state->receiveTimeoutMs, start);
    if (handshakeTimeoutMs < 0) return false;
    char serverName[posix_tls::kMaxHostNameLength + 1];
    bool named = NameFor(address, serverName);
    bool hooked = state->hook.HookFunc != nullptr;
    return posix_tls::StartTls(state->connection, named ? serverName : nullptr,
                               hooked ? AskHook : nullptr, hooked ? &state->hook : nullptr,
                               handshakeTimeoutMs);
}

// The connected socket `s` names, for a send or a receive.
SocketState* ConnectedSocket(SOCKET s) {
    SocketState* state = Lookup(s);
    return (state != nullptr && state->phase == Phase::kConnected) ? state : nullptr;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (data == nullptr) return kErrorBadArgument;
    BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (major == 0 || (major == 1 && minor == 0)) return kErrorVersionNotSupported;
    std::memset(data, 0, sizeof *data);
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? kHighestVersion : versionRequested;
    data->wHighVersion = kHighestVersion;
    std::strcpy(data->szDescription, "POSIX sockets with OpenSSL");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = static_cast<unsigned short>(kMaxSockets);
    ++startedCount;
    return 0;
}

int WSACleanup() {
    int count = startedCount.load();
    while (count > 0 && !startedCount.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : SOCKET_ERROR;
}

hostent* gethostbyname(const char* name) {
    HostEntryStorage& storage = hostEntryStorage;
    if (!IsStarted() || !posix_tls::ResolveIpv4(name, &storage.host)) return nullptr;
    // An address is no server name: TLS sends no SNI for it.
    if (!storage.host.nameIsAddress) RememberName(name, storage.host);
    storage.aliases[0] = nullptr;
    for (int i = 0; i < storage.host.count; ++i) {
        storage.addressList[i] = reinterpret_cast<char*>(&storage.host.addresses[i]);
    }
    storage.addressList[storage.host.count] = nullptr;
    storage.entry = hostent{storage.host.canonicalName, storage.aliases, AF_INET,
                            static_cast<short>(sizeof(in_addr)), storage.addressList};
    return &storage.entry;
}

std::uint16_t htons(std::uint16_t hostShort) {
    std::uint16_t network;
    const unsigned char bytes[2] = {static_cast<unsigned char>(hostShort >> 8),
                                    static_cast<unsigned char>(hostShort & 0xFF)};
    std::memcpy(&network, bytes, sizeof network);
    return network;
}

SOCKET socket(int addressFamily, int type, int protocol) {
    constexpr int kTcp = 6;
    if (!IsStarted() || addressFamily != AF_INET || type != SOCK_STREAM ||
        (protocol != 0 && protocol != kTcp)) {
        return INVALID_SOCKET;
    }
    posix_tls::Connection* connection = posix_tls::CreateConnection();
    if (connection == nullptr) return INVALID_SOCKET;
    SOCKET handle = Register(connection);
    if (handle == INVALID_SOCKET) posix_tls::DestroyConnection(connection);
    return handle;
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
    SocketState* state = Lookup(s);
    int value = 0;
    if (state == nullptr || level != SOL_SOCKET ||
        !ReadInteger(optionValue, optionLength, &value)) {
        return SOCKET_ERROR;
    }
    switch (optionName) {
        case SO_SECURE:
            // Chosen before the connection is made, and only TLS is offered.
            if (state->phase != Phase::kCreated || static_cast<DWORD>(value) != SO_SEC_SSL) {
                return SOCKET_ERROR;
            }
            state->secure = true;
            return 0;
        case SO_RCVTIMEO:
        case SO_SNDTIMEO:
            if (value < 0) return SOCKET_ERROR;
            (optionName == SO_RCVTIMEO ? state->receiveTimeoutMs : state->sendTimeoutMs) = value;
            return 0;
        default:
            return SOCKET_ERROR;
    }
}

int WSAIoctl(SOCKET s, DWORD controlCode, LPVOID inBuffer, DWORD inLength, LPVOID, DWORD, DWORD*,
             LPVOID, LPVOID) {
    SocketState* state = Lookup(s);
    if (state == nullptr || controlCode != SO_SSL_SET_VALIDATE_CERT_HOOK || !state->secure ||
        state->phase != Phase::kCreated || inBuffer == nullptr ||
        inLength != sizeof(SSLVALIDATECERTHOOK)) {
        return SOCKET_ERROR;
    }
    SSLVALIDATECERTHOOK hook;
    std::memcpy(&hook, inBuffer, sizeof hook);
    if (hook.HookFunc == nullptr) return SOCKET_ERROR;
    state->hook = hook;
    return 0;
}

int connect(SOCKET s, const sockaddr* name, int nameLength) {
    SocketState* state = Lookup(s);
    if (state == nullptr || state->phase != Phase::kCreated || name == nullptr ||
        nameLength < static_cast<int>(sizeof(sockaddr_in))) {
        return SOCKET_ERROR;
    }
    sockaddr_in address;
    std::memcpy(&address, name, sizeof address);
    if (address.sin_family != AF_INET) return SOCKET_ERROR;
    bool connected = ConnectSecurely(state, address.sin_addr.s_addr, address.sin_port);
    state->phase = connected ? Phase::kConnected : Phase::kFailed;
    return connected ? 0 : SOCKET_ERROR;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    SocketState* state = ConnectedSocket(s);
    if (state == nullptr || flags != 0 || length < 0 || (buffer == nullptr && length > 0)) {
        return SOCKET_ERROR;
    }
    return posix_tls::SendAll(state->connection, buffer, static_cast<std::size_t>(length),
                              state->sendTimeoutMs);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    SocketState* state = ConnectedSocket(s);
    if (state == nullptr || flags != 0 || length < 0 || (buffer == nullptr && length > 0)) {
        return SOCKET_ERROR;
    }
    return posix_tls::ReceiveOnce(state->connection, buffer, static_cast<std::size_t>(length),
                                  state->receiveTimeoutMs);
}

int closesocket(SOCKET s) {
    posix_tls::Connection* connection = Unregister(s);
    if (connection == nullptr) return SOCKET_ERROR;
    posix_tls::DestroyConnection(connection);
    return 0;
}

}  // namespace wince
