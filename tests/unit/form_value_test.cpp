/*
 * Checks the percent-encoder for form values: which bytes it escapes, how long a result may get
 * and who owns the result. EncodeFormValue returns a pointer into one buffer that the next call
 * overwrites, or null when the result would be too long, so most checks go through Encoded, which
 * copies the text at once.
 */
#include "form_value.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::string Encoded(const std::string& value) {
    const char* encoded = EncodeFormValue(value.c_str());
    return encoded == nullptr ? "<refused>" : encoded;
}

TEST(FormValue, EscapesExactlyTheSeventeenCharactersInUpperCase) {
    const std::map<unsigned char, std::string> escaped = {
        {' ', "%20"}, {'!', "%21"}, {'$', "%24"}, {'%', "%25"}, {'&', "%26"}, {'\'', "%27"},
        {'(', "%28"}, {')', "%29"}, {'*', "%2A"}, {'+', "%2B"}, {',', "%2C"}, {'/', "%2F"},
        {':', "%3A"}, {';', "%3B"}, {'=', "%3D"}, {'?', "%3F"}, {'@', "%40"}};
    // A key listed twice would be dropped silently by the map, and this count would then fall
    // short.
    ASSERT_EQ(escaped.size(), 17u);
    // Every other byte, control bytes and bytes of 0x80 and above included,
    // comes out as it went in.
    for (int byte = 1; byte <= 0xFF; ++byte) {
        const std::string value(1, static_cast<char>(byte));
        // The unsigned key keeps bytes from 0x80 up from turning negative where char is signed.
        auto entry = escaped.find(static_cast<unsigned char>(byte));
        EXPECT_EQ(Encoded(value), entry == escaped.end() ? value : entry->second)
            << "byte " << byte;
    }
}

TEST(FormValue, EncodesWholeValues) {
    struct Case {
        const char* value;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"urn:ietf:wg:oauth:2.0:oob", "urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"},
        {"authorization_code", "authorization_code"},
        {"refresh_token", "refresh_token"},
        {"a b+c", "a%20b%2Bc"},
        {"100%", "100%25"},
        {"%2F", "%252F"},  // an already escaped text is escaped again
        {"#[]~-._\"<>", "#[]~-._\"<>"},
        {"caf\xE9 \x80\xFF", "caf\xE9%20\x80\xFF"},
        {"a\tb\nc\r\x01\x7F", "a\tb\nc\r\x01\x7F"},
        {"x=1&y=2", "x%3D1%26y%3D2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Encoded(c.value), c.encoded) << c.value;
}

// The limit applies to the encoded length: 166 slashes give 166 * 3 = 498 characters, so one more
// letter fits and two don't. An escape is never cut, so 498 letters and a space, 501 in all, are
// refused.
TEST(FormValue, RefusesAResultOverFourHundredNinetyNineCharacters) {
    struct Case {
        std::string value;
        bool fits;
    } cases[] = {
        {std::string(499, 'a'), true},         {std::string(500, 'a'), false},
        {std::string(166, '/') + "a", true},    // 498 + 1
        {std::string(166, '/') + "ab", false},  // 498 + 2
        {std::string(167, '/'), false},         // 501
        {std::string(498, 'a') + " ", false},   // the escape does not fit whole
    };
    for (const Case& c : cases) {
        const char* encoded = EncodeFormValue(c.value.c_str());
        EXPECT_EQ(encoded != nullptr, c.fits) << c.value.size() << " bytes";
        if (encoded != nullptr) {
            EXPECT_EQ(std::string(encoded).size(), 499u);
        }
    }
    // A refusal leaves nothing behind for the next value.
    EXPECT_EQ(Encoded("a/b"), "a%2Fb");
}

// A caller must use or copy a result before encoding the next value. The second text is far
// shorter than the first, so a missing terminator would show as leftover x characters.
TEST(FormValue, EachResultReplacesTheLastInTheOneBuffer) {
    const char* first = EncodeFormValue(std::string(400, 'x').c_str());
    ASSERT_NE(first, nullptr);
    const char* second = EncodeFormValue("y z");
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::string(second), "y%20z");
}

}  // namespace
