/*
 * Runs a scripted TLS server on one background thread. The constructor loads the identity and
 * binds the listener before it starts the thread, so set-up errors are thrown to the test. The
 * thread accepts one connection at a time, plays the script on it and then stores the capture and
 * raises the ended count under the mutex, which is what the waiting and reading methods look at.
 * Waits are cut into 50 ms polls so that the stop flag set by the destructor is noticed. The
 * destructor joins the thread before it releases the listener and the context that the thread
 * uses.
 */
#include "tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a connection is held open waiting for the client.
constexpr auto kHoldLimit = std::chrono::seconds(10);
// A blocking read that gets nothing for this long gives up.
constexpr int kReadBackstopSeconds = 10;

// Called on the constructing thread alone. An exception leaving the serving thread would end the
// process instead of failing a test.
void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("test TLS server: " + what);
}

SSL_CTX* MakeContext(const ServerIdentity& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    Require(context != nullptr, "context");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Every connection is a new client; a session cache would only grow.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    BIO* chain = BIO_new_mem_buf(identity.certificateChainPem.data(),
                                 static_cast<int>(identity.certificateChainPem.size()));
    X509* certificate = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    Require(certificate != nullptr && SSL_CTX_use_certificate(context, certificate) == 1,
            "certificate");
    // The context took its own reference to the certificate, so this one is released; the private
    // key below is handled the same way.
    X509_free(certificate);
    // The certificates after the first are the issuers. The add0 call passes ownership to the
    // context, so they must not be freed here.
    while (X509* issuer = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
        SSL_CTX_add0_chain_cert(context, issuer);
    }
    // The loop ends through a failed PEM read, which leaves an error in this thread's OpenSSL
    // queue. Left there, it could be taken for the failure of a later call.
    ERR_clear_error();
    BIO_free(chain);
    BIO* keyText = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                   static_cast<int>(identity.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(keyText);
    Require(key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1, "private key");
    EVP_PKEY_free(key);
    return context;
}

int Listen(std::uint16_t port, std::uint16_t* boundPort) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(listener >= 0, "socket");
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        // Saved first, because close() may overwrite errno before the message is built.
        int error = errno;
        ::close(listener);
        Require(false,
                "cannot listen on port " + std::to_string(port) + ": " + std::strerror(error));
    }
    // For port 0 the system picks the port at bind time, so the real number has to be read back
    // from the socket.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *boundPort = ntohs(address.sin_port);
    return listener;
}

// Waits until `descriptor` is readable (or `ssl` holds data); false when
// the server stops or the hold limit passes.
bool WaitReadable(int descriptor, SSL* ssl, const std::atomic<bool>& stopping,
                  Clock::time_point until) {
    while (!stopping && Clock::now() < until) {
        // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll() alone
        // would wait for data that is already here.
        if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
        pollfd entry = {descriptor, POLLIN, 0};
        // A closed or failed connection also makes poll() return a positive value; the caller's
        // next read then reports the end.
        if (::poll(&entry, 1, 50) > 0) return true;
    }
    return false;
}

std::size_t ContentLength(const std::string& head) {
    std::string lower;
    for (char c : head)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The leading LF ties the match to the start of a line, so "X-Content-Length:" is not taken.
    // The searched text is 16 characters long, hence the offset below, and lowering the case keeps
    // positions the same in both strings.
    std::size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoul(head.c_str() + at + 16, nullptr, 10));
}

}  // namespace

std::string Capture::Received() const {
    std::string all;
    for (const std::string& read : reads) all += read;
    return all;
}

// For "POST / HTTP/1.1\nContent-Length: 3\n\na=b" the empty line is found at 33, the head is 35
// bytes long, and the request is complete at 38 bytes. Without a Content-Length the head alone is
// enough.
bool TlsTestServer::IsRequestComplete(const std::string& received) {
    std::size_t end = received.find("\n\n");
    std::size_t endLength = 2;
    std::size_t crlfEnd = received.find("\r\n\r\n");
    // The earlier empty line ends the head, so a CR LF pair inside the body of a bare LF request
    // does not move the boundary.
    if (crlfEnd != std::string::npos && (end == std::string::npos || crlfEnd < end)) {
        end = crlfEnd;
        endLength = 4;
    }
    if (end == std::string::npos) return false;
    std::string head = received.substr(0, end + endLength);
    return received.size() >= head.size() + ContentLength(head);
}

