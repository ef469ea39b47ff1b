/*
 * Gives blocking calls with time-outs over non-blocking IPv4 sockets, in plain text or through
 * OpenSSL. A Connection starts as a bare TCP socket, and SendAll and ReceiveOnce take the TLS path
 * once its session pointer is set. Operations are tried first and wait in poll only when the
 * socket is not ready. OpenSSL reaches the socket through a BIO defined here and calls back into
 * the chain verification during the handshake. The order is CreateConnection, ConnectTcp, StartTls
 * if wanted, the traffic, then DestroyConnection.
 */
#include "posix_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace posix_tls {

// The TLS session keeps a pointer to this object for the verification callbacks, so it must stay
// at one address as long as the session lives.
struct Connection {
    int descriptor;
    SSL* session;        // null until StartTls
    bool sessionBroken;  // a fatal TLS error: no close_notify, nothing more
    bool sessionUp;      // handshake completed
    ChainCheck check;
    void* checkContext;
    bool issuerUnknown;  // set while the chain is verified
};

namespace {

// ---- Waiting with a deadline ------------------------------------------------

using Clock = std::chrono::steady_clock;

// A fixed moment rather than a duration, so that repeated waits share one budget: of 1000 ms, a
// first wait of 700 leaves 300 for the next. `at` means nothing when `unlimited` is set.
struct Deadline {
    bool unlimited;
    Clock::time_point at;
};

Deadline DeadlineAfter(int timeoutMs) {
    // Zero and negative values both mean no limit, so a caller that computes its remaining time
    // must stop by itself when that has run out.
    if (timeoutMs <= 0) return {true, {}};
    return {false, Clock::now() + std::chrono::milliseconds(timeoutMs)};
}

// Waits until `descriptor` is ready for `events`; false on time-out or error.
bool WaitFor(int descriptor, short events, const Deadline& deadline) {
    for (;;) {
        int waitMs = -1;
        if (!deadline.unlimited) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
            // The cast cuts fractions: 0.6 ms left counts as run out, while 250.6 ms becomes 250
            // and then a wait of 251.
            if (left.count() <= 0) return false;
            // Round up so that a wait never ends a moment before the deadline.
            waitMs = static_cast<int>(left.count()) + 1;
        }
        pollfd entry = {descriptor, events, 0};
        int ready = ::poll(&entry, 1, waitMs);
        // poll also reports errors and hang-ups that were not asked for. They count as ready here,
        // and the caller's next call on the socket brings the actual error to light.
        if (ready > 0) return true;
        // A wait that ran out and one cut short by a signal both go round again; the check of the
        // deadline above ends the loop.
        if (ready < 0 && errno != EINTR) return false;
    }
}

// ---- A socket BIO that never raises SIGPIPE -----------------------------------
// OpenSSL's own socket BIO writes with write(2), which kills a process that
// does not ignore SIGPIPE when the peer has gone. A library must not change
// the host's signal handling, so the writes here use send(MSG_NOSIGNAL).

constexpr int kEndOfStreamFlag = 0x1000;  // BIO flag bit of this BIO's own

