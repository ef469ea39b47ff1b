/*
 * Answers token and Blogger post requests from maps held in memory behind one mutex. Handle takes
 * the lock, routes by path and method, and builds the log line from details that the private
 * handlers append. Token exchanges a code or refresh token for an access token, and Authorized
 * looks up that token's digest before CreatePost or DeletePost touches a blog. Successful changes
 * raise a generation counter, which tells a caller when SaveState is worth calling. The private
 * handlers expect the mutex to be held: it is not recursive, so they must not call the public
 * methods that lock it.
 */
#include "service.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace emulator {
namespace {

constexpr char kOutOfBandRedirect[] = "urn:ietf:wg:oauth:2.0:oob";
constexpr char kBloggerScope[] = "https://www.googleapis.com/auth/blogger";
constexpr char kApiHost[] = "www.googleapis.com";
// In seconds. It gives both the expires_in sent to the client and the expiry stored for the token,
// so the two agree.
constexpr int kAccessTokenLifetime = 3599;
// Used both to match request paths and to build selfLink. As it is a char array, sizeof counts the
// closing zero, hence the "- 1" where its length is needed.
constexpr char kPostsPrefix[] = "/blogger/v3/blogs/";

// A status without a case here is still sent, but with "Unknown" in its status line, so a new
// status needs a new case.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        default:
            return "Unknown";
    }
}

// `when` in UTC, in the strftime `format`.
std::string UtcTime(std::time_t when, const char* format) {
    // strftime leaves the buffer unspecified when the result does not fit; the longest format used
    // here gives 29 characters. gmtime_r fills a local struct, where gmtime would share one
    // between threads.
    char text[64];
    std::tm parts{};
    gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

std::string HttpDate(std::time_t when) {
    return UtcTime(when, "%a, %d %b %Y %H:%M:%S GMT");
}

std::string IsoTime(std::time_t when) {
    return UtcTime(when, "%Y-%m-%dT%H:%M:%SZ");
}

Response JsonResponse(int status, const Json& body) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                        {"Cache-Control", "no-cache, no-store, max-age=0, must-revalidate"}};
    response.body = body.dump(2) + "\n";
    return response;
}

// The token endpoint's error shape.
Response OAuthError(int status, const std::string& error, const std::string& description) {
    return JsonResponse(status, {{"error", error}, {"error_description", description}});
}

// The Blogger API's error shape.
Response ApiError(int status, const std::string& message, const std::string& reason,
                  const std::string& statusName) {
    // The braces decide the JSON type: a list made up of pairs that start with a string becomes an
    // object, and the extra pair of braces around the "errors" entry makes it an array holding one
    // object.
    Json body = {{"error",
                  {{"code", status},
                   {"message", message},
                   {"errors", {{{"message", message}, {"domain", "global"}, {"reason", reason}}}},
                   {"status", statusName}}}};
    Response response = JsonResponse(status, body);
    if (status == 401) {
        response.headers.emplace_back("WWW-Authenticate",
                                      "Bearer realm=\"https://accounts.google.com/\"");
    }
    return response;
}

// A short mark of a secret for the log: the same secret gets the same mark
// within one run, so requests can be told apart and matched, but the mark is
// keyed with random bytes of this process and gives no way to test guesses.
std::string Mark(const std::string& secret) {
    if (secret.empty()) return "(none)";
    // Made on first use and then kept; initialization of a static local runs once even when
    // threads race for it.
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), bytes.size()) != 1)
            throw std::runtime_error("no random bytes");
        return bytes;
    }();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), key.size(),
             reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest,
             &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    // Eight hex digits for the first four digest bytes, plus the closing zero.
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", digest[0], digest[1], digest[2],
                  digest[3]);
    return std::string("#") + text;
}

// Gives 24 characters of 6 random bits each, 144 bits in all. Since 256 is a multiple of 64,
// masking with 63 favours no character, and none of the 64 needs escaping in a form body.
std::string RandomText() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (unsigned char byte : bytes) text += kAlphabet[byte & 63];
    return text;
}

