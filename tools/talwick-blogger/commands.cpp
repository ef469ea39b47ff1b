/*
 * Runs the token, refresh, post and delete commands: each collects and checks its inputs, makes
 * one library call and turns the result into console output and an exit status. The library's
 * exports take UTF-16 strings and the path of a file for the raw reply, so CallAndShow supplies
 * that path, reads the file back, prints it and throws unless the status is a success. The token
 * and refresh commands then go through ExchangeForTokens to save what was issued, and the post and
 * delete commands may later read the access token from that same file. Failures travel as
 * exceptions up to Guarded, which wraps each command body and picks the exit status.
 */
#include "commands.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "inputs.h"
#include "outcome.h"
#include "reply.h"
#include "talwick_blogger_ssl.h"
#include "token_store.h"
#include "unicode_text.h"

#ifndef TALWICK_API_HOST
#define TALWICK_API_HOST "www.googleapis.com"
#endif

namespace cli {
namespace {

// Replies are shown with their members in the order the server sent them.
using Json = nlohmann::ordered_json;

// Used in this code for the no-reply message and for the length check in RunDelete; the library
// calls are not given it.
constexpr char kApiHost[] = TALWICK_API_HOST;
// The most of one reply the library writes to the response file.
constexpr std::size_t kLargestKeptReply = 5000;
// Values of these reply members are secrets: they go to the token file only.
constexpr const char* kSecretMembers[] = {"access_token", "refresh_token", "id_token"};

// A failure that ends the command with `status` after `message` is shown.
struct CommandError : std::runtime_error {
    // Guarded prints the message and returns `status` as the exit status, so a helper at any depth
    // can end the command by throwing this.
    CommandError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status(status) {}
    ExitStatus status;
};

[[noreturn]] void Usage(const std::string& message) {
    throw CommandError(kExitUsage, message);
}

// Returns the bytes unchanged, line ends included; callers that read a one-line secret pass the
// result through WithoutLineEnd. A file that cannot be opened counts as a usage error.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) Usage("cannot read " + path + ": " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An unset variable and an empty one look the same to callers: both give an empty string, which
// they treat as not given.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first line of standard input. From a terminal the typing is not
// echoed, so the secret does not show on the screen.
std::string ReadLineUnechoed(const std::string& what, Console& console) {
    termios saved{};
    // The terminal is touched only when `console.in` is really std::cin and a terminal is behind
    // it. With a pipe or another stream the line is read without a prompt, and `saved` is not
    // used.
    const bool quieted = &console.in == &std::cin && ::isatty(STDIN_FILENO) &&
                         ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quieted) {
        termios quiet = saved;
        // Only ECHO is cleared, so line editing such as backspace still works. TCSAFLUSH also
        // drops input typed before the prompt, which would have been echoed.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        console.err << what << ": " << std::flush;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(console.in, line);
    if (quieted) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the cursor is still on the prompt's line.
        console.err << "\n";
    }
    return WithoutLineEnd(line);
}

// A secret from its file, standard input or the environment variable, in
// that order; `what` names it in the message when it is nowhere.
std::string ReadSecret(const SecretSource& source, const char* variable, const std::string& what,
                       const std::string& fileOption, Console& console) {
    std::string secret;
    // The first source that was chosen is final: an empty secret file ends in the usage error
    // below and does not fall through to the environment variable.
    if (!source.file.empty()) {
        secret = WithoutLineEnd(ReadFile(source.file));
    } else if (source.fromStandardInput) {
        secret = ReadLineUnechoed(what, console);
    } else {
        secret = Environment(variable);
    }
    if (secret.empty()) {
        Usage("no " + what + ": set " + variable + " or use " + fileOption);
    }
    return secret;
}

std::string TokenFilePath(const CommonOptions& common) {
    std::string path = common.tokenFile.empty() ? DefaultTokenFilePath() : common.tokenFile;
    if (path.empty()) Usage("no token file: set HOME or XDG_CONFIG_HOME, or use --token-file");
    return path;
}

std::optional<StoredTokens> LoadStoredTokens(const CommonOptions& common) {
    try {
        return LoadTokens(TokenFilePath(common));
    } catch (const std::runtime_error& error) {
        throw CommandError(kExitLocalFailure, error.what());
    }
}

// Converts one input for the library's UTF-16 parameters; `what` names the input in the message
// when its bytes are not valid UTF-8.
std::u16string Wide(const std::string& utf8, const std::string& what) {
    std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
    if (!wide) Usage(what + " is not valid UTF-8");
    return *wide;
}

void RequireToken(const std::string& token, const std::string& what) {
    if (!IsTokenText(token)) Usage(what + " must be printable ASCII without spaces");
}

void RequireIdentifier(const std::string& id, const std::string& what) {
    if (!IsServiceIdentifier(id)) Usage(what + " must be letters, digits and \"-._~\" only");
}

// The response file the library writes: the one asked for, or a fresh
// temporary one (mode 0600) that is removed when the command ends.
class ResponseFile {
  public:
    // With a requested path nothing is created here and the file stays after the command.
    // Otherwise a new file is made in TMPDIR, or in /tmp when that is unset or empty.
    explicit ResponseFile(const std::string& requested) : path_(requested) {
        if (!path_.empty()) return;
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp") +
                "/talwick-blogger-reply.XXXXXX";
        // mkstemp replaces the X's inside `path_` itself, so afterwards it holds the real name.
        // The descriptor is not needed, because the library is given the path.
        int descriptor = ::mkstemp(path_.data());
        if (descriptor < 0) {
            throw CommandError(kExitLocalFailure, "cannot create a temporary response file in " +
                                                      path_ + ": " + std::strerror(errno));
        }
        ::close(descriptor);
        // Set only once the file exists; the destructor deletes by this flag, so a file the user
        // asked for is left in place.
        temporary_ = true;
    }
    ~ResponseFile() {
        if (temporary_) ::unlink(path_.c_str());
    }
    // A copy would delete the temporary file while the other object still used its path.
    ResponseFile(const ResponseFile&) = delete;
    ResponseFile& operator=(const ResponseFile&) = delete;