TlsTestServer::TlsTestServer(const ServerIdentity& identity, ReplyScript script, std::uint16_t port)
    : context_(MakeContext(identity)), script_(std::move(script)) {
    try {
        listener_ = Listen(port, &port_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the context must
        // be freed here.
        SSL_CTX_free(static_cast<SSL_CTX*>(context_));
        throw;
    }
    // Started last, since Serve uses the listener and the context straight away.
    thread_ = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

bool TlsTestServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate covers connections that ended before this call as well as spurious wake-ups.
    return ended_.wait_for(hold, timeout, [&] { return connectionsEnded_ >= count; });
}

std::vector<Capture> TlsTestServer::Captures() const {
    std::lock_guard<std::mutex> hold(lock_);
    return captures_;
}

std::vector<Capture> TlsTestServer::TakeCaptures() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Capture> taken;
    taken.swap(captures_);
    return taken;
}

void TlsTestServer::Serve() {
    // A client that goes away while a reply is written must not end the
    // test process.
    sigset_t pipe;
    // The mask applies to this thread alone. A write to a closed connection then fails with an
    // error, which ServeConnection sees as a failed SSL_write.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
        pollfd entry = {listener_, POLLIN, 0};
        // A time-out goes back to the loop condition, which is how the stop flag is noticed while
        // no client connects.
        if (::poll(&entry, 1, 50) <= 0) continue;
        int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) continue;
        timeval backstop = {kReadBackstopSeconds, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &backstop, sizeof backstop);
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &backstop, sizeof backstop);
        // A reply written right after the session tickets must not wait for
        // the client's delayed acknowledgement.
        int on = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Capture capture = ServeConnection(descriptor);
        ::close(descriptor);
        // Errors left by this connection would otherwise confuse SSL_get_error on the next one,
        // which runs on the same thread.
        ERR_clear_error();
        // Taken after the connection is over, so readers are not blocked while it lasts. Storing
        // and counting under one lock means that a waiter who sees the count also finds the
        // capture.
        std::lock_guard<std::mutex> hold(lock_);
        captures_.push_back(std::move(capture));
        ++connectionsEnded_;
        ended_.notify_all();
    }
}

// Leaves the descriptor open on every path; Serve closes it after the return.
Capture TlsTestServer::ServeConnection(int descriptor) {
    Capture capture;
    // One deadline for the whole connection: reading the request and holding the connection open
    // afterwards share the same ten seconds.
    const Clock::time_point holdUntil = Clock::now() + kHoldLimit;
    if (script_.opening == ReplyScript::Opening::kCloseAtOnce) return capture;
    if (script_.opening == ReplyScript::Opening::kStaySilent) {
        char buffer[4096];
        while (WaitReadable(descriptor, nullptr, stopping_, holdUntil)) {
            ssize_t count = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            capture.reads.emplace_back(buffer, static_cast<std::size_t>(count));
        }
        return capture;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, descriptor);
    if (script_.highestTlsVersion != 0) SSL_set_max_proto_version(ssl, script_.highestTlsVersion);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return capture;
    }
    capture.handshakeCompleted = true;
    capture.tlsVersion = SSL_get_version(ssl);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (name != nullptr) capture.serverName = name;

    char buffer[16384];
    // Checks for completeness before waiting, so a request that has fully arrived is answered at
    // once instead of waiting for more bytes.
    while (!IsRequestComplete(capture.Received()) &&
           WaitReadable(descriptor, ssl, stopping_, holdUntil)) {
        int count = SSL_read(ssl, buffer, sizeof buffer);
        if (count <= 0) break;
        capture.reads.emplace_back(buffer, static_cast<std::size_t>(count));
    }
    bool writable = true;
    for (std::size_t i = 0; i < script_.pieces.size() && writable; ++i) {
        if (i > 0) std::this_thread::sleep_for(script_.pause);
        const std::string& piece = script_.pieces[i];
        // A failed write ends the loop, which also skips the remaining pauses.
        writable = SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) > 0;
    }
    if (script_.ending == ReplyScript::Ending::kReset) {
        // Closing with a zero linger time sends a reset instead of a FIN.
        linger abort = {1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        // No SSL_shutdown here, so no close_notify goes out. The reset itself is sent when Serve
        // closes the descriptor.
        SSL_free(ssl);
        return capture;
    }
    if (script_.ending == ReplyScript::Ending::kKeepOpen) {
        // Until the client closes: anything more it sends is recorded too.
        while (WaitReadable(descriptor, ssl, stopping_, holdUntil)) {
            int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) {
                // Zero return means that the client sent close_notify; a bare TCP close or a read
                // error gives another code and leaves the flag false.
                capture.closeNotifyReceived = SSL_get_error(ssl, count) == SSL_ERROR_ZERO_RETURN;
                break;
            }
            capture.reads.emplace_back(buffer, static_cast<std::size_t>(count));
        }
    }
    // Sends the server's close_notify without waiting for the client's.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    return capture;
}

}  // namespace e2e
