// Small helpers for the ASCII texts of HTTP heads, shared by the host
// programs.
#ifndef TALWICK_TOOLS_ASCII_TEXT_H
#define TALWICK_TOOLS_ASCII_TEXT_H

#include <cctype>
#include <string_view>

namespace ascii {

// Header names compare without regard to case.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Without the spaces and tabs around a header value.
inline std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace ascii

#endif
