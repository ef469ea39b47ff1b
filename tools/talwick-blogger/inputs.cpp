/*
 * Checks the texts given to the library before a call is made. The two predicates test which
 * characters a text holds, and the two length checks return an empty string when all fits, or else
 * a message with the actual size and the limit. Sizes are in bytes, so the post texts must come in
 * already escaped.
 */
#include "inputs.h"

#include <cctype>

namespace cli {

bool IsServiceIdentifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        // The cast matters: isalnum is undefined for the negative values that non-ASCII bytes have
        // where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' &&
            c != '~') {
            return false;
        }
    }
    return true;
}

bool IsTokenText(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        // Non-ASCII bytes fail either way: they are negative where char is signed and above 0x7F
        // where it is not.
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

std::string CheckPostTexts(std::string_view accessToken, std::string_view blogId,
                           std::string_view title, std::string_view content) {
    if (accessToken.size() > kPostAccessTokenLimit) {
        return "the access token takes " + std::to_string(accessToken.size()) +
               " bytes; the library takes at most " + std::to_string(kPostAccessTokenLimit);
    }
    if (blogId.size() > kPostBlogIdLimit) {
        return "the blog id takes " + std::to_string(blogId.size()) +
               " bytes; the library takes at most " + std::to_string(kPostBlogIdLimit);
    }
    // The blog id has a limit of its own and also counts here: 19, 40 and 1000 bytes total 1059,
    // though the message names 1040 for title and content.
    std::size_t total = blogId.size() + title.size() + content.size();
    if (total > kPostTextsLimit) {
        return "the title and content take " + std::to_string(title.size() + content.size()) +
               " bytes once escaped for JSON; with the blog id they may take at most " +
               std::to_string(kPostTextsLimit) + " bytes, " +
               std::to_string(total - kPostTextsLimit) + " too many";
    }
    return {};
}

std::string CheckDeleteTexts(std::string_view apiHost, std::string_view accessToken,
                             std::string_view blogId, std::string_view postId) {
    std::size_t total = apiHost.size() + accessToken.size() + blogId.size() + postId.size();
    if (total <= kDeleteTextsLimit) return {};
    return "the API host, access token, blog id and post id take " + std::to_string(total) +
           " bytes together; the library takes at most " + std::to_string(kDeleteTextsLimit);
}

// Removes all trailing line ends, so "abc\r\n" gives "abc"; trailing spaces and inner line breaks
// stay.
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace cli
