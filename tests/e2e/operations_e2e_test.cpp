// The shipped library deleting a post, exchanging an authorization code and
// refreshing a token over TLS to the test server: each request whole in one
// write, byte for byte, and the reply in the response file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "talwick_blogger_ssl.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Also tells a call that ended on the complete reply from one that waited for its time-out.
constexpr auto kPrompt = milliseconds(5000);  // far below the 30 s time-out

const char16_t kAccessToken[] = u"ya29.a0AfH6SM";
const char16_t kBlogId[] = u"8070105920543249955";
const char16_t kPostId[] = u"4412";
// The slash is sent as "%2F", so these 10 characters take 12 bytes in the body.
const char16_t kAuthorizationCode[] = u"4/0AX4XfWh";
// Two slashes become "%2F" each, which turns 12 characters into 16. The hyphen and the underscore
// go out unchanged.
const char16_t kRefreshToken[] = u"1//0gLr-Ab_c";
const char16_t kClientSecret[] = u"GOCSPX-s3cr3t";
const char16_t kClientId[] = u"1234567890-abc.apps.googleusercontent.com";

// The lines end in a bare newline, without a carriage return, and the comparison below is exact.
const std::string kDeleteRequest =
    "DELETE /blogger/v3/blogs/8070105920543249955/posts/4412 HTTP/1.1\n"
    "Host: www.googleapis.com\n"
    "Authorization: Bearer ya29.a0AfH6SM\n"
    "Accept: */*\n"
    "\n"
    "\n";

// 110 bytes of names, redirect and grant type, plus "4%2F0AX4XfWh", the
// secret and the client id: 110 + 12 + 13 + 41.
const std::string kExchangeBody =
    "code=4%2F0AX4XfWh&client_secret=GOCSPX-s3cr3t"
    "&client_id=1234567890-abc.apps.googleusercontent.com"
    "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code";
// Content-Length counts the 176 bytes of the body but not the newline after it. The body must be
// defined above this string, because constants within a file are initialized in order.
const std::string kExchangeRequest =
    "POST /oauth2/v3/token HTTP/1.1\n"
    "Host: www.googleapis.com\n"
    "Content-type: application/x-www-form-urlencoded\n"
    "Accept: */*\n"
    "Content-Length: 176\n"
    "\n" +
    kExchangeBody + "\n";

// 65 bytes of names and grant type, plus the client id, the secret and
// "1%2F%2F0gLr-Ab_c": 65 + 41 + 13 + 16.
const std::string kRefreshBody =
    "client_id=1234567890-abc.apps.googleusercontent.com&client_secret=GOCSPX-s3cr3t"
    "&refresh_token=1%2F%2F0gLr-Ab_c&grant_type=refresh_token";
// 135 is the body alone here too, without the closing newline.
const std::string kRefreshRequest =
    "POST /oauth2/v3/token HTTP/1.1\n"
    "Host: www.googleapis.com\n"
    "Content-type: application/x-www-form-urlencoded\n"
    "Accept: */*\n"
    "Content-Length: 135\n"
    "\n" +
    kRefreshBody + "\n";

// Content-Length is taken from the body itself. It is what lets the client see that the reply is
// complete while the connection stays open.
std::string JsonReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `call` hides the different parameters of the three operations, so one test body can drive them
// all with just the output path.
struct OperationCase {
    const char* name;
    std::function<int(const char16_t* outputPath)> call;
    std::string request;
    std::string reply;
};

// Googletest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const OperationCase& c, std::ostream* out) {
    *out << c.name;
}

// Googletest builds these before the environment's SetUp has run, so a case must not call
// TestIdentities(). The tests do that themselves.
std::vector<OperationCase> OperationCases() {
    return {
        {"Delete",
         [](const char16_t* path) {
             return GoogleBloggerDeleteEntrySSL(kAccessToken, kBlogId, kPostId, path);
         },
         kDeleteRequest, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"},
        {"ExchangeCode",
         [](const char16_t* path) {
             return GBLOGGERTokenSSL(kAuthorizationCode, kClientSecret, kClientId, path);
         },
         kExchangeRequest,
         JsonReply("{\n  \"access_token\": \"ya29.new\",\n  \"expires_in\": 3599,\n"
                   "  \"refresh_token\": \"1//0gLr-Ab_c\",\n  \"token_type\": \"Bearer\"\n}")},
        {"RefreshToken",
         [](const char16_t* path) {
             return GoogleBloggerTokenRefreshSSL(kRefreshToken, kClientSecret, kClientId, path);
         },
         kRefreshRequest,
         JsonReply("{\n  \"access_token\": \"ya29.fresh\",\n  \"expires_in\": 3599,\n"
                   "  \"token_type\": \"Bearer\"\n}")},
    };
}

class Operations : public ::testing::TestWithParam<OperationCase> {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no request leaves when the
        // host's name leads elsewhere.
        ASSERT_TRUE(ApiHostIsOnLoopback()) << "run through run_in_namespace.sh";
        // Checks the expected texts themselves: a slip in a literal shows up here as a wrong
        // length, not as a fault of the library.
        ASSERT_EQ(kExchangeBody.size(), 110u + 12 + 13 + 41);
        ASSERT_EQ(kRefreshBody.size(), 65u + 41 + 13 + 16);
    }
    // A new fixture is made for each test, and with it a new directory.
    ResponseFile file;
};

TEST_P(Operations, SendTheRequestWholeByteForByteAndStoreTheReply) {
    // As the service does, the server keeps the connection open after
    // replying: the call must end on the complete reply.
    ReplyScript script;
    script.pieces = {GetParam().reply};
    script.ending = ReplyScript::Ending::kKeepOpen;
    // The server exists before the call is made.
    TlsTestServer server(TestIdentities().apiHost, script);
    // If the library wrote over the file without truncating it, some of the 8000 bytes would
    // remain behind the reply and the comparison would fail.
    file.Write(std::string(8000, 'o'));  // an earlier, longer reply

    auto start = Clock::now();
    ASSERT_EQ(GetParam().call(file.path()), TALWICK_EXCHANGE_DONE);
    EXPECT_LT(Clock::now() - start, kPrompt);
    EXPECT_EQ(file.Read(), GetParam().reply);

    // The call can return before the server has recorded the connection, so wait before taking the
    // captures.
    ASSERT_TRUE(server.WaitForConnections(1, kPrompt));
    std::vector<Capture> captures = server.Captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(captures[0].handshakeCompleted);
    EXPECT_EQ(captures[0].serverName, "www.googleapis.com");
    // A single element shows that the request arrived in one read. Comparing the joined bytes
    // would not reveal a split.
    EXPECT_EQ(captures[0].reads, std::vector<std::string>{GetParam().request});
}

TEST_P(Operations, RefusedCertificateSendsNothingAndLeavesAnEmptyFile) {
    ReplyScript script;
    script.pieces = {GetParam().reply};
    TlsTestServer server(TestIdentities().otherHost, script);
    file.Write("earlier reply");
    // The result is the same as for a stored reply. The refusal shows only in the empty file.
    ASSERT_EQ(GetParam().call(file.path()), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(file.Read(), "");
    ASSERT_TRUE(server.WaitForConnections(1, kPrompt));
    // Nothing was received, so the access token, code or secret in the request never left the
    // client.
    EXPECT_EQ(server.Captures()[0].Received(), "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Operations, ::testing::ValuesIn(OperationCases()),
                         [](const ::testing::TestParamInfo<OperationCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