    const std::string& path() const { return path_; }
    // A file that cannot be opened reads as empty, which CallAndShow reports as no reply.
    std::string Read() const {
        std::ifstream file(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

  private:
    std::string path_;
    bool temporary_ = false;
};

// The member `name` of `object` when it is a string, else empty.
std::string StringMember(const Json& object, const char* name) {
    // Also covers a discarded parse result, which is not an object, so callers need not check
    // first that the body was JSON.
    if (!object.is_object()) return {};
    auto member = object.find(name);
    return (member != object.end() && member->is_string()) ? member->get<std::string>() : "";
}

// Changes the JSON in place, so it must be given a copy: StoreTokens needs the real values
// afterwards. Only members at the top level are replaced.
void HideSecrets(Json* body) {
    if (!body->is_object()) return;
    for (const char* member : kSecretMembers) {
        if (body->contains(member)) (*body)[member] = "(hidden)";
    }
}

// The server's own words about a refusal, from either error shape it uses.
std::string ServerMessage(const Json& body) {
    if (!body.is_object() || !body.contains("error")) return {};
    const Json& error = body["error"];
    // {"error": {"message": "Not found"}} gives "Not found", while {"error": "invalid_grant",
    // "error_description": "Expired"} gives "invalid_grant: Expired".
    if (error.is_object()) return StringMember(error, "message");
    std::string message = StringMember(body, "error");
    std::string description = StringMember(body, "error_description");
    if (!description.empty()) message += ": " + description;
    return message;
}

struct Exchange {
    Reply reply;
    Json json;  // discarded when the body is not JSON
};

// Calls the library through `call`, prints the status line and the body, and
// returns the reply of a 2xx answer; throws CommandError otherwise.
Exchange CallAndShow(const CommonOptions& common,
                     const std::function<std::int32_t(const char16_t*)>& call, Console& console) {
    // Lives until this function ends, by return or by exception, so a temporary file is removed on
    // each path; what the caller needs later is copied into the Exchange.
    ResponseFile responseFile(common.responseFile);
    std::u16string widePath = Wide(responseFile.path(), "the response file path");
    std::int32_t result = call(widePath.c_str());
    // This result tells only whether the library carried out the exchange. An HTTP refusal still
    // counts as done here and is judged by its status further down.
    if (result != TALWICK_EXCHANGE_DONE) {
        throw CommandError(ExitStatusForResult(result),
                           ExplainResult(result) + " (result " + std::to_string(result) + ")");
    }
    std::string raw = responseFile.Read();
    if (raw.empty()) {
        throw CommandError(kExitNoReply, std::string("no reply arrived from ") + kApiHost +
                                             " (it could not be reached, its certificate was "
                                             "refused, or it did not answer in time)");
    }
    std::optional<Reply> reply = ParseReply(raw);
    if (!reply) throw CommandError(kExitNoReply, "the reply is not an HTTP response");
    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value, and the reply can still be shown as text.
    Exchange exchange{*reply, Json::parse(reply->body, nullptr, false)};
    console.out << exchange.reply.statusLine << "\n";
    if (!exchange.json.is_discarded()) {
        Json shown = exchange.json;
        HideSecrets(&shown);
        // The replace handler puts U+FFFD in place of invalid UTF-8 from the server; the default
        // handler would throw in the middle of the output.
        console.out << shown.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else if (!exchange.reply.body.empty()) {
        console.out << exchange.reply.body << "\n";
    }
    // A cut reply is a warning, not a failure, and the status below still decides. The size of the
    // raw file picks the reason: 5000 bytes points to the library's limit, 3200 bytes to the
    // connection.
    if (exchange.reply.truncated) {
        console.err << "talwick-blogger: the reply was cut short ("
                    << (raw.size() >= kLargestKeptReply
                            ? "the library keeps at most 5000 bytes of it"
                            : "the connection ended or went quiet before all of it arrived")
                    << ")\n";
    }
    // Checked last, so the user has already seen the server's full answer when the command fails.
    if (!IsSuccess(exchange.reply)) {
        std::string message = "the server answered " + exchange.reply.statusLine;
        std::string words = ServerMessage(exchange.json);
        if (!words.empty()) message += ": " + words;
        throw CommandError(kExitHttpError, message);
    }
    return exchange;
}

// `tokens` is a copy that arrives with what the caller already knows, the client id and on a
// refresh also the refresh token. The reply's tokens are put into it, and the whole record is then
// saved.
void StoreTokens(const CommonOptions& common, const Exchange& exchange, StoredTokens tokens,
                 Console& console) {
    if (!TakeTokensFromReply(nlohmann::json(exchange.json),
                             static_cast<long long>(std::time(nullptr)), &tokens)) {
        throw CommandError(kExitNoReply, "the reply holds no access token");
    }
    std::string path = TokenFilePath(common);
    try {
        SaveTokens(path, tokens);
    } catch (const std::runtime_error& error) {
        throw CommandError(kExitLocalFailure, error.what());
    }
    console.out << "tokens saved to " << path << "\n";
}

// A token from its file, else the environment variable, else `stored`.
std::string TokenFrom(const std::string& file, const char* variable, const std::string& stored) {
    // A named file is final here: if it is empty the result is empty, and neither the variable nor
    // `stored` is tried.
    if (!file.empty()) return WithoutLineEnd(ReadFile(file));
    std::string token = Environment(variable);
    return token.empty() ? stored : token;
}

// The access token from its file, the environment or the token file.
std::string AccessToken(const CommonOptions& common, const std::string& file) {
    // Passes an empty `stored` so that the token file is opened only when the other sources give
    // nothing. A damaged token file therefore does not stop a command that has its token from the
    // environment.
    std::string token = TokenFrom(file, "TALWICK_ACCESS_TOKEN", "");
    if (token.empty()) {
        if (std::optional<StoredTokens> stored = LoadStoredTokens(common)) {
            token = stored->accessToken;
        }
    }
    if (token.empty()) {
        Usage(
            "no access token: run \"talwick-blogger token\" first, set TALWICK_ACCESS_TOKEN "
            "or use --access-token-file");
    }
    RequireToken(token, "the access token");
    return token;
}

// Takes the option first, then the environment, then the stored id. StoreTokens saves the id along
// with the tokens, so a later refresh can do without the option; passing nullopt leaves the stored
// id out.
std::string ClientId(const std::string& given, const std::optional<StoredTokens>& stored) {
    std::string id = given;
    if (id.empty()) id = Environment("TALWICK_CLIENT_ID");
    if (id.empty() && stored) id = stored->clientId;
    if (id.empty()) Usage("no client id: use --client-id or set TALWICK_CLIENT_ID");
    RequireToken(id, "the client id");
    return id;
}

// Unlike the client id, the secret has no fallback to the token file.
std::string ClientSecret(const SecretSource& source, Console& console) {
    return ReadSecret(source, "TALWICK_CLIENT_SECRET", "client secret",
                      "--client-secret-file or --client-secret-stdin", console);
}

int Guarded(const std::function<void()>& command, Console& console) {
    try {
        command();
        return kExitSuccess;
    } catch (const CommandError& error) {
        console.err << "talwick-blogger: " << error.what() << "\n";
        return error.status;
    } catch (const std::exception& error) {
        console.err << "talwick-blogger: " << error.what() << "\n";
        return kExitLocalFailure;
    }
}

using TokenExport = std::int32_t(TALWICK_CALL*)(const TalwickWideChar*, const TalwickWideChar*,
                                                const TalwickWideChar*, const TalwickWideChar*);

// Sends `grant` (a code or a refresh token) with the client's credentials
// through `call`, shows the reply and stores the tokens it issued.
void ExchangeForTokens(const CommonOptions& common, TokenExport call, const std::string& grant,
                       const std::string& grantName, const SecretSource& secretSource,
                       const StoredTokens& tokens, Console& console) {
    // The lambda below hands out pointers into these three strings. They are locals of this
    // function, so they stay valid until CallAndShow has returned. The grant is converted before
    // the secret is read, so a bad grant fails without a prompt.
    std::u16string wideGrant = Wide(grant, grantName);
    std::u16string secret = Wide(ClientSecret(secretSource, console), "the client secret");
    std::u16string id = Wide(tokens.clientId, "the client id");
    Exchange exchange = CallAndShow(
        common,
        [&](const char16_t* path) {
            return call(wideGrant.c_str(), secret.c_str(), id.c_str(), path);
        },
        console);
    StoreTokens(common, exchange, tokens, console);
}

}  // namespace

int RunToken(const CommonOptions& common, const TokenOptions& options, Console& console) {
    return Guarded(
        [&] {
            std::string code = options.code;
            // A code file replaces the --code value even when the file is empty; the environment
            // is asked only if the code is still empty after that.
            if (!options.codeFile.empty()) code = WithoutLineEnd(ReadFile(options.codeFile));
            if (code.empty()) code = Environment("TALWICK_AUTHORIZATION_CODE");
            if (code.empty()) {
                Usage(
                    "no authorization code: use --code or --code-file, or set "
                    "TALWICK_AUTHORIZATION_CODE");
            }
            // Starts from an empty record, so a new authorization carries nothing over from tokens
            // saved earlier.
            StoredTokens tokens;
            tokens.clientId = ClientId(options.clientId, std::nullopt);
            ExchangeForTokens(common, GBLOGGERTokenSSL, code, "the authorization code",
                              options.clientSecret, tokens, console);
        },
        console);
}

int RunRefresh(const CommonOptions& common, const RefreshOptions& options, Console& console) {
    return Guarded(
        [&] {
            std::optional<StoredTokens> stored = LoadStoredTokens(common);
            // Having no stored tokens is not an error here: the refresh token may come from a file
            // or the environment, and ClientId then needs the option or its variable.
            StoredTokens tokens = stored.value_or(StoredTokens{});
            tokens.refreshToken =
                TokenFrom(options.refreshTokenFile, "TALWICK_REFRESH_TOKEN", tokens.refreshToken);
            if (tokens.refreshToken.empty()) {
                Usage(
                    "no refresh token: run \"talwick-blogger token\" first, set "
                    "TALWICK_REFRESH_TOKEN or use --refresh-token-file");
            }
            RequireToken(tokens.refreshToken, "the refresh token");
            tokens.clientId = ClientId(options.clientId, stored);
            ExchangeForTokens(common, GoogleBloggerTokenRefreshSSL, tokens.refreshToken,
                              "the refresh token", options.clientSecret, tokens, console);
        },
        console);
}

int RunPost(const CommonOptions& common, const PostOptions& options, Console& console) {
    return Guarded(
        [&] {
            RequireIdentifier(options.blogId, "the blog id");
            std::string content = options.content;
            if (!options.contentFile.empty()) content = ReadFile(options.contentFile);
            // Title and content are escaped before their lengths are checked, since the limit
            // counts the escaped bytes: a quotation mark takes two bytes as \". The same escaped
            // texts are what the library receives.
            std::optional<std::string> title = EscapeJsonString(options.title);
            if (!title) Usage("the title is not valid UTF-8");
            std::optional<std::string> body = EscapeJsonString(content);
            if (!body) Usage("the content is not valid UTF-8");
            std::string token = AccessToken(common, options.accessTokenFile);
            // Too much text is refused here with the sizes spelled out, before any request is
            // made.
            std::string tooLong = CheckPostTexts(token, options.blogId, *title, *body);
            if (!tooLong.empty()) Usage(tooLong);
            std::u16string wideToken = Wide(token, "the access token");
            std::u16string blog = Wide(options.blogId, "the blog id");
            std::u16string wideTitle = Wide(*title, "the title");
            std::u16string wideContent = Wide(*body, "the content");
            Exchange exchange = CallAndShow(
                common,
                [&](const char16_t* path) {
                    return GoogleBloggerPostSSL(wideToken.c_str(), blog.c_str(), wideTitle.c_str(),
                                                wideContent.c_str(), path);
                },
                console);
            // The post counts as published once CallAndShow returns. A success reply without an id
            // prints no summary line and still exits with kExitSuccess.
            std::string id = StringMember(exchange.json, "id");
            std::string url = StringMember(exchange.json, "url");
            if (!id.empty()) console.out << "published post " << id;
            if (!id.empty() && !url.empty()) console.out << " at " << url;
            if (!id.empty()) console.out << "\n";
        },
        console);
}

int RunDelete(const CommonOptions& common, const DeleteOptions& options, Console& console) {
    return Guarded(
        [&] {
            RequireIdentifier(options.blogId, "the blog id");
            RequireIdentifier(options.postId, "the post id");
            std::string token = AccessToken(common, options.accessTokenFile);
            // The host's length counts too, because it shares one limit with the token and both
            // ids.
            std::string tooLong = CheckDeleteTexts(kApiHost, token, options.blogId, options.postId);
            if (!tooLong.empty()) Usage(tooLong);
            std::u16string wideToken = Wide(token, "the access token");
            std::u16string blog = Wide(options.blogId, "the blog id");
            std::u16string post = Wide(options.postId, "the post id");
            CallAndShow(
                common,
                [&](const char16_t* path) {
                    return GoogleBloggerDeleteEntrySSL(wideToken.c_str(), blog.c_str(),
                                                       post.c_str(), path);
                },
                console);
            // Reached only after a success status, since CallAndShow throws on any other outcome.
            console.out << "deleted post " << options.postId << "\n";
        },
        console);
}

}  // namespace cli
