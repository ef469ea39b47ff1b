// Small helpers for writing test arguments.
#ifndef TALWICK_TESTS_TEST_TEXT_H
#define TALWICK_TESTS_TEST_TEXT_H

#include <string>

// ASCII or Latin-1 test text as UTF-16.
inline std::u16string Wide(const std::string& text) {
    std::u16string wide;
    for (unsigned char byte : text) wide.push_back(static_cast<char16_t>(byte));
    return wide;
}

// `piece` written `times` times in a row.
inline std::string Repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

#endif
