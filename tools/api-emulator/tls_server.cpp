/*
 * Accepts TLS connections on an IPv4 address and answers the HTTP requests on them through a
 * Service, with one detached thread per connection. Serve builds the TLS context and the listening
 * socket first, so a bad certificate, key or address throws before `listening` is called; it then
 * polls for clients until `stop` is set. A connection thread does its own handshake, feeds the
 * decrypted bytes to a RequestReader and takes each complete request through the service, the log
 * and the reply. The threads share the service, the log and the options by reference, and the TLS
 * context by reference count.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ascii_text.h"

namespace emulator {
namespace {

std::string OpenSslError(const std::string& what) {
    char text[256] = "";
    // Takes the oldest entry off this thread's OpenSSL error queue, so each call reports and
    // consumes one error.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return what + ": " + text;
}

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

Context MakeContext(const ServerOptions& options) {
    Context context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!context) throw std::runtime_error(OpenSslError("cannot create the TLS context"));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // The certificate goes in before the key, so that the key can be checked against it; a key
    // that does not match is reported under the key file's name.
    if (SSL_CTX_use_certificate_chain_file(context.get(), options.certificateFile.c_str()) != 1) {
        throw std::runtime_error(OpenSslError("cannot load " + options.certificateFile));
    }
    if (SSL_CTX_use_PrivateKey_file(context.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        throw std::runtime_error(OpenSslError("cannot load " + options.keyFile));
    }
    return context;
}

int Listen(const ServerOptions& options, int* boundPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + options.address);
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t length = sizeof address;
    // A failed socket() is caught here too, and the short circuit keeps bind from running on it.
    // getsockname overwrites `address` with what was really bound, so with options.port 0 the
    // caller gets the port the system picked.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        throw std::runtime_error("cannot listen on " + options.address + ":" +
                                 std::to_string(options.port));
    }
    *boundPort = ntohs(address.sin_port);
    return listener;
}

// Sends the whole reply in one TLS write, so that it travels in one record
// and a client that reads once receives all of it.
bool SendReply(SSL* tls, const std::string& reply) {
    std::size_t written = 0;
    return SSL_write_ex(tls, reply.data(), reply.size(), &written) == 1 && written == reply.size();
}

void ServeConnection(SSL_CTX* context, int descriptor, Service* service, const RequestLog* log,
                     int idleSeconds) {
    // Set before the handshake, so a client that connects and says nothing cannot hold the thread
    // for ever. A timed-out read makes SSL_read_ex fail, which ends the loop below; 0 seconds
    // would mean no time-out.
    timeval idle{idleSeconds, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    SSL* tls = SSL_new(context);
    if (tls == nullptr || SSL_set_fd(tls, descriptor) != 1 || SSL_accept(tls) != 1) {
        (*log)("TLS handshake failed: " + OpenSslError("handshake"));
        if (tls != nullptr) SSL_free(tls);
        ::close(descriptor);
        return;
    }
    RequestReader reader;
    char chunk[16384];
    bool open = true;
    while (open) {
        std::size_t received = 0;
        if (SSL_read_ex(tls, chunk, sizeof chunk, &received) != 1) break;
        reader.Feed(std::string_view(chunk, received));
        // One read can hold several requests or only part of one. This loop answers all that are
        // complete, then kNeedMore goes back to reading while the reader keeps the unfinished
        // rest.
        for (;;) {
            Request request;
            int errorStatus = 0;
            std::string error;
            RequestReader::Status status = reader.Next(&request, &errorStatus, &error);
            if (status == RequestReader::Status::kNeedMore) break;
            Response response;
            std::string line;
            if (status == RequestReader::Status::kMalformed) {
                response.status = errorStatus;
                response.headers = {{"Content-Type", "text/plain"}, {"Connection", "close"}};
                response.body = error + "\n";
                line = "malformed request -> " + std::to_string(errorStatus) + ": " + error;
                // After a malformed request the start of the next one is unknown, so the error
                // reply is the last on this connection.
                open = false;
            } else {
                response = service->Handle(request, &line);
                // Open after a reply, as the service keeps it, unless asked.
                if (ascii::EqualsIgnoringCase(request.Header("Connection"), "close")) open = false;
            }
            (*log)(line);
            if (!SendReply(tls, response.Serialize(std::time(nullptr)))) open = false;
            if (!open) break;
        }
    }
    SSL_shutdown(tls);
    SSL_free(tls);
    ::close(descriptor);
}

}  // namespace

void Serve(const ServerOptions& options, Service& service, const RequestLog& log,
           const std::atomic<bool>& stop, const std::function<void(int port)>& listening) {
    Context context = MakeContext(options);
    int port = 0;
    int listener = Listen(options, &port);
    listening(port);
    while (!stop.load()) {
        pollfd waiting{listener, POLLIN, 0};
        // Zero (time-out) and -1 (such as an interrupting signal) both lead back to the check of
        // `stop`, which is thus noticed within about 200 ms on an idle listener.
        if (::poll(&waiting, 1, 200) <= 0) continue;
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Connection threads keep using `service`, `log` and `options`: Serve
        // returns only for the process to exit.
        SSL_CTX_up_ref(context.get());
        // The thread owns the reference just taken and drops it at its end, so the TLS context
        // outlives Serve's own `context` while a connection is still open.
        std::thread([context = context.get(), connection, &service, &log, &options] {
            ServeConnection(context, connection, &service, &log, options.idleSeconds);
            SSL_CTX_free(context);
        }).detach();
    }
    ::close(listener);
}

}  // namespace emulator