// "/blogger/v3/blogs/{blog}/posts/" or ".../posts/{post}"; false otherwise.
bool MatchPostsPath(const std::string& path, std::string* blogId, std::string* postId) {
    if (path.compare(0, sizeof kPostsPrefix - 1, kPostsPrefix) != 0) return false;
    std::string rest = path.substr(sizeof kPostsPrefix - 1);
    std::size_t slash = rest.find('/');
    // Refuses an empty blog id and a path that ends right after the id. For "12/posts/7" the blog
    // id is "12" and the tail "/posts/7", which leaves "7" as the post id.
    if (slash == 0 || slash == std::string::npos) return false;
    *blogId = rest.substr(0, slash);
    std::string tail = rest.substr(slash);
    if (tail == "/posts" || tail == "/posts/") {
        postId->clear();
        return true;
    }
    if (tail.compare(0, 7, "/posts/") != 0) return false;
    *postId = tail.substr(7);
    // A further slash means a deeper path such as "/posts/7/comments", which is not matched. The
    // outputs may already be set when this returns false, so use them only after true.
    return !postId->empty() && postId->find('/') == std::string::npos;
}

// Lowercases letters and digits and turns each run of other bytes into one dash: "Hello, World!"
// becomes "hello-world". Leading and trailing dashes are dropped, and a title with nothing usable
// gives "post".
std::string Slug(const std::string& title) {
    std::string slug;
    for (char c : title) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
        // Each pass adds at most one character, so the slug stops at exactly 40; a dash in last
        // place is then trimmed.
        if (slug.size() >= 40) break;
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "post" : slug;
}

const char* LineEndsName(Request::LineEnds ends) {
    switch (ends) {
        case Request::LineEnds::kBareLf:
            return "LF";
        case Request::LineEnds::kCrLf:
            return "CRLF";
        default:
            return "mixed";
    }
}

Response Unauthenticated() {
    return ApiError(401,
                    "Request had invalid authentication credentials. Expected OAuth 2 access "
                    "token, login cookie or other valid authentication credential.",
                    "authError", "UNAUTHENTICATED");
}

// `text` with its control bytes written as \xNN, so that what a client sent
// can neither end a log line nor steer a terminal.
std::string LogSafe(const std::string& text) {
    std::string safe;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable. The unsigned copy
        // matters, as a signed char would be negative there and get escaped.
        if (byte >= 0x20 && byte != 0x7F) {
            safe += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        safe += escaped;
    }
    return safe;
}

// A missing field and an empty one look the same to the caller, so Token reports both as missing.
std::string FieldOrEmpty(const std::map<std::string, std::string>& fields, const char* name) {
    auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
}

}  // namespace

std::string Response::Serialize(std::time_t now) const {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    text += "Date: " + HttpDate(now) + "\r\n";
    text += "Server: api-emulator\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // A 204 has no body, and HTTP forbids a Content-Length on it, so both are left out even if
    // body is set.
    if (status != 204) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    if (status != 204) text += body;
    return text;
}

// All three members are optional, but a client needs both id and secret as strings. When an id
// appears twice, the last secret wins. JSON errors are rethrown as std::runtime_error, as the
// header promises.
Setup ReadSetup(const Json& config) {
    Setup setup;
    try {
        for (const auto& client : config.value("clients", Json::array())) {
            setup.clients[client.at("id").get<std::string>()] =
                client.at("secret").get<std::string>();
        }
        setup.codes = config.value("codes", std::vector<std::string>{});
        setup.blogs = config.value("blogs", std::vector<std::string>{});
    } catch (const Json::exception& error) {
        throw std::runtime_error(std::string("malformed setup: ") + error.what());
    }
    return setup;
}

// Writes the high half of each byte first, giving 64 lowercase digits. Digests are compared as
// text and stored in saved states, so another format would stop saved entries from matching.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// An empty function selects the system clock or RandomText; passing others makes times and tokens
// predictable, for instance in tests.
Service::Service(Clock clock, TokenSource tokens)
    : clock_(clock ? std::move(clock) : [] { return std::time(nullptr); }),
      tokens_(tokens ? std::move(tokens) : RandomText) {}

void Service::Apply(const Setup& setup) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A client's secret is the one the setup gives, also over a saved one;
    // a code once used stays used.
    for (const auto& [id, secret] : setup.clients) clientSecretDigests_[id] = Sha256Hex(secret);
    // emplace leaves an existing entry alone. Assigning false instead would make a used code valid
    // again on each start with the same config.
    for (const std::string& code : setup.codes) codeDigests_.emplace(Sha256Hex(code), false);
    // Indexing creates the blog with no posts if it is new and keeps the posts of one already
    // there.
    for (const std::string& blog : setup.blogs) blogs_[blog];
    ++generation_;
}

