// Checks of the tool's inputs before the library is called, so that a text
// the library would refuse gets a message that says why.
#ifndef TALWICK_CLI_INPUTS_H
#define TALWICK_CLI_INPUTS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// The library's fixed buffers, in bytes of text.
constexpr std::size_t kPostTextsLimit = 905;   // blog id, title and content together
constexpr std::size_t kPostBlogIdLimit = 174;  // the blog id in the request path
constexpr std::size_t kPostAccessTokenLimit = 138;
constexpr std::size_t kDeleteTextsLimit = 913;  // API host, blog id, post id and access token

// An identifier as the service issues them: letters, digits and "-._~".
bool IsServiceIdentifier(std::string_view text);

// A token as the service issues them: printable ASCII without spaces.
bool IsTokenText(std::string_view text);

// Empty when the texts fit a post request; otherwise what does not fit.
// `title` and `content` are already escaped for JSON (ASCII).
std::string CheckPostTexts(std::string_view accessToken, std::string_view blogId,
                           std::string_view title, std::string_view content);

// Empty when the texts fit a deletion request; otherwise what does not fit.
std::string CheckDeleteTexts(std::string_view apiHost, std::string_view accessToken,
                             std::string_view blogId, std::string_view postId);

// A secret read from a file or standard input, without its line end.
std::string WithoutLineEnd(std::string text);

}  // namespace cli

#endif