bool ShouldRetry(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The BIO's data pointer holds the descriptor number itself and is never dereferenced.
int DescriptorOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int WriteToSocket(BIO* bio, const char* data, std::size_t length, std::size_t* written) {
    // A retry flag left from an earlier call would make OpenSSL take a real failure for a socket
    // that is merely not ready.
    BIO_clear_retry_flags(bio);
    ssize_t count = ::send(DescriptorOf(bio), data, length, MSG_NOSIGNAL);
    if (count >= 0) {
        *written = static_cast<std::size_t>(count);
        return 1;
    }
    // This flag is what SSL_get_error turns into SSL_ERROR_WANT_WRITE, which makes RunTls wait and
    // repeat. Without it a full send buffer would end the session.
    if (ShouldRetry(errno)) BIO_set_retry_write(bio);
    return 0;
}

int ReadFromSocket(BIO* bio, char* data, std::size_t capacity, std::size_t* readCount) {
    BIO_clear_retry_flags(bio);
    ssize_t count = ::recv(DescriptorOf(bio), data, capacity, 0);
    if (count > 0) {
        *readCount = static_cast<std::size_t>(count);
        return 1;
    }
    if (count == 0) {
        // Clearing the retry flags does not touch this bit, so it stays set for the BIO_CTRL_EOF
        // query, by which OpenSSL tells an end of stream from a read error.
        BIO_set_flags(bio, kEndOfStreamFlag);
    } else if (ShouldRetry(errno)) {
        BIO_set_retry_read(bio);
    }
    return 0;
}

long ControlSocket(BIO* bio, int command, long, void*) {
    switch (command) {
        // Nothing is buffered here, so a flush has nothing to do, but it must report success:
        // OpenSSL flushes during the handshake and does not go on after a 0.
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, kEndOfStreamFlag) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int CreateSocketBio(BIO* bio) {
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised. The descriptor
    // follows in NewSocketBio, before the first use.
    BIO_set_init(bio, 1);
    return 1;
}

// Created once per process; never freed, like the trusted roots.
BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* created =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "talwick socket");
        if (created == nullptr) return created;
        BIO_meth_set_write_ex(created, WriteToSocket);
        BIO_meth_set_read_ex(created, ReadFromSocket);
        BIO_meth_set_ctrl(created, ControlSocket);
        BIO_meth_set_create(created, CreateSocketBio);
        return created;
    }();
    return method;
}

// The BIO does not own the descriptor: its method has no destroy callback, so freeing the BIO
// leaves the socket open for DestroyConnection to close.
BIO* NewSocketBio(int descriptor) {
    BIO_METHOD* method = SocketBioMethod();
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(std::intptr_t{descriptor}));
    return bio;
}

// ---- Chain verification -------------------------------------------------------

// Errors that say only that the chain does not lead to a trusted root. They
// are noted and the chain is handed to the check, which decides. Every other
// error (signature, dates, purpose, constraints) refuses the chain here.
bool MeansIssuerUnknown(int error) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        // Reported when the server's certificate stands alone without its issuer, so there was no
        // key to check it with. A signature that was checked and found bad has another code and is
        // refused.
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return true;
        default:
            return false;
    }
}

// The slot in which each session stores its Connection. CreateClientContext sets it, and
// MakeSession asks for the context first, so it is valid before a session exists.
int connectionIndex = -1;

// The callbacks are given only the store, so the way back takes two steps: OpenSSL attaches the
// session to the store, and MakeSession attaches the Connection to the session.
Connection* ConnectionOf(X509_STORE_CTX* store) {
    auto* session =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (session == nullptr) return nullptr;
    return static_cast<Connection*>(SSL_get_ex_data(session, connectionIndex));
}

int OnVerificationStep(int passed, X509_STORE_CTX* store) {
    if (passed) return 1;
    Connection* connection = ConnectionOf(store);
    if (connection == nullptr || !MeansIssuerUnknown(X509_STORE_CTX_get_error(store))) return 0;
    connection->issuerUnknown = true;
    // Going on after a noted error lets the remaining checks run: a self-signed certificate that
    // has also expired passes here for its issuer, then is refused for its date.
    return 1;
}

// Owns the DER buffers, which live only until the check has returned; a check that wants to keep a
// certificate must copy its bytes.
struct EncodedChain {
    PeerChain chain{};
    ~EncodedChain() {
        for (std::size_t i = 0; i < chain.count; ++i) OPENSSL_free(chain.der[i]);
    }
};