std::uint64_t Service::Generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

std::string Service::IssueToken(const char* prefix) {
    return prefix + tokens_();
}

Response Service::Handle(const Request& request, std::string* logLine) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Collects what the handlers add to the log line. Each fragment starts with a space, and
    // secrets, codes and tokens go in only through Mark. The finished line passes through LogSafe
    // as a whole, because method, path and form fields come from the client.
    std::string details;
    // Without a '?', find returns npos and substr takes the whole target. Cutting the query also
    // keeps it out of the log.
    std::string path = request.target.substr(0, request.target.find('?'));
    std::string blogId;
    std::string postId;
    Response response;
    if (path == "/oauth2/v3/token" || path == "/oauth2/v4/token" || path == "/token") {
        response = request.method == "POST" ? Token(request, &details)
                                            : OAuthError(405, "invalid_request", "Use POST");
    } else if (MatchPostsPath(path, &blogId, &postId)) {
        // Only two combinations are served: POST without a post id, and DELETE with one. Any other
        // method on a matching path gets a 405.
        if (postId.empty() && request.method == "POST") {
            response = CreatePost(request, blogId, &details);
        } else if (!postId.empty() && request.method == "DELETE") {
            response = DeletePost(request, blogId, postId, &details);
        } else {
            response =
                ApiError(405, "Method not allowed", "httpMethodNotAllowed", "METHOD_NOT_ALLOWED");
        }
    } else {
        response = ApiError(404, "Not Found", "notFound", "NOT_FOUND");
    }
    *logLine = LogSafe(IsoTime(clock_()) + " " + request.method + " " + path + " -> " +
                       std::to_string(response.status) + " (line ends " +
                       LineEndsName(request.lineEnds) + ")" + details);
    return response;
}

