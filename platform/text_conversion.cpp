// The device's wide-to-multibyte conversion, with Windows-1252 standing for
// the device's ANSI code page: ASCII and U+00A0..U+00FF keep their values,
// the 27 characters that Windows-1252 places at 0x80..0x9F take those bytes,
// and every other character (a surrogate pair counts as one) becomes the
// default character.
#include <cstring>

#include "wince.h"

namespace wince {
namespace {

constexpr UINT kWindows1252 = 1252;

// Characters of 0x80..0x9F by byte; 0 where Windows-1252 has none.
constexpr char16_t kHighControlRange[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of `character`; false when the code page lacks it.
bool EncodeWindows1252(char32_t character, unsigned char* byte) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        *byte = static_cast<unsigned char>(character);
        return true;
    }
    for (unsigned index = 0; index < 32; ++index) {
        if (kHighControlRange[index] != 0 && kHighControlRange[index] == character) {
            *byte = static_cast<unsigned char>(0x80 + index);
            return true;
        }
    }
    return false;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::size_t WideLength(const WCHAR* wide, int wideLength) {
    if (wideLength >= 0) return static_cast<std::size_t>(wideLength);
    std::size_t length = 0;
    while (wide[length] != 0) ++length;
    return length + 1;  // the terminator is converted too
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLength, char* multi,
                        int multiSize, const char* defaultChar, BOOL* usedDefaultChar) {
    if ((codePage != CP_ACP && codePage != kWindows1252) || flags != 0 || wide == nullptr ||
        multiSize < 0 || (multiSize > 0 && multi == nullptr)) {
        return 0;
    }
    const char replacement = (defaultChar != nullptr) ? defaultChar[0] : '?';
    std::size_t units = WideLength(wide, wideLength);
    std::size_t written = 0;
    bool usedDefault = false;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t unit = static_cast<char16_t>(wide[i]);
        unsigned char byte;
        if (IsHighSurrogate(unit) && i + 1 < units &&
            IsLowSurrogate(static_cast<char16_t>(wide[i + 1]))) {
            ++i;  // one character, outside the code page
            byte = static_cast<unsigned char>(replacement);
            usedDefault = true;
        } else if (!EncodeWindows1252(unit, &byte)) {
            byte = static_cast<unsigned char>(replacement);
            usedDefault = true;
        }
        if (multiSize > 0) {
            if (written == static_cast<std::size_t>(multiSize)) return 0;
            multi[written] = static_cast<char>(byte);
        }
        ++written;
    }
    if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? 1 : 0;
    return static_cast<int>(written);
}

}  // namespace wince
