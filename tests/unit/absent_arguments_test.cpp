// The operations that take four arguments refuse any that is absent before
// anything starts.
#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "talwick_blogger_ssl.h"

namespace {

using FourArgumentCall = int32_t (*)(const TalwickWideChar*, const TalwickWideChar*,
                                     const TalwickWideChar*, const TalwickWideChar*);

// Twelve combinations run: three operations times four absent positions. GoogleBloggerPostSSL
// takes five texts and doesn't fit this function pointer type, so its own check stands with the
// post creation tests.
TEST(AbsentArguments, AreRefusedBeforeAnythingStarts) {
    // The arguments that are present are short plain texts, which leaves the null pointer as the
    // one thing to refuse.
    const char16_t* text = u"1";
    const char16_t* output = u"reply.txt";
    const std::vector<std::vector<const char16_t*>> cases = {{nullptr, text, text, output},
                                                             {text, nullptr, text, output},
                                                             {text, text, nullptr, output},
                                                             {text, text, text, nullptr}};
    const FourArgumentCall calls[] = {GBLOGGERTokenSSL, GoogleBloggerTokenRefreshSSL,
                                      GoogleBloggerDeleteEntrySSL};
    for (FourArgumentCall call : calls) {
        for (std::size_t absent = 0; absent < cases.size(); ++absent) {
            // The fake's record outlives a call. Without this reset, platform calls left by an
            // earlier combination would fail the empty check below.
            fake::Reset();
            const auto& c = cases[absent];
            EXPECT_EQ(call(c[0], c[1], c[2], c[3]), TALWICK_ARGUMENT_REFUSED) << absent;
            EXPECT_TRUE(fake::record().calls.empty()) << absent;
        }
    }
}

}  // namespace
