// The command-line tool's text handling: UTF-8 input, JSON string escaping,
// and the length checks made before the library is called.
#include <gtest/gtest.h>

#include <string>

#include "inputs.h"
#include "unicode_text.h"

namespace {

// One text and its expected escaped form. `name` becomes the end of the generated test's name, so
// it must be unique and keep to letters, digits and underscores.
struct EscapeCase {
    const char* name;
    // A std::string rather than a C string, because the "nul" case holds a zero byte. That case
    // passes the length 3 itself, since the text would otherwise stop after "a".
    std::string utf8;
    std::string escaped;
};

class JsonEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscaping, WritesAsciiJsonStringText) {
    std::optional<std::string> escaped = cli::EscapeJsonString(GetParam().utf8);
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(*escaped, GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscaping,
    testing::Values(
        EscapeCase{"empty", "", ""},
        EscapeCase{"plain", "Hello, <b>world</b>!", "Hello, <b>world</b>!"},
        EscapeCase{"quotes", "say \"hi\"", "say \\\"hi\\\""},
        EscapeCase{"backslashes", "C:\\dir\\", "C:\\\\dir\\\\"},
        EscapeCase{"short_escapes", "a\tb\nc\rd\be\ff", "a\\tb\\nc\\rd\\be\\ff"},
        EscapeCase{"other_controls", std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f"},
        EscapeCase{"nul", std::string("a\0b", 3), "a\\u0000b"},
        // Windows-1252 holds these, but the service reads the body as UTF-8.
        EscapeCase{"latin", "Grüße", "Gr\\u00fc\\u00dfe"},
        EscapeCase{"greek", "Καλημέρα", "\\u039a\\u03b1\\u03bb\\u03b7\\u03bc\\u03ad\\u03c1\\u03b1"},
        EscapeCase{"chinese", "你好", "\\u4f60\\u597d"}, EscapeCase{"euro_sign", "€5", "\\u20ac5"},
        EscapeCase{"beyond_the_basic_plane", "😀", "\\ud83d\\ude00"},
        EscapeCase{"mixed", "\"你\"\\\n", "\\\"\\u4f60\\\"\\\\\\n"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Bytes that are not valid UTF-8. Here too `name` ends up in the test's name.
struct MalformedCase {
    const char* name;
    std::string bytes;
};

class MalformedUtf8 : public testing::TestWithParam<MalformedCase> {};

// One bad sequence fails the whole conversion: each of the three functions returns an empty
// optional, even when valid characters come first, as in "ok" before a cut character.
TEST_P(MalformedUtf8, IsRefusedByEveryConversion) {
    EXPECT_FALSE(cli::DecodeUtf8(GetParam().bytes).has_value());
    EXPECT_FALSE(cli::Utf8ToUtf16(GetParam().bytes).has_value());
    EXPECT_FALSE(cli::EscapeJsonString(GetParam().bytes).has_value());
}

// The overlong cases spell "/" (U+002F) in two and three bytes, ED A0 80 would be the surrogate
// U+D800, and F4 90 80 80 would be U+110000, one past the last code point. The literal in
// "cut_short_before_ascii" is split because "a" is a hex digit and would otherwise be read as part
// of the \xbd escape.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedUtf8,
                         testing::Values(MalformedCase{"lone_continuation", "a\x80"},
                                         MalformedCase{"latin1_byte", "caf\xe9"},
                                         MalformedCase{"cut_short_at_end", "ok\xe4\xbd"},
                                         MalformedCase{"cut_short_before_ascii",
                                                       "\xe4\xbd"
                                                       "a"},
                                         MalformedCase{"overlong_slash", "\xc0\xaf"},
                                         MalformedCase{"overlong_three_bytes", "\xe0\x80\xaf"},
                                         MalformedCase{"surrogate", "\xed\xa0\x80"},
                                         MalformedCase{"beyond_unicode", "\xf4\x90\x80\x80"},
                                         MalformedCase{"invalid_lead", "\xff"}),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Utf8ToUtf16, KeepsEveryCharacterWithSurrogatePairsBeyondTheBasicPlane) {
    // The optional is compared with a plain string, so a refused input, which gives an empty
    // optional, fails here as well.
    EXPECT_EQ(cli::Utf8ToUtf16(""), u"");
    EXPECT_EQ(cli::Utf8ToUtf16("a/b c"), u"a/b c");
    EXPECT_EQ(cli::Utf8ToUtf16("Grüße 你好"), u"Gr\u00fc\u00dfe \u4f60\u597d");
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D, and its lower ten
    // bits, 0x200, give 0xDE00.
    EXPECT_EQ(cli::Utf8ToUtf16("😀!"), std::u16string({0xD83D, 0xDE00, u'!'}));
    // F4 8F BF BF is U+10FFFF, the last code point, so this is the highest pair there is.
    EXPECT_EQ(cli::Utf8ToUtf16("\xf4\x8f\xbf\xbf"), std::u16string({0xDBFF, 0xDFFF}));
}

TEST(PostTexts, FitUpToTheLibrarysLimitsAndNameTheLimitBeyond) {
    const std::string blog = "1234567890";
    const std::string token(138, 't');
    std::string title(400, 'a');
    // Blog id, title and content share the 905 bytes: 10 + 400 + 495. An empty message means the
    // texts fit.
    std::string content(905 - 400 - blog.size(), 'b');
    EXPECT_EQ(cli::CheckPostTexts(token, blog, title, content), "");

    std::string message = cli::CheckPostTexts(token, blog, title, content + "b");
    EXPECT_NE(message.find("at most 905 bytes"), std::string::npos) << message;
    EXPECT_NE(message.find("1 too many"), std::string::npos) << message;

    // The token has a limit of its own. With title and content empty the shared 905 bytes are far
    // from used up, so only the token can be refused.
    message = cli::CheckPostTexts(token + "t", blog, "", "");
    EXPECT_NE(message.find("access token takes 139 bytes"), std::string::npos) << message;
    EXPECT_NE(message.find("at most 138"), std::string::npos) << message;

    // The blog id is also limited by itself: 174 bytes pass and 175 do not, though both are well
    // under 905.
    EXPECT_EQ(cli::CheckPostTexts(token, std::string(174, '1'), "", ""), "");
    message = cli::CheckPostTexts(token, std::string(175, '1'), "", "");
    EXPECT_NE(message.find("at most 174"), std::string::npos) << message;
}

TEST(PostTexts, CountTheEscapedTextNotTheTypedOne) {
    // 300 Chinese characters are 900 bytes of UTF-8 but 1800 of escapes.
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += "你";
    std::string escaped = *cli::EscapeJsonString(typed);
    EXPECT_EQ(escaped.size(), 1800u);
    // Typed, the content and the one-byte blog id would take 901 bytes and fit within 905.
    // Escaped, each character takes six bytes, so the content has to be escaped before it is
    // checked.
    EXPECT_NE(cli::CheckPostTexts("token", "1", "", escaped), "");
}

TEST(DeleteTexts, ShareOneLimitWithTheApiHost) {
    const std::string host = "www.googleapis.com";  // 18 bytes
    // Host, token, blog id and post id add up to exactly 913 bytes, which leaves 866 for the
    // token. One more byte goes over.
    std::string token(913 - 18 - 10 - 19, 't');
    EXPECT_EQ(cli::CheckDeleteTexts(host, token, "1234567890", "7000000000000000001"), "");
    std::string message =
        cli::CheckDeleteTexts(host, token + "t", "1234567890", "7000000000000000001");
    EXPECT_NE(message.find("at most 913"), std::string::npos) << message;
}

TEST(Identifiers, AreWhatTheServiceIssues) {
    EXPECT_TRUE(cli::IsServiceIdentifier("8070105920543249955"));
    EXPECT_TRUE(cli::IsServiceIdentifier("a-b.c_d~e"));
    // Characters with a meaning in a URL path or a quoted string are refused, and so are an empty
    // text and anything outside ASCII.
    for (const char* bad : {"", "12/34", "12 34", "12\"", "12\\", "12\n", "id%2F", "\xc3\xa9"}) {
        EXPECT_FALSE(cli::IsServiceIdentifier(bad)) << bad;
    }
    // Tokens may hold "/", "+" and "=". An identifier with a slash is refused above.
    EXPECT_TRUE(cli::IsTokenText("ya29.a0Af-_/+="));
    for (const char* bad : {"", "two words", "line\nend", "tab\t", "\x7f", "\xc3\xa9"}) {
        EXPECT_FALSE(cli::IsTokenText(bad)) << bad;
    }
}

TEST(Secrets, LoseOnlyTheirLineEnd) {
    EXPECT_EQ(cli::WithoutLineEnd("s3cret\n"), "s3cret");
    // A carriage return goes together with the newline after it. Spaces at either end belong to
    // the secret and stay.
    EXPECT_EQ(cli::WithoutLineEnd("s3cret\r\n"), "s3cret");
    EXPECT_EQ(cli::WithoutLineEnd(" s3 cret "), " s3 cret ");
    EXPECT_EQ(cli::WithoutLineEnd("\n"), "");
}

}  // namespace