Response Service::Token(const Request& request, std::string* details) {
    std::map<std::string, std::string> fields;
    // Tests for the header, not for a body: "Content-Length: 0" gets past this and fails below for
    // its missing grant_type.
    if (request.Header("Content-Length").empty()) {
        return OAuthError(411, "invalid_request", "Content-Length required");
    }
    if (!DecodeForm(request.body, &fields)) {
        return OAuthError(400, "invalid_request", "Malformed form body");
    }
    std::string grant = FieldOrEmpty(fields, "grant_type");
    std::string clientId = FieldOrEmpty(fields, "client_id");
    std::string secret = FieldOrEmpty(fields, "client_secret");
    *details = " grant_type=" + grant + " client_id=" + clientId + " client_secret=" + Mark(secret);
    const bool codeGrant = grant == "authorization_code";
    if (!codeGrant && grant != "refresh_token") {
        if (grant.empty()) {
            return OAuthError(400, "invalid_request", "Missing required parameter: grant_type");
        }
        return OAuthError(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
    }
    // The form field that carries the grant, also used as its label in the log and in the error
    // text.
    const std::string grantField = codeGrant ? "code" : "refresh_token";
    std::string granted = FieldOrEmpty(fields, grantField.c_str());
    *details += " " + grantField + "=" + Mark(granted);
    if (granted.empty()) {
        return OAuthError(400, "invalid_request", "Missing required parameter: " + grantField);
    }
    // The client is checked before the code is looked up, so a request with a wrong id or secret
    // does not use up the code.
    auto client = clientSecretDigests_.find(clientId);
    if (client == clientSecretDigests_.end()) {
        return OAuthError(401, "invalid_client", "The OAuth client was not found.");
    }
    // Only the digest of the secret is stored, so the one received is hashed for the comparison.
    if (client->second != Sha256Hex(secret)) {
        return OAuthError(401, "invalid_client", "Unauthorized");
    }
    if (codeGrant) {
        if (FieldOrEmpty(fields, "redirect_uri") != kOutOfBandRedirect) {
            return OAuthError(400, "redirect_uri_mismatch", "Bad Request");
        }
        auto code = codeDigests_.find(Sha256Hex(granted));
        if (code == codeDigests_.end() || code->second) {
            return OAuthError(400, "invalid_grant", "Bad Request");
        }
        // From here on the code counts as used, and a second exchange gets invalid_grant. The
        // redirect_uri check comes earlier, so a mismatch there leaves the code usable.
        code->second = true;
    } else {
        // A refresh token works only for the client it was issued to. It is not used up: the same
        // one can be sent again, and the reply then carries no new one.
        auto refresh = refreshTokenDigests_.find(Sha256Hex(granted));
        if (refresh == refreshTokenDigests_.end() || refresh->second != clientId) {
            return OAuthError(400, "invalid_grant", "Token has been expired or revoked.");
        }
    }
    std::string access = IssueToken("ya29.emu-");
    // An absolute time, so it still holds after a save and reload: a token issued at 1000 expires
    // at 4599.
    accessTokenDigests_[Sha256Hex(access)] = clock_() + kAccessTokenLifetime;
    *details += " issued access_token=" + Mark(access);
    Json reply = {{"access_token", access},
                  {"expires_in", kAccessTokenLifetime},
                  {"scope", kBloggerScope},
                  {"token_type", "Bearer"}};
    if (codeGrant) {
        std::string refresh = IssueToken("1//emu-");
        refreshTokenDigests_[Sha256Hex(refresh)] = clientId;
        *details += " refresh_token=" + Mark(refresh);
        reply["refresh_token"] = refresh;
    }
    // Raised once, after the used code and the new tokens are all recorded.
    ++generation_;
    return JsonResponse(200, reply);
}

// Accepts AuthSub and Bearer headers and logs the scheme found, with the token's mark if there is
// one, even when access is then refused.
bool Service::Authorized(const Request& request, std::string* details) const {
    std::string authorization = request.Header("Authorization");
    std::string token;
    std::string scheme;
    if (authorization.compare(0, 14, "AuthSub token=") == 0) {
        scheme = "AuthSub";
        token = authorization.substr(14);
        // Removes the quotes from a form such as token="abc". The length test keeps a lone quote
        // from being taken as both the opening and the closing one.
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
            token = token.substr(1, token.size() - 2);
        }
    } else if (authorization.compare(0, 7, "Bearer ") == 0) {
        scheme = "Bearer";
        token = authorization.substr(7);
    } else {
        scheme = authorization.empty() ? "none" : "unknown";
    }
    *details += " auth=" + scheme + (token.empty() ? "" : " " + Mark(token));
    auto known = accessTokenDigests_.find(Sha256Hex(token));
    // The end test must come before known is dereferenced. Expiry is exclusive: a token that
    // expires at 4599 works at 4598 and no longer at 4599.
    return !token.empty() && known != accessTokenDigests_.end() && known->second > clock_();
}

Response Service::CreatePost(const Request& request, const std::string& blogId,
                             std::string* details) {
    // Checked first, so a caller without a valid token gets 401 even when the blog does not exist.
    if (!Authorized(request, details)) return Unauthenticated();
    auto blog = blogs_.find(blogId);
    if (blog == blogs_.end()) return ApiError(404, "Blog not found", "notFound", "NOT_FOUND");
    // Parsing does not throw; broken input gives a discarded value, which is not an object and so
    // gets the same 400 as a valid array or number.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        return ApiError(400, "Invalid JSON payload received.", "parseError", "INVALID_ARGUMENT");
    }
    // A member that is missing or not a string counts as empty text, so a post without a title is
    // accepted.
    auto member = [&](const char* name) {
        auto found = body.find(name);
        return (found != body.end() && found->is_string()) ? found->get<std::string>() : "";
    };
    std::string title = member("title");
    std::string content = member("content");
    // Taken only after the checks, so refused requests use no number. The counter never goes back
    // on a delete and is saved with the state, which keeps ids from being reused.
    std::string id = std::to_string(nextPostId_++);
    std::time_t now = clock_();
    // The url below cuts year and month out of this text by position: "2024-05-01T10:00:00Z" gives
    // "2024" and "05", so the layout of IsoTime must stay as it is.
    std::string published = IsoTime(now);
    std::string self = std::string("https://") + kApiHost + kPostsPrefix + blogId + "/posts/" + id;
    Json post = {
        {"kind", "blogger#post"},
        {"id", id},
        {"blog", {{"id", blogId}}},
        {"published", published},
        {"updated", published},
        {"url", "http://emulated-blog-" + blogId + ".blogspot.com/" + published.substr(0, 4) + "/" +
                    published.substr(5, 2) + "/" + Slug(title) + ".html"},
        {"selfLink", self},
        {"title", title},
        {"content", content},
        {"author", {{"id", "1"}, {"displayName", "Emulated author"}}},
        {"replies", {{"totalItems", "0"}, {"selfLink", self + "/comments"}}}};
    blog->second[id] = post;
    ++generation_;
    *details += " blog=" + blogId + " post=" + id + " title_bytes=" + std::to_string(title.size()) +
                " content_bytes=" + std::to_string(content.size());
    return JsonResponse(200, post);
}

