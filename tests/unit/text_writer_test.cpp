/*
 * Exercises the bounded text writer, the formatter and the path escaping on small stack buffers
 * whose sizes put the limits within reach. Text is started on a buffer, appended to, and then read
 * back as a C string, so the terminator has to be in place after each step, even after an
 * overflow.
 */
#include "text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "path_segment.h"

namespace {

TEST(TextWriter, RefusesWhatDoesNotFitAndKeepsItsTerminator) {
    char buffer[8];
    TextWriter writer = StartText(buffer, sizeof buffer);
    AppendText(&writer, "1234567");  // seven bytes and the NUL: full
    EXPECT_TRUE(TextFits(writer));
    // The refused byte must not take the place of the NUL, and the overflow is remembered in the
    // writer.
    AppendByte(&writer, 'x');
    EXPECT_FALSE(TextFits(writer));
    AppendText(&writer, "");  // nothing more is written once it overflowed
    EXPECT_EQ(std::string(buffer), "1234567");
}

TEST(TextWriter, WritesDecimalsWithoutLeadingZeros) {
    char buffer[32];
    // Zero still needs its one digit, and the zeros inside 1000 must survive. The last value is
    // the largest 64-bit number, with 20 digits.
    for (auto [value, text] : {std::pair<std::size_t, const char*>{0, "0"},
                               {7, "7"},
                               {94, "94"},
                               {1000, "1000"},
                               {18446744073709551615u, "18446744073709551615"}}) {
        TextWriter writer = StartText(buffer, sizeof buffer);
        AppendDecimal(&writer, value);
        EXPECT_EQ(std::string(buffer), text);
    }
}

TEST(TextWriter, FormatReportsWhatDoesNotFit) {
    char buffer[6];
    // "acdeb" and its NUL take the six bytes exactly; one more letter would need seven.
    EXPECT_TRUE(FormatText(buffer, sizeof buffer, "a%sb", "cde"));
    EXPECT_EQ(std::string(buffer), "acdeb");
    EXPECT_FALSE(FormatText(buffer, sizeof buffer, "a%sb", "cdef"));
}

// The input is raw text, so a "%" in it is escaped again: "%2F" becomes "%252F". Bytes from 80 up
// must be treated as unsigned to give two hex digits.
TEST(PathSegment, KeepsUnreservedAndEscapesEverythingElse) {
    struct Case {
        const char* text;
        const char* segment;
    } cases[] = {
        {"7012345678901234567", "7012345678901234567"},
        {"aZ09-._~", "aZ09-._~"},
        {"12/34", "12%2F34"},
        {"a b?c#d", "a%20b%3Fc%23d"},
        {"..", ".."},
        {"%2F", "%252F"},
        {"\r\n", "%0D%0A"},
        {"\x80\xff", "%80%FF"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        TextWriter writer = StartText(buffer, sizeof buffer);
        AppendPathSegment(&writer, c.text);
        EXPECT_EQ(std::string(buffer), c.segment) << c.text;
    }
}

}  // namespace
