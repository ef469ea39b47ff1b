// A TLS server for tests, on a thread of the test process. It serves one
// connection after another with the same certificate and the same reply
// script, records every byte it receives (each read on its own, so that
// the way a request was written can be seen), and keeps a capture of each
// connection once it has ended.
//
//     TlsTestServer server({chainPem, keyPem}, script);  // listens on 443
//     ... make the client call ...
//     ASSERT_TRUE(server.WaitForConnections(1, std::chrono::seconds(5)));
//     Capture capture = server.Captures()[0];
#ifndef TALWICK_TESTS_E2E_TLS_TEST_SERVER_H
#define TALWICK_TESTS_E2E_TLS_TEST_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct ServerIdentity {
    std::string certificateChainPem;  // the server's certificate first
    std::string privateKeyPem;
};

struct ReplyScript {
    enum class Opening {
        kHandshake,    // a TLS handshake, then the request is read
        kCloseAtOnce,  // close the connection as soon as it is accepted
        kStaySilent,   // accept, read what comes, never answer (not even TLS)
    };
    enum class Ending {
        kClose,     // close after the reply
        kKeepOpen,  // keep the connection until the client closes it
        kReset,     // abort the connection after the pieces: a TCP reset, no TLS close
    };
    Opening opening = Opening::kHandshake;
    // Sent after the whole request has arrived, each piece in its own write
    // (its own TLS record), with `pause` before every piece but the first.
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    Ending ending = Ending::kClose;
    // The highest TLS version the server speaks (an OpenSSL version number
    // such as TLS1_2_VERSION); 0 for OpenSSL's highest.
    int highestTlsVersion = 0;
};

// What happened on one connection.
struct Capture {
    bool handshakeCompleted = false;
    std::string serverName;          // the SNI the client sent; empty if none
    std::vector<std::string> reads;  // each read's bytes, in order
    // The client ended TLS with close_notify (seen only with Ending::kKeepOpen).
    bool closeNotifyReceived = false;
    std::string tlsVersion;  // as OpenSSL names it, e.g. "TLSv1.3"
    // Every byte received, in order.
    std::string Received() const;
};

class TlsTestServer {
  public:
    // Listens on 127.0.0.1:`port` (0 picks a free port) and serves until
    // destroyed. Throws when it cannot listen or load the identity.
    TlsTestServer(const ServerIdentity& identity, ReplyScript script, std::uint16_t port = 443);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Waits until `count` connections have ended; false on time-out.
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout);

    // The connections that have ended, in order.
    std::vector<Capture> Captures() const;

    // The same, handed over: the server keeps no more of them (though it
    // still counts them for WaitForConnections).
    std::vector<Capture> TakeCaptures();

    // A complete HTTP request: the head, and Content-Length bytes of body.
    static bool IsRequestComplete(const std::string& received);

  private:
    void Serve();
    Capture ServeConnection(int descriptor);

    void* context_;  // SSL_CTX
    ReplyScript script_;
    int listener_;
    std::uint16_t port_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::condition_variable ended_;
    std::vector<Capture> captures_;
    std::size_t connectionsEnded_ = 0;
    std::thread thread_;
};

}  // namespace e2e

#endif
