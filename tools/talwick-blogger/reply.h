// Reading the server's raw reply that the library leaves in the response
// file: its status line, its headers and its body.
#ifndef TALWICK_CLI_REPLY_H
#define TALWICK_CLI_REPLY_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct Reply {
    std::string statusLine;  // "HTTP/1.1 200 OK", without its line end
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // chunked transfer coding removed
    // The body is shorter than the headers announce: the library keeps only
    // what its one receive delivered.
    bool truncated = false;
};

// Nothing when `raw` does not start with an HTTP status line.
std::optional<Reply> ParseReply(std::string_view raw);

// The value of the first header named `name` (any case), or empty.
std::string HeaderValue(const Reply& reply, std::string_view name);

bool IsSuccess(const Reply& reply);

}  // namespace cli

#endif
