// Text handling of the command-line tool: the UTF-8 of the command line and
// of files becomes the UTF-16 the library takes, and titles and contents
// become JSON string text that survives the library's conversion to the
// device's code page.
#ifndef TALWICK_CLI_UNICODE_TEXT_H
#define TALWICK_CLI_UNICODE_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Decodes UTF-8 strictly; nothing for malformed input (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
std::optional<std::u32string> DecodeUtf8(std::string_view utf8);

// UTF-8 to UTF-16; nothing for malformed input.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// The text of a JSON string value, without its quotes, in ASCII alone: the
// double quote and the backslash are escaped, control characters take their
// short escapes or \u00XX, and every character past ASCII is written as
// \uXXXX (a surrogate pair past U+FFFF). The library sends its arguments in
// the device's code page, which lacks most of Unicode; written this way the
// text reaches the service unchanged. Nothing for malformed UTF-8.
std::optional<std::string> EscapeJsonString(std::string_view utf8);

}  // namespace cli

#endif