// The chain as built by the verification (server certificate first), or
// the server's certificate alone when none was built.
bool EncodeChain(X509_STORE_CTX* store, EncodedChain* encoded) {
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(store);
    int count = built != nullptr ? sk_X509_num(built) : 0;
    if (count <= 0 && X509_STORE_CTX_get0_cert(store) == nullptr) return false;
    // A chain too long for the arrays is refused whole, since the check must not judge a shortened
    // one.
    if (count > static_cast<int>(kMaxChainLength)) return false;
    for (int i = 0; i < (count > 0 ? count : 1); ++i) {
        X509* certificate = count > 0 ? sk_X509_value(built, i) : X509_STORE_CTX_get0_cert(store);
        // A null pointer makes i2d_X509 allocate the buffer, which then belongs to `encoded`.
        unsigned char* der = nullptr;
        int length = i2d_X509(certificate, &der);
        if (length <= 0) return false;
        encoded->chain.der[encoded->chain.count] = der;
        encoded->chain.length[encoded->chain.count] = static_cast<std::size_t>(length);
        // Counted only once the entry is filled, so the destructor frees exactly the buffers made,
        // even when a later certificate fails to encode.
        ++encoded->chain.count;
    }
    return true;
}

int Refuse(X509_STORE_CTX* store) {
    // The store may still hold no error, or one that was let pass, so the refusal records its own
    // for the handshake to report.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Runs during the handshake when the server's certificates arrive: verifies
// them, then asks the connection's check.
int VerifyServerChain(X509_STORE_CTX* store, void*) {
    Connection* connection = ConnectionOf(store);
    if (connection == nullptr) return Refuse(store);
    connection->issuerUnknown = false;
    if (X509_verify_cert(store) <= 0) return 0;
    // With no check to decide, the unknown issuer that OnVerificationStep let pass has to be
    // refused here.
    if (connection->check == nullptr) return connection->issuerUnknown ? Refuse(store) : 1;
    EncodedChain encoded;
    if (!EncodeChain(store, &encoded)) return Refuse(store);
    encoded.chain.issuerUnknown = connection->issuerUnknown;
    return connection->check(connection->checkContext, encoded.chain) ? 1 : Refuse(store);
}

// ---- The process-wide TLS context ---------------------------------------------

SSL_CTX* CreateClientContext() {
    connectionIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (connectionIndex < 0) return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    bool ready = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                 SSL_CTX_set_default_verify_paths(context) == 1;
    if (!ready) {
        SSL_CTX_free(context);
        ERR_clear_error();
        return nullptr;
    }
    // A peer that closes without close_notify has still said all it said.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With SSL_VERIFY_PEER a refused chain ends the handshake. The step callback is still used
    // although the next calls install a verification of their own, because X509_verify_cert calls
    // it.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, OnVerificationStep);
    // OpenSSL counts only the certificates between the server's and the root: 10 - 2 = 8, and with
    // those two the longest chain just fills PeerChain.
    SSL_CTX_set_verify_depth(context, static_cast<int>(kMaxChainLength) - 2);
    SSL_CTX_set_cert_verify_callback(context, VerifyServerChain, nullptr);
    return context;
}

// Loads the trusted roots on first use, once per process (thread-safe).
SSL_CTX* ClientContext() {
    static SSL_CTX* context = CreateClientContext();
    return context;
}

// ---- TLS operations with time-outs ----------------------------------------------

enum class TlsOutcome { kDone, kClosed, kTimedOut, kFailed };

// Repeats `operation` (which returns > 0 on success) until it succeeds,
// fails, or the deadline passes while waiting for the socket.
template <typename Operation>
TlsOutcome RunTls(Connection* connection, const Deadline& deadline, Operation operation,
                  int* result) {
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work
        // could turn a simple wait into a failure.
        ERR_clear_error();
        *result = operation();
        if (*result > 0) return TlsOutcome::kDone;
        int error = SSL_get_error(connection->session, *result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // The direction comes from OpenSSL, not from the operation: a TLS read may have to
            // write first, and a write may have to read.
            short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            // A time-out does not mark the session broken, so a read can be tried again later.
            // Callers for which it is fatal set the mark themselves.
            if (!WaitFor(connection->descriptor, events, deadline)) return TlsOutcome::kTimedOut;
            continue;
        }
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return TlsOutcome::kClosed;
        connection->sessionBroken = true;
        return TlsOutcome::kFailed;
    }
}

