// The emulated service: Google's OAuth 2.0 token endpoint and the Blogger
// API v3, as far as the library's four requests reach them. The state lives
// in memory and can be saved to and loaded from JSON. Codes, secrets and
// tokens are kept only as SHA-256 digests, so a saved state holds none of
// them in the clear.
#ifndef API_EMULATOR_SERVICE_H
#define API_EMULATOR_SERVICE_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_request.h"

namespace emulator {

// JSON that keeps its members in the order they were written, as the
// service sends them.
using Json = nlohmann::ordered_json;

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Status line, headers and body with CR LF line ends, as the service
    // sends them; Content-Length is added here.
    std::string Serialize(std::time_t now) const;
};

// Clients, authorization codes and blogs to start with, from a JSON object:
// {"clients": [{"id": "...", "secret": "..."}], "codes": ["..."],
//  "blogs": ["..."]}
struct Setup {
    std::map<std::string, std::string> clients;  // id to secret
    std::vector<std::string> codes;
    std::vector<std::string> blogs;
};
// Throws std::runtime_error when `config` does not have that shape.
Setup ReadSetup(const Json& config);

std::string Sha256Hex(const std::string& text);

class Service {
  public:
    using Clock = std::function<std::time_t()>;
    using TokenSource = std::function<std::string()>;  // random text for new tokens

    explicit Service(Clock clock = nullptr, TokenSource tokens = nullptr);

    // Adds what is not yet known; a code already used stays used.
    void Apply(const Setup& setup);

    // Answers one request. `logLine` describes it without any secret.
    Response Handle(const Request& request, std::string* logLine);

    Json SaveState() const;
    // Throws std::runtime_error when `state` is not a saved state.
    void LoadState(const Json& state);

    // Counts changes, so a caller saves the state only when it changed.
    std::uint64_t Generation() const;

  private:
    Response Token(const Request& request, std::string* details);
    Response CreatePost(const Request& request, const std::string& blogId, std::string* details);
    Response DeletePost(const Request& request, const std::string& blogId,
                        const std::string& postId, std::string* details);
    bool Authorized(const Request& request, std::string* details) const;
    std::string IssueToken(const char* prefix);

    Clock clock_;
    TokenSource tokens_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> clientSecretDigests_;    // client id to digest
    std::map<std::string, bool> codeDigests_;                   // digest to "used"
    std::map<std::string, std::time_t> accessTokenDigests_;     // digest to expiry
    std::map<std::string, std::string> refreshTokenDigests_;    // digest to client id
    std::map<std::string, std::map<std::string, Json>> blogs_;  // blog, post id, post
    std::uint64_t nextPostId_ = 7000000000000000001ULL;
    std::uint64_t generation_ = 0;
};

}  // namespace emulator

#endif
