// api-emulator: a local stand-in for Google's token endpoint and the Blogger
// API v3, over TLS, for the demo and the tests.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "service.h"
#include "tls_server.h"

namespace {

// Shared between RequestStop and Serve. It is atomic because a signal may be handled on one thread
// while another reads the flag.
std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

// Fails with an exception that names the path, both when the file cannot be opened and when its
// text does not parse. Parsing is told not to throw, so a syntax error comes back as a discarded
// value that is turned into that message here.
emulator::Json ReadJsonFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    emulator::Json value = emulator::Json::parse(file, nullptr, false);
    if (value.is_discarded()) throw std::runtime_error(path + " is not JSON");
    return value;
}

// Writes `text` to `path` through a temporary file, readable by its owner
// only, and renames it into place.
void WriteFileAtomically(const std::string& path, const std::string& text) {
    // The temporary file sits next to the target, so the rename stays within one file system and
    // replaces the old file in one step. mkstemp fills in the X's in place and creates the file
    // with mode 0600.
    std::string temporary = path + ".XXXXXX";
    int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) throw std::runtime_error("cannot write " + path);
    // A short write counts as a failure too, so a truncated file is never renamed over a good one.
    bool written =
        ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(descriptor);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

// Saves the service's state after each change.
class StateKeeper {
  public:
    StateKeeper(const std::string& path, emulator::Service& service)
        : path_(path), service_(service) {}
    // Does nothing without a state path. The lock is held through the write, so two threads cannot
    // save in the wrong order and leave the older state on disk.
    void SaveIfChanged() {
        if (path_.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // The counter is read before the state. If it reads 5 and a change makes it 6 before
        // SaveState runs, saved_ becomes 5 and the next call saves again; read the other way
        // round, that change could be missed.
        std::uint64_t generation = service_.Generation();
        if (generation == saved_) return;
        WriteFileAtomically(path_, service_.SaveState().dump(2) + "\n");
        // Reached only after a successful write, so a save that threw is tried again on the next
        // call.
        saved_ = generation;
    }

  private:
    std::string path_;
    emulator::Service& service_;
    std::mutex mutex_;
    // The largest 64-bit value, which differs from a new service's count of 0, so the first call
    // saves even when nothing was loaded or configured.
    std::uint64_t saved_ = ~0ULL;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Emulates Google's OAuth 2.0 token endpoint and the Blogger API v3 over TLS.",
                 "api-emulator"};
    emulator::ServerOptions server;
    std::string configFile;
    std::string stateFile;
    std::string logFile;
    std::string readyFile;
    app.add_option("--listen", server.address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", server.port, "TCP port (0: any free port)")->capture_default_str();
    app.add_option("--certificate", server.certificateFile,
                   "PEM file: the server certificate, then its chain")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--key", server.keyFile, "PEM file: the server's private key")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--config", configFile,
                   "JSON file with the clients, authorization codes and blogs to start with")
        ->check(CLI::ExistingFile);
    app.add_option("--state", stateFile,
                   "load the state from this file when it exists, and save it there after every "
                   "change (codes, secrets and tokens only as SHA-256 digests)");
    app.add_option("--log", logFile, "append the request log to this file (default: stderr)");
    app.add_option("--ready-file", readyFile,
                   "write the listening port to this file once connections are accepted");
    CLI11_PARSE(app, argc, argv);

    std::ofstream logStream;
    if (!logFile.empty()) {
        logStream.open(logFile, std::ios::app);
        if (!logStream) {
            std::cerr << "api-emulator: cannot open " << logFile << "\n";
            return 1;
        }
    }
    std::ostream& log = logFile.empty() ? std::cerr : logStream;
    std::mutex logLock;

    try {
        emulator::Service service;
        // A state file that does not exist yet is normal on a first run; the save below creates
        // it.
        if (!stateFile.empty() && ::access(stateFile.c_str(), F_OK) == 0) {
            service.LoadState(ReadJsonFile(stateFile));
        }
        // Applied after the saved state, so that a secret in the config replaces the saved one.
        // Loaded in the other order, the old secret would win.
        if (!configFile.empty()) service.Apply(emulator::ReadSetup(ReadJsonFile(configFile)));
        StateKeeper keeper(stateFile, service);
        // Saving before serving makes an unwritable state path end the program at once instead of
        // showing up with the first request.
        keeper.SaveIfChanged();

        std::signal(SIGTERM, RequestStop);
        std::signal(SIGINT, RequestStop);
        // Writing to a connection that the peer has closed would otherwise end the whole process;
        // with the signal ignored, the write just returns an error.
        std::signal(SIGPIPE, SIG_IGN);
        // Locks are taken in the order logLock, the keeper's mutex, the service's mutex; keep to
        // it elsewhere. A failed save is only logged, so requests go on being answered.
        auto logRequest = [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(logLock);
            log << line << std::endl;
            try {
                keeper.SaveIfChanged();
            } catch (const std::exception& error) {
                log << "cannot save the state: " << error.what() << std::endl;
            }
        };
        emulator::Serve(server, service, logRequest, stopRequested, [&](int port) {
            {
                std::lock_guard<std::mutex> lock(logLock);
                log << "listening on " << server.address << ":" << port << std::endl;
            }
            // Takes the port from the callback, since server.port may be 0. The rename means that
            // a script waiting for the file never finds it half written.
            if (!readyFile.empty()) WriteFileAtomically(readyFile, std::to_string(port) + "\n");
        });
        std::lock_guard<std::mutex> lock(logLock);
        keeper.SaveIfChanged();
        log << "stopped" << std::endl;
    } catch (const std::exception& error) {
        // Leaving the try block has already released the locks taken there, so a failure in the
        // final save does not deadlock here.
        std::lock_guard<std::mutex> lock(logLock);
        log << "api-emulator: " << error.what() << std::endl;
        std::cerr << "api-emulator: " << error.what() << "\n";
        std::_Exit(1);
    }
    std::fflush(nullptr);
    // Connection threads may still be running; they hold nothing to flush.
    std::_Exit(0);
}