Response Service::DeletePost(const Request& request, const std::string& blogId,
                             const std::string& postId, std::string* details) {
    if (!Authorized(request, details)) return Unauthenticated();
    *details += " blog=" + blogId + " post=" + postId;
    auto blog = blogs_.find(blogId);
    if (blog == blogs_.end()) return ApiError(404, "Blog not found", "notFound", "NOT_FOUND");
    // erase returns how many entries it removed, so deleting the same post twice gives 404 the
    // second time and leaves the generation unchanged.
    if (blog->second.erase(postId) == 0) return ApiError(404, "Not Found", "notFound", "NOT_FOUND");
    ++generation_;
    Response response;
    response.status = 204;
    return response;
}

// The entries of `map` as a JSON array, each made by `entry`.
template <typename Map, typename Entry>
Json ListOf(const Map& map, Entry entry) {
    // Starts as an explicit array, so an empty map is written as [] and not as null.
    Json list = Json::array();
    for (const auto& [key, value] : map) list.push_back(entry(key, value));
    return list;
}

// Builds the whole snapshot under the lock, so no request can change one map between the reading
// of two others. The member names must match those LoadState reads.
Json Service::SaveState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json state = {{"next_post_id", nextPostId_}};
    state["clients"] = ListOf(clientSecretDigests_, [](auto& id, auto& digest) {
        return Json{{"id", id}, {"secret_sha256", digest}};
    });
    // Used codes are saved too; without them a restart with the same config would add them again
    // as unused.
    state["codes"] = ListOf(codeDigests_, [](auto& digest, auto& used) {
        return Json{{"sha256", digest}, {"used", used}};
    });
    state["access_tokens"] = ListOf(accessTokenDigests_, [](auto& digest, auto& expiry) {
        return Json{{"sha256", digest}, {"expires_at", expiry}};
    });
    state["refresh_tokens"] = ListOf(refreshTokenDigests_, [](auto& digest, auto& client) {
        return Json{{"sha256", digest}, {"client_id", client}};
    });
    state["blogs"] = Json::object();
    for (const auto& [blog, posts] : blogs_) {
        // Posts are written as a plain array, since each holds its own id, from which LoadState
        // rebuilds the key.
        state["blogs"][blog] = ListOf(posts, [](auto&, auto& post) { return post; });
    }
    return state;
}

// Adds to the maps without clearing them, overwriting entries with equal keys. Every top-level
// member is required: at throws when one is missing, and the JSON error leaves here as
// std::runtime_error.
void Service::LoadState(const Json& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        nextPostId_ = state.at("next_post_id").get<std::uint64_t>();
        for (const auto& client : state.at("clients")) {
            clientSecretDigests_[client.at("id")] = client.at("secret_sha256");
        }
        for (const auto& code : state.at("codes"))
            codeDigests_[code.at("sha256")] = code.at("used");
        for (const auto& token : state.at("access_tokens")) {
            accessTokenDigests_[token.at("sha256")] = token.at("expires_at").get<std::time_t>();
        }
        for (const auto& token : state.at("refresh_tokens")) {
            refreshTokenDigests_[token.at("sha256")] = token.at("client_id");
        }
        for (const auto& [blog, posts] : state.at("blogs").items()) {
            // Creates the blog before looking at its posts, so a blog without posts survives a
            // save and reload.
            auto& stored = blogs_[blog];
            for (const auto& post : posts) stored[post.at("id").get<std::string>()] = post;
        }
    } catch (const Json::exception& error) {
        throw std::runtime_error(std::string("malformed state: ") + error.what());
    }
    ++generation_;
}

}  // namespace emulator