bool MakeSession(Connection* connection, const char* serverName) {
    SSL_CTX* context = ClientContext();
    if (context == nullptr) return false;
    SSL* session = SSL_new(context);
    BIO* bio = NewSocketBio(connection->descriptor);
    // One of the two may exist without the other; both free functions accept null.
    if (session == nullptr || bio == nullptr) {
        SSL_free(session);
        BIO_free(bio);
        return false;
    }
    // The session takes over the BIO, used for both directions. Once stored in the connection, the
    // session is freed by DestroyConnection, so the later failures only return.
    SSL_set_bio(session, bio, bio);
    connection->session = session;
    SSL_set_ex_data(session, connectionIndex, connection);
    SSL_set_connect_state(session);
    if (serverName == nullptr) return true;
    if (SSL_set_tlsext_host_name(session, serverName) != 1) return false;
    // Without a check of its own, the chain must name the server it was asked for.
    if (connection->check != nullptr) return true;
    // A wildcard must fill its whole label: *.example.com is accepted, w*.example.com is not.
    SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(session, serverName) == 1;
}

bool PlainSendAll(Connection* connection, const char* data, std::size_t length,
                  const Deadline& deadline) {
    std::size_t sent = 0;
    while (sent < length) {
        ssize_t count = ::send(connection->descriptor, data + sent, length - sent, MSG_NOSIGNAL);
        if (count > 0) {
            // send may take only a part: of 5000 bytes with 3000 taken, the next round offers the
            // last 2000. The deadline covers all rounds together.
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && ShouldRetry(errno)) {
            if (!WaitFor(connection->descriptor, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

int PlainReceiveOnce(Connection* connection, char* buffer, std::size_t capacity,
                     const Deadline& deadline) {
    for (;;) {
        ssize_t count = ::recv(connection->descriptor, buffer, capacity, 0);
        // 0 means that the peer has closed. The count fits an int because ReceiveOnce limits the
        // capacity.
        if (count >= 0) return static_cast<int>(count);
        if (!ShouldRetry(errno)) return -1;
        if (!WaitFor(connection->descriptor, POLLIN, deadline)) return -1;
    }
}

// Sends close_notify without waiting for the peer's; gives up at once when
// the socket cannot take it within a short moment.
void SendCloseNotify(Connection* connection) {
    constexpr int kCloseNotifyWaitMs = 100;
    int result = 0;
    RunTls(
        connection, DeadlineAfter(kCloseNotifyWaitMs),
        [connection] {
            // RunTls takes only values above 0 as success, so the 0 must become 1; negative values
            // pass unchanged for SSL_get_error to explain.
            int shutdown = SSL_shutdown(connection->session);
            return shutdown == 0 ? 1 : shutdown;  // 0: ours sent, the peer's not awaited
        },
        &result);
    ERR_clear_error();
}

}  // namespace

// ---- Name resolution --------------------------------------------------------

bool ResolveIpv4(const char* name, HostAddresses* result) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxHostNameLength) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    result->count = 0;
    in_addr literal;
    result->nameIsAddress = ::inet_pton(AF_INET, name, &literal) == 1;
    const char* canonical = (found->ai_canonname != nullptr) ? found->ai_canonname : name;
    std::strncpy(result->canonicalName, canonical, kMaxHostNameLength);
    // strncpy leaves no terminator when the source fills the whole length.
    result->canonicalName[kMaxHostNameLength] = '\0';
    for (addrinfo* entry = found; entry != nullptr && result->count < kMaxAddresses;
         entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        std::uint32_t address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        // Repeated addresses are dropped and the resolver's order is kept: A, B, A gives A, B and
        // a count of 2.
        for (int i = 0; i < result->count; ++i) seen = seen || result->addresses[i] == address;
        if (!seen) result->addresses[result->count++] = address;
    }
    ::freeaddrinfo(found);
    return result->count > 0;
}

// ---- Connections ------------------------------------------------------------

Connection* CreateConnection() {
    // Non-blocking, so that each call returns at once and WaitFor alone decides how long to wait.
    // SOCK_CLOEXEC keeps the descriptor out of programs the host starts.
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    // Requests go out in a few small writes; do not hold them back.
    int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto* connection =
        new (std::nothrow) Connection{descriptor, nullptr, false, false, nullptr, nullptr, false};
    if (connection == nullptr) ::close(descriptor);
    return connection;
}

void DestroyConnection(Connection* connection) {
    if (connection == nullptr) return;
    if (connection->session != nullptr) {
        // The notice needs both the session and the open socket, so it goes out before either is
        // released.
        if (connection->sessionUp && !connection->sessionBroken) SendCloseNotify(connection);
        SSL_free(connection->session);
    }
    ::close(connection->descriptor);
    delete connection;
}

bool ConnectTcp(Connection* connection, std::uint32_t address, std::uint16_t port, int timeoutMs) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = port;
    peer.sin_addr.s_addr = address;
    if (::connect(connection->descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) return false;  // both: still connecting
    // The socket turns writable whether the connection was made or refused; SO_ERROR below tells
    // which.
    if (!WaitFor(connection->descriptor, POLLOUT, DeadlineAfter(timeoutMs))) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(connection->descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

bool StartTls(Connection* connection, const char* serverName, ChainCheck check, void* context,
              int timeoutMs) {
    if (connection->session != nullptr) return false;
    connection->check = check;
    connection->checkContext = context;
    if (!MakeSession(connection, serverName)) {
        connection->sessionBroken = true;
        ERR_clear_error();
        return false;
    }
    int result = 0;
    TlsOutcome outcome = RunTls(
        connection, DeadlineAfter(timeoutMs),
        [connection] { return SSL_connect(connection->session); }, &result);
    if (outcome != TlsOutcome::kDone) {
        // RunTls does not mark a time-out, but a handshake cannot be taken up again here, so every
        // outcome except success closes the session to further use.
        connection->sessionBroken = true;
        return false;
    }
    connection->sessionUp = true;
    return true;
}

int SendAll(Connection* connection, const char* data, std::size_t length, int timeoutMs) {
    if (length > static_cast<std::size_t>(INT32_MAX)) return -1;
    Deadline deadline = DeadlineAfter(timeoutMs);
    if (connection->session == nullptr) {
        return PlainSendAll(connection, data, length, deadline) ? static_cast<int>(length) : -1;
    }
    if (!connection->sessionUp || connection->sessionBroken) return -1;
    // SSL_write has no defined result for zero bytes, so the call is not made.
    if (length == 0) return 0;
    int result = 0;
    // In OpenSSL's default mode SSL_write succeeds only when everything is written, so success
    // means `length`. A repeat must pass the same buffer and length, which the captured arguments
    // ensure.
    TlsOutcome outcome = RunTls(
        connection, deadline,
        [&] { return SSL_write(connection->session, data, static_cast<int>(length)); }, &result);
    if (outcome == TlsOutcome::kDone) return static_cast<int>(length);
    // A record may be half written: nothing more may follow it, not even
    // close_notify.
    connection->sessionBroken = true;
    return -1;
}

int ReceiveOnce(Connection* connection, char* buffer, std::size_t capacity, int timeoutMs) {
    // A shorter receive is still a valid one, so a larger capacity is cut down, where SendAll has
    // to refuse.
    if (capacity > static_cast<std::size_t>(INT32_MAX)) capacity = INT32_MAX;
    Deadline deadline = DeadlineAfter(timeoutMs);
    if (connection->session == nullptr) {
        return PlainReceiveOnce(connection, buffer, capacity, deadline);
    }
    if (!connection->sessionUp || connection->sessionBroken) return -1;
    // A read of zero bytes returns 0, which RunTls would not take as success.
    if (capacity == 0) return 0;
    int result = 0;
    switch (RunTls(
        connection, deadline,
        [&] { return SSL_read(connection->session, buffer, static_cast<int>(capacity)); },
        &result)) {
        case TlsOutcome::kDone:
            return result;
        case TlsOutcome::kClosed:
            return 0;
        default:
            return -1;
    }
}

}  // namespace posix_tls
