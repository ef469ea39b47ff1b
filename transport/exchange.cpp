#include "exchange.h"

#include <cstring>

#include "certificate_hook.h"
#include "reply_framing.h"
#include "response_file.h"
#include "settings.h"
#include "wince.h"

namespace {

struct Connection {
    wince::SOCKET socket;
    bool connected;
};

// The first IPv4 address of the API host; false when it does not resolve.
bool ResolveApiHost(wince::sockaddr_in* address) {
    wince::hostent* entry = wince::gethostbyname(kApiHost);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr ||
        entry->h_addrtype != wince::AF_INET || entry->h_length != sizeof(wince::in_addr)) {
        return false;
    }
    std::memset(address, 0, sizeof *address);
    address->sin_family = wince::AF_INET;
    address->sin_port = wince::htons(kHttpsPort);
    std::memcpy(&address->sin_addr, entry->h_addr_list[0], sizeof address->sin_addr);
    return true;
}

int SetIntegerOption(wince::SOCKET socket, int option, int value) {
    return wince::setsockopt(socket, wince::SOL_SOCKET, option,
                             reinterpret_cast<const char*>(&value), sizeof value);
}

// Secure mode and the certificate hook; a result code when either fails.
int MakeSecure(wince::SOCKET socket) {
    if (SetIntegerOption(socket, wince::SO_SECURE, static_cast<int>(wince::SO_SEC_SSL)) ==
        wince::SOCKET_ERROR) {
        return TALWICK_NO_SECURE_SOCKET;
    }
    wince::SSLVALIDATECERTHOOK hook = {ValidateServerCertificate,
                                       reinterpret_cast<wince::LPVOID>(socket)};
    if (wince::WSAIoctl(socket, wince::SO_SSL_SET_VALIDATE_CERT_HOOK, &hook, sizeof hook, nullptr,
                        0, nullptr, nullptr, nullptr) == wince::SOCKET_ERROR) {
        return TALWICK_NO_CERTIFICATE_HOOK;
    }
    // Best effort: without them the platform's own limits still apply.
    SetIntegerOption(socket, wince::SO_RCVTIMEO, kIoTimeoutMilliseconds);
    SetIntegerOption(socket, wince::SO_SNDTIMEO, kIoTimeoutMilliseconds);
    return TALWICK_EXCHANGE_DONE;
}

// Receives until the reply is complete, the buffer is full, or the
// connection ends or times out.
std::size_t ReceiveReply(wince::SOCKET socket, char* reply) {
    std::size_t received = 0;
    while (received < kReplyBufferSize) {
        int room = static_cast<int>(kReplyBufferSize - received);
        int count = wince::recv(socket, reply + received, room, 0);
        if (count <= 0) break;
        received += static_cast<std::size_t>(count < room ? count : room);
        if (IsReplyComplete(reply, received)) break;
    }
    return received;
}

bool SendText(wince::SOCKET socket, const char* text, std::size_t length) {
    return wince::send(socket, text, static_cast<int>(length), 0) != wince::SOCKET_ERROR;
}

std::size_t SendAndReceive(const Connection& connection, const char* request,
                           std::size_t requestLength, const char* body, std::size_t bodyLength,
                           char* reply) {
    if (!connection.connected) return 0;
    if (!SendText(connection.socket, request, requestLength)) return 0;
    if (body != nullptr && !SendText(connection.socket, body, bodyLength)) return 0;
    return ReceiveReply(connection.socket, reply);
}

// Creates the socket and makes it secure. A host that does not resolve gets
// no socket and no connection: the exchange then ends with an empty reply.
int SetUp(Connection* connection, bool resolved) {
    connection->socket = wince::INVALID_SOCKET;
    connection->connected = false;
    if (!resolved) return TALWICK_EXCHANGE_DONE;
    connection->socket = wince::socket(wince::AF_INET, wince::SOCK_STREAM, 0);
    int result = MakeSecure(connection->socket);
    if (result != TALWICK_EXCHANGE_DONE) wince::closesocket(connection->socket);
    return result;
}

void Close(const Connection& connection) {
    if (connection.socket != wince::INVALID_SOCKET) wince::closesocket(connection.socket);
}

}  // namespace

int PerformExchange(const char* request, std::size_t requestLength, const char* body,
                    std::size_t bodyLength, const TalwickWideChar* outputPath) {
    wince::WSADATA networkLibrary;
    if (wince::WSAStartup(kNetworkLibraryVersion, &networkLibrary) != 0) return TALWICK_NO_NETWORK;

    wince::sockaddr_in address;
    Connection connection;
    int result = SetUp(&connection, ResolveApiHost(&address));
    if (result != TALWICK_EXCHANGE_DONE) {
        wince::WSACleanup();
        return result;
    }
    // Opened before anything is sent: a request whose reply could not be
    // stored would be lost.
    wince::FILE* responseFile = OpenResponseFile(outputPath);
    if (responseFile == nullptr) {
        Close(connection);
        wince::WSACleanup();
        return TALWICK_NO_RESPONSE_FILE;
    }
    if (connection.socket != wince::INVALID_SOCKET) {
        connection.connected =
            wince::connect(connection.socket, reinterpret_cast<const wince::sockaddr*>(&address),
                           sizeof address) != wince::SOCKET_ERROR;
    }
    char reply[kReplyBufferSize];
    std::size_t received =
        SendAndReceive(connection, request, requestLength, body, bodyLength, reply);
    Close(connection);
    bool stored = StoreReply(responseFile, reply, received);
    wince::WSACleanup();
    return stored ? TALWICK_EXCHANGE_DONE : TALWICK_NO_RESPONSE_FILE;
}
