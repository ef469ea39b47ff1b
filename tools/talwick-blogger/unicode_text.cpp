/*
 * Decodes UTF-8 into code points and encodes those again, as UTF-16 or as ASCII JSON text. Both
 * public conversions go through DecodeUtf8, so malformed input is refused in one place and the
 * encoders can rely on valid characters. Empty input is valid and gives an empty text, which
 * differs from the nothing returned for malformed input.
 */
#include "unicode_text.h"

#include <cstdint>

namespace cli {
namespace {

// Number of continuation bytes after `lead`, and the bits it carries; false
// for a byte that cannot start a character.
bool ReadLead(unsigned char lead, int* continuations, char32_t* value) {
    // The gaps between the ranges are deliberate limits: 0xC0 and 0xC1 could only start overlong
    // forms, 0xF5 and above would pass U+10FFFF, and 0x80 to 0xBF are continuation bytes.
    if (lead < 0x80) {
        *continuations = 0;
        *value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        *continuations = 1;
        *value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        *continuations = 2;
        *value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        *continuations = 3;
        *value = lead & 0x07;
    } else {
        return false;
    }
    return true;
}

// The table is indexed by the number of continuation bytes, 0 to 3. The bytes E0 80 80 decode to 0
// with two continuations, below 0x800, and are refused.
bool IsShortestForm(char32_t value, int continuations) {
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    return value >= kSmallest[continuations];
}

void AppendHexEscape(char16_t unit, std::string* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    *out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) *out += kDigits[(unit >> shift) & 0xF];
}

void AppendEscaped(char32_t character, std::string* out) {
    switch (character) {
        case '"':
            *out += "\\\"";
            return;
        case '\\':
            *out += "\\\\";
            return;
        case '\b':
            *out += "\\b";
            return;
        case '\f':
            *out += "\\f";
            return;
        case '\n':
            *out += "\\n";
            return;
        case '\r':
            *out += "\\r";
            return;
        case '\t':
            *out += "\\t";
            return;
        default:
            break;
    }
    if (character >= 0x20 && character < 0x7F) {
        *out += static_cast<char>(character);
    } else if (character < 0x10000) {
        AppendHexEscape(static_cast<char16_t>(character), out);
    } else {
        char32_t offset = character - 0x10000;
        AppendHexEscape(static_cast<char16_t>(0xD800 + (offset >> 10)), out);
        AppendHexEscape(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)), out);
    }
}

}  // namespace

std::optional<std::u32string> DecodeUtf8(std::string_view utf8) {
    std::u32string characters;
    for (std::size_t i = 0; i < utf8.size();) {
        int continuations;
        char32_t value;
        if (!ReadLead(static_cast<unsigned char>(utf8[i]), &continuations, &value)) return {};
        // This keeps every read in the loop below inside the text.
        if (i + continuations >= utf8.size()) return {};  // cut short
        for (int k = 1; k <= continuations; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return {};
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        if (!IsShortestForm(value, continuations) || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF)) {
            return {};
        }
        characters += value;
        i += continuations + 1;
    }
    return characters;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
    std::optional<std::u32string> characters = DecodeUtf8(utf8);
    if (!characters) return {};
    std::u16string units;
    for (char32_t character : *characters) {
        if (character < 0x10000) {
            units += static_cast<char16_t>(character);
        } else {
            char32_t offset = character - 0x10000;
            units += static_cast<char16_t>(0xD800 + (offset >> 10));
            units += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
    }
    return units;
}

// The text can grow a lot: a two-byte "é" takes six bytes and a character past U+FFFF twelve.
// CheckPostTexts expects this escaped form, so it is the longer text that has to fit the limit.
std::optional<std::string> EscapeJsonString(std::string_view utf8) {
    std::optional<std::u32string> characters = DecodeUtf8(utf8);
    if (!characters) return {};
    std::string escaped;
    for (char32_t character : *characters) AppendEscaped(character, &escaped);
    return escaped;
}

}  // namespace cli
