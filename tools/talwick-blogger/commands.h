// The four subcommands of talwick-blogger: each gathers its inputs, calls
// the library's export, reads the response file and reports what came of it.
#ifndef TALWICK_CLI_COMMANDS_H
#define TALWICK_CLI_COMMANDS_H

#include <iosfwd>
#include <string>

namespace cli {

// Where a secret comes from: a file, standard input, or else an environment
// variable. Secrets are never taken from the command line itself.
struct SecretSource {
    std::string file;
    bool fromStandardInput = false;
};

struct CommonOptions {
    std::string tokenFile;     // empty: the default path
    std::string responseFile;  // empty: a temporary file, removed afterwards
};

struct TokenOptions {
    std::string code;  // the authorization code; may also come from a file
    std::string codeFile;
    std::string clientId;
    SecretSource clientSecret;
};

struct RefreshOptions {
    std::string clientId;
    SecretSource clientSecret;
    std::string refreshTokenFile;
};

struct PostOptions {
    std::string accessTokenFile;
    std::string blogId;
    std::string title;
    std::string content;
    std::string contentFile;
};

struct DeleteOptions {
    std::string accessTokenFile;
    std::string blogId;
    std::string postId;
};

struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// Each returns the tool's exit status (outcome.h).
int RunToken(const CommonOptions& common, const TokenOptions& options, Console& console);
int RunRefresh(const CommonOptions& common, const RefreshOptions& options, Console& console);
int RunPost(const CommonOptions& common, const PostOptions& options, Console& console);
int RunDelete(const CommonOptions& common, const DeleteOptions& options, Console& console);

}  // namespace cli

#endif
