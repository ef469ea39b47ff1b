/*
 * Checks how UTF-16 text becomes single-byte text in the code page, both through the project's
 * conversion and through the platform function itself. The fake platform uses Windows-1252 as its
 * ANSI code page, so the expected bytes are fixed wherever the tests run. Characters without a
 * place there become "?", while text too long for the destination is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "narrow_text.h"
#include "wince.h"

namespace {

struct ConversionCase {
    const char* name;
    std::u16string wide;
    std::string narrow;
};

// A hex escape runs on while hex digits follow, so "\xA0" stands in a literal of its own, apart
// from the "caf" after it. The high range skips 81, 8D, 8F, 90 and 9D, to which Windows-1252
// assigns no printable character.
const ConversionCase kCases[] = {
    {"empty", u"", ""},
    {"ASCII", u"Hello, World! ~{}", "Hello, World! ~{}"},
    {"Latin-1 keeps its values", u"\u00a0caf\u00e9 \u00ff\u00c0",
     "\xA0"
     "caf\xE9 \xFF\xC0"},
    {"Windows-1252 high range",
     u"\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d"
     u"\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178",
     "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"
     "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F"},
    {"C1 controls are not in the code page", u"\u0080\u0081\u009f", "???"},
    {"CJK becomes the default character", u"a\u4e2db", "a?b"},
    {"a surrogate pair is one character", u"x\U0001F600y", "x?y"},
    {"a lone surrogate", u"x\xd800y", "x?y"},
};

TEST(TextConversion, Windows1252StandsForTheAnsiCodePage) {
    for (const ConversionCase& c : kCases) {
        char narrow[64];
        ASSERT_TRUE(ConvertToNarrow(c.wide.c_str(), narrow, sizeof narrow)) << c.name;
        EXPECT_EQ(std::string(narrow), c.narrow) << c.name;
    }
}

TEST(TextConversion, ReportsTheDefaultCharacter) {
    wince::BOOL usedDefault = 0;
    char narrow[8];
    // The length -1 means up to and including the NUL, so two characters give a count of 3.
    EXPECT_EQ(wince::WideCharToMultiByte(wince::CP_ACP, 0, u"a\u4e2d", -1, narrow, sizeof narrow,
                                         nullptr, &usedDefault),
              3);
    EXPECT_TRUE(usedDefault);
    // The flag is still set from the call before, so this also shows that a clean conversion
    // clears it.
    EXPECT_EQ(wince::WideCharToMultiByte(wince::CP_ACP, 0, u"ab", -1, narrow, sizeof narrow, "*",
                                         &usedDefault),
              3);
    EXPECT_FALSE(usedDefault);
}

TEST(TextConversion, TextThatDoesNotFitIsRefusedNotCut) {
    char narrow[4] = "zzz";
    // Three characters and the NUL fill the four bytes exactly; a fourth character is one too
    // many, and the refusal leaves an empty string, not "abc".
    EXPECT_TRUE(ConvertToNarrow(u"abc", narrow, sizeof narrow));
    EXPECT_EQ(std::string(narrow), "abc");
    EXPECT_FALSE(ConvertToNarrow(u"abcd", narrow, sizeof narrow));
    EXPECT_EQ(std::string(narrow), "");
    EXPECT_FALSE(ConvertToNarrow(nullptr, narrow, sizeof narrow));
    // The platform's own refusal to write past the destination.
    EXPECT_EQ(wince::WideCharToMultiByte(wince::CP_ACP, 0, u"abcd", -1, narrow, sizeof narrow,
                                         nullptr, nullptr),
              0);
}

}  // namespace
