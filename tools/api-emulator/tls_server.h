// The emulator's TLS listener: each connection is served on its own thread,
// request after request, and stays open after each reply until the client
// closes it or stays silent past the idle time-out.
#ifndef API_EMULATOR_TLS_SERVER_H
#define API_EMULATOR_TLS_SERVER_H

#include <atomic>
#include <functional>
#include <string>

#include "service.h"

namespace emulator {

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 443;
    std::string certificateFile;  // PEM: the server's certificate, then its chain
    std::string keyFile;          // PEM
    int idleSeconds = 60;
};

// Called after each request with the log line, under a lock.
using RequestLog = std::function<void(const std::string& line)>;

// Serves until `stop` turns true; calls `listening` with the bound port once
// the socket accepts connections. Throws std::runtime_error when it cannot
// start (certificate, key, address).
void Serve(const ServerOptions& options, Service& service, const RequestLog& log,
           const std::atomic<bool>& stop, const std::function<void(int port)>& listening);

}  // namespace emulator

#endif
