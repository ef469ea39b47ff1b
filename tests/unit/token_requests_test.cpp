/*
 * Runs both token operations against the fake platform and compares what they send with form
 * bodies written out by hand. A case names the operation, its arguments and the expected body; the
 * helpers make the call and wrap the body in the request text the two operations share. The fake's
 * state is global and is reset for each case. Two separate limits are probed from both sides: the
 * size of one encoded value and the size of the whole request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "talwick_blogger_ssl.h"
#include "test_text.h"

namespace {

const std::u16string kOutput = u"reply.txt";
// Its Content-Length of 2 matches the "{}", so the reply is whole by its own headers.
const char kTokenReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

// Both operations take the grant (authorization code or refresh token), the
// client secret, the client id and the response file's path.
using TokenCall = int32_t (*)(const TalwickWideChar*, const TalwickWideChar*,
                              const TalwickWideChar*, const TalwickWideChar*);

// The members follow the argument order of both operations, and the cases fill them by position:
// grant, secret, client id. The refresh form sends them in another order, so a swapped pair shows
// up in the body.
struct TokenArguments {
    std::u16string grant;
    std::u16string clientSecret = u"s3cr3t";
    std::u16string clientId = u"123-abc.apps.googleusercontent.com";
};

int Call(TokenCall call, const TokenArguments& a) {
    // The strings belong to the caller's object, which lives until the call returns, even if it is
    // a temporary.
    return call(a.grant.c_str(), a.clientSecret.c_str(), a.clientId.c_str(), kOutput.c_str());
}

// Request line and the headers before Content-Length, the same for both.
const std::string kTokenHead =
    "POST /oauth2/v3/token HTTP/1.1\n"
    "Host: www.googleapis.com\n"
    "Content-type: application/x-www-form-urlencoded\n"
    "Accept: */*\n";

// The request as it must go out around a hand-written body.
std::string TokenRequest(const std::string& body) {
    // Content-Length counts the body alone; the LF after it is sent but not counted.
    return kTokenHead + "Content-Length: " + std::to_string(body.size()) + "\n\n" + body + "\n";
}

// A call and the body it must send, written out by hand.
struct FormCase {
    const char* name;
    TokenCall call;
    TokenArguments arguments;
    // Holds the values already encoded, without the final LF, so its size is the expected
    // Content-Length.
    std::string body;
};

class TokenRequests : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
    const fake::Record& record() { return fake::record(); }
    fake::Script& script() { return fake::script(); }
};

TEST_F(TokenRequests, SendTheFormByteForByteInOneSendAndStoreTheReply) {
    struct Case {
        const char* name;
        TokenCall call;
        TokenArguments arguments;
        // Length of the encoded body, summed by hand from its parts: 110 + 9 + 6 + 34 = 159 for
        // the exchange and 65 + 34 + 6 + 12 = 117 for the refresh.
        std::size_t bodyLength;
        std::string request;
    } cases[] = {
        // 110 bytes of field names, redirect and grant type, plus "4%2F0AbCd",
        // "s3cr3t" and the client id.
        {"exchange",
         GBLOGGERTokenSSL,
         {u"4/0AbCd", u"s3cr3t", u"123-abc.apps.googleusercontent.com"},
         110 + 9 + 6 + 34,
         kTokenHead +
             "Content-Length: 159\n"
             "\n"
             "code=4%2F0AbCd&client_secret=s3cr3t&client_id=123-abc.apps.googleusercontent.com"
             "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code\n"},
        // The form's order, not the arguments': 65 bytes of field names and
        // grant type, plus the client id, "s3cr3t" and "1%2F%2F0gAbc".
        {"refresh",
         GoogleBloggerTokenRefreshSSL,
         {u"1//0gAbc", u"s3cr3t", u"123-abc.apps.googleusercontent.com"},
         65 + 34 + 6 + 12,
         kTokenHead + "Content-Length: 117\n"
                      "\n"
                      "client_id=123-abc.apps.googleusercontent.com&client_secret=s3cr3t"
                      "&refresh_token=1%2F%2F0gAbc&grant_type=refresh_token\n"},
    };
    for (const Case& c : cases) {
        fake::Reset();
        // One chunk holds the complete reply, and the file must later contain exactly these bytes,
        // headers included.
        script().replyChunks = {kTokenReply};
        ASSERT_EQ(Call(c.call, c.arguments), TALWICK_EXCHANGE_DONE) << c.name;
        // The head, the body, and the LF after it that Content-Length leaves out.
        ASSERT_EQ(c.request.size(), kTokenHead.size() + 21 + c.bodyLength + 1) << c.name;
        // A vector of one string also proves that head and body left in a single send, not in two.
        EXPECT_EQ(record().sent, std::vector<std::string>{c.request}) << c.name;
        EXPECT_EQ(record().sendFlags, std::vector<int>{0}) << c.name;
        EXPECT_EQ(fake::files()[kOutput], kTokenReply) << c.name;
        EXPECT_EQ(record().cleanups, 1) << c.name;
    }
}

// Form values are escaped by other rules than path segments: é and the euro sign go out as the raw
// bytes E9 and 80, and "#[]~" stays as it is. A space becomes %20, not "+", and a real "+" becomes
// %2B, so the two remain distinct. Empty values keep their field name and "=" in the form.
TEST_F(TokenRequests, EveryValueIsEncodedAndEmptyValuesStillGoOut) {
    const FormCase cases[] = {
        {"empty authorization code",
         GBLOGGERTokenSSL,
         {u"", u"s", u"id"},
         "code=&client_secret=s&client_id=id"
         "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code"},
        {"client id with colon and slash, secret with form characters",
         GBLOGGERTokenSSL,
         {u"c", u"a b+c&d=e", u"x:y/z.w-v"},
         "code=c&client_secret=a%20b%2Bc%26d%3De&client_id=x%3Ay%2Fz.w-v"
         "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code"},
        {"everything empty on refresh",
         GoogleBloggerTokenRefreshSSL,
         {u"", u"", u""},
         "client_id=&client_secret=&refresh_token=&grant_type=refresh_token"},
        {"bytes of the code page and unescaped signs pass through",
         GoogleBloggerTokenRefreshSSL,
         {u"1/#[]~", u"caf\u00e9\u20ac", u"100%"},
         "client_id=100%25&client_secret=caf\xE9\x80&refresh_token=1%2F#[]~"
         "&grant_type=refresh_token"},
    };
    for (const FormCase& c : cases) {
        fake::Reset();
        ASSERT_EQ(Call(c.call, c.arguments), TALWICK_EXCHANGE_DONE) << c.name;
        EXPECT_EQ(record().sent, std::vector<std::string>{TokenRequest(c.body)}) << c.name;
    }
}

// The fixed form texts take 110 bytes for the exchange and 65 for the refresh, so 110 + 499 + 252
// and 65 + 499 + 297 both give 861. A value of 499 is also the longest a single encoding may be,
// reached either as plain text or as 166 slashes of three bytes and one letter. The cases
// therefore touch both limits at once.
TEST_F(TokenRequests, RequestsAtTheFullBufferGoOut) {
    // 999 bytes: 117 of constant request text, the 18-byte host, three
    // Content-Length digits and an 861-byte body.
    const std::string encodedSlashes = Repeated("%2F", 166);
    const FormCase cases[] = {
        {"exchange, values at 499 + 252 + 0",
         GBLOGGERTokenSSL,
         {std::u16string(499, u'c'), std::u16string(252, u's'), u""},
         "code=" + std::string(499, 'c') + "&client_secret=" + std::string(252, 's') +
             "&client_id=&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"
             "&grant_type=authorization_code"},
        {"exchange, encoded code at 499",
         GBLOGGERTokenSSL,
         {std::u16string(166, u'/') + u"c", u"", std::u16string(252, u'i')},
         "code=" + encodedSlashes + "c&client_secret=&client_id=" + std::string(252, 'i') +
             "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code"},
        {"refresh, values at 499 + 297 + 0",
         GoogleBloggerTokenRefreshSSL,
         {std::u16string(499, u'r'), std::u16string(297, u's'), u""},
         "client_id=&client_secret=" + std::string(297, 's') +
             "&refresh_token=" + std::string(499, 'r') + "&grant_type=refresh_token"},
        {"refresh, encoded client id at 499",
         GoogleBloggerTokenRefreshSSL,
         {std::u16string(297, u'r'), u"", std::u16string(166, u'/') + u"i"},
         "client_id=" + encodedSlashes + "i&client_secret=&refresh_token=" + std::string(297, 'r') +
             "&grant_type=refresh_token"},
    };
    for (const FormCase& c : cases) {
        fake::Reset();
        // Guards the arithmetic of the table, so that a mistyped case fails here and not as a
        // puzzling refusal.
        ASSERT_EQ(c.body.size(), 861u) << c.name;
        ASSERT_EQ(Call(c.call, c.arguments), TALWICK_EXCHANGE_DONE) << c.name;
        ASSERT_EQ(record().sent.size(), 1u) << c.name;
        // One byte short of the 1000 that the text and its NUL fill together.
        EXPECT_EQ(record().sent[0].size(), 999u) << c.name;
        EXPECT_EQ(record().sent[0], TokenRequest(c.body)) << c.name;
    }
}

// The first two cases keep the individual values within 499 and fail on the sum alone: 110 + 499 +
// 253 = 862. The others would fit the request, since 110 + 500 is far below 861, and so they fail
// on the single value. Slashes show that the encoded length counts: 166 of them and two letters
// are 168 characters but 500 bytes.
TEST_F(TokenRequests, RefusalsStartNothingAndLeaveTheFileAlone) {
    struct Case {
        const char* name;
        TokenCall call;
        TokenArguments arguments;
    } cases[] = {
        // One byte over the request buffer.
        {"exchange, values at 499 + 253 + 0",
         GBLOGGERTokenSSL,
         {std::u16string(499, u'c'), std::u16string(253, u's'), u""}},
        {"refresh, values at 499 + 298 + 0",
         GoogleBloggerTokenRefreshSSL,
         {std::u16string(499, u'r'), std::u16string(298, u's'), u""}},
        // One character over the encoding buffer, as text or once encoded.
        {"exchange, code of 500", GBLOGGERTokenSSL, {std::u16string(500, u'c'), u"", u""}},
        {"exchange, secret encoded to 500",
         GBLOGGERTokenSSL,
         {u"", std::u16string(166, u'/') + u"ss", u""}},
        {"exchange, client id encoded to 501",
         GBLOGGERTokenSSL,
         {u"", u"", std::u16string(167, u':')}},
        {"refresh, token of 500",
         GoogleBloggerTokenRefreshSSL,
         {std::u16string(500, u'r'), u"", u""}},
        {"refresh, secret of 500",
         GoogleBloggerTokenRefreshSSL,
         {u"", std::u16string(500, u's'), u""}},
        {"refresh, client id encoded to 500",
         GoogleBloggerTokenRefreshSSL,
         {u"", u"", std::u16string(166, u' ') + u"ii"}},
    };
    for (const Case& c : cases) {
        fake::Reset();
        // Puts known text in the file, since a missing file could not show whether a refused call
        // had emptied it.
        fake::files()[kOutput] = "earlier reply";
        EXPECT_EQ(Call(c.call, c.arguments), TALWICK_ARGUMENT_REFUSED) << c.name;
        EXPECT_TRUE(record().calls.empty()) << c.name;
        EXPECT_EQ(fake::files()[kOutput], "earlier reply") << c.name;
    }
}

TEST_F(TokenRequests, TwoIdenticalCallsSendIdenticalRequests) {
    const TokenArguments arguments = {u"4/code", u"secret", u"id"};
    // 400 slashes would need 1200 bytes once encoded, well over the 499 a value may take.
    const TokenArguments longer = {std::u16string(400, u'/'), std::u16string(300, u'x'), u"id"};
    for (TokenCall call : {GBLOGGERTokenSSL, GoogleBloggerTokenRefreshSSL}) {
        fake::Reset();
        ASSERT_EQ(Call(call, arguments), TALWICK_EXCHANGE_DONE);
        // Copied, because the calls below add to the record and the reset then clears it.
        const std::vector<std::string> first = record().sent;
        // A refused call in between, whose encoding overflowed, and one that
        // filled more of the shared buffers, leave nothing behind.
        EXPECT_EQ(Call(call, longer), TALWICK_ARGUMENT_REFUSED);
        // 450 + 250 bytes of values give a body of 810 for the exchange and 765 for the refresh,
        // so it fits either way and is far longer than the request compared at the end.
        ASSERT_EQ(Call(call, {std::u16string(450, u'c'), std::u16string(250, u's'), u""}),
                  TALWICK_EXCHANGE_DONE);
        fake::Reset();
        ASSERT_EQ(Call(call, arguments), TALWICK_EXCHANGE_DONE);
        EXPECT_EQ(record().sent, first);
    }
}

}  // namespace
