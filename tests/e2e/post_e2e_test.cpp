// The shipped library publishing a post over TLS to the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "talwick_blogger_ssl.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The post every test publishes, and the request it makes, byte for byte.
const char16_t kAccessToken[] = u"ya29.a0AfH6SM";
// 19 bytes. With the title's 5 and the content's 22 it makes up the variable part of the body.
const char16_t kBlogId[] = u"8070105920543249955";
const char16_t kTitle[] = u"Hello";
const char16_t kContent[] = u"<p>From the device</p>";

// Content-Length is 94 fixed bytes plus 19 + 5 + 22, together 140. Unlike the token requests, this
// count includes the newline that ends the body.
const std::string kExpectedHead =
    "POST /blogger/v3/blogs/8070105920543249955/posts/ HTTP/1.1\n"
    "Host: www.googleapis.com\n"
    "Authorization: AuthSub token=ya29.a0AfH6SM\n"
    "Content-Type: application/json\n"
    "Content-Length: 140\n"
    "\n";
const std::string kExpectedBody =
    "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"8070105920543249955\"   },  "
    "\"title\": \"Hello\",   \"content\": \"<p>From the device</p>\"  } \n";

const std::string kReplyBody = "{\n \"kind\": \"blogger#post\",\n \"id\": \"4412\"\n}\n";
// Must follow kReplyBody, whose size it reads while the file's constants are being initialized.
const std::string kReplyHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
    std::to_string(kReplyBody.size()) + "\r\n\r\n";
const std::string kReply = kReplyHead + kReplyBody;

constexpr auto kPrompt = milliseconds(5000);  // far below the 30 s time-out

// Sets only the pieces, so opening, pause and ending keep the defaults of ReplyScript.
ReplyScript OnePiece(const std::string& reply) {
    ReplyScript script;
    script.pieces = {reply};
    return script;
}

class PublishEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ApiHostIsOnLoopback()) << "run through run_in_namespace.sh";
        // Guards the expected body against a slip in the literal, and so the 140 written in the
        // head.
        ASSERT_EQ(kExpectedBody.size(), 94u + 19 + 5 + 22);
    }

    int Publish() {
        // Times the library call alone, without the server's start or the reading of the file.
        auto start = Clock::now();
        int result = GoogleBloggerPostSSL(kAccessToken, kBlogId, kTitle, kContent, file.path());
        elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        return result;
    }

    // The one connection the server had.
    static Capture OnlyConnection(TlsTestServer& server) {
        // The fatal ASSERT macros need a function returning void. This one goes on after a failure
        // and hands back an empty Capture, so that nothing indexes an empty vector.
        EXPECT_TRUE(server.WaitForConnections(1, kPrompt));
        std::vector<Capture> captures = server.Captures();
        EXPECT_EQ(captures.size(), 1u);
        return captures.empty() ? Capture() : captures[0];
    }

    ResponseFile file;
    milliseconds elapsed{0};
};

TEST_F(PublishEndToEnd, SendsTheRequestByteForByteAndStoresTheReply) {
    TlsTestServer server(TestIdentities().apiHost, OnePiece(kReply));
    // Longer than the reply, so a file that was not truncated would keep some of these bytes at
    // its end.
    file.Write(std::string(8000, 'o'));  // an earlier, longer reply
    ASSERT_EQ(Publish(), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(file.Read(), kReply);

    Capture capture = OnlyConnection(server);
    EXPECT_TRUE(capture.handshakeCompleted);
    EXPECT_EQ(capture.serverName, "www.googleapis.com");
    EXPECT_EQ(capture.Received(), kExpectedHead + kExpectedBody);
    // The request's line ends are bare newlines, in the head as well as the body.
    EXPECT_EQ(capture.Received().find('\r'), std::string::npos);
    // The head arrives whole before the body, in writes of their own.
    EXPECT_EQ(capture.reads, (std::vector<std::string>{kExpectedHead, kExpectedBody}));
}

// What the server does and what must come of it. `requestArrives` is false only where the server
// closes before reading.
struct ReplyCase {
    const char* name;
    ReplyScript script;
    std::string expectedFile;
    bool requestArrives;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// Built in a function because several scripts need changes after construction. No case touches the
// test identities, which do not exist yet when googletest asks for the list.
std::vector<ReplyCase> ReplyCases() {
    const std::string longBody(6000, 'x');
    const std::string longReply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(longBody.size()) + "\r\n\r\n" +
        longBody;
    std::vector<ReplyCase> cases;
    {
        ReplyCase c{"SplitWithPause", {}, kReply, true};
        // Head, the first 10 bytes of the body, then the rest. The library must go on reading
        // after a short read until the announced length is there.
        c.script.pieces = {kReplyHead, kReplyBody.substr(0, 10), kReplyBody.substr(10)};
        c.script.pause = milliseconds(200);
        cases.push_back(c);
    }
    // The head takes 41 bytes, so the reply is 6041 bytes long. The file keeps the first 5000: the
    // head and 4959 of the x's.
    cases.push_back(
        {"OverFiveThousandBytes", OnePiece(longReply), longReply.substr(0, 5000), true});
    {
        ReplyCase c{"KeptOpenAfterReplying", OnePiece(kReply), kReply, true};
        // With no close to wait for, the call must stop at Content-Length. Otherwise it would miss
        // the limit on the elapsed time.
        c.script.ending = ReplyScript::Ending::kKeepOpen;
        cases.push_back(c);
    }
    // A default script has no pieces: the request is read, no reply follows, and the file ends up
    // empty.
    cases.push_back({"ClosedWithoutReply", ReplyScript(), "", true});
    {
        ReplyCase c{"ClosedAtOnce", ReplyScript(), "", false};
        // The connection still counts as one for OnlyConnection, but no request byte is received
        // on it.
        c.script.opening = ReplyScript::Opening::kCloseAtOnce;
        cases.push_back(c);
    }
    return cases;
}

// Adds the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class Replies : public PublishEndToEnd, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, LandInTheFileAsTheFirstFiveThousandBytesThatArrived) {
    TlsTestServer server(TestIdentities().apiHost, GetParam().script);
    file.Write("earlier reply");
    // The call reports the same result for a full, a cut and a missing reply. What differs is the
    // file.
    ASSERT_EQ(Publish(), TALWICK_EXCHANGE_DONE);
    EXPECT_LT(elapsed, kPrompt);
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.Read(), GetParam().expectedFile);
    Capture capture = OnlyConnection(server);
    EXPECT_EQ(capture.Received(), GetParam().requestArrives ? kExpectedHead + kExpectedBody : "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Replies, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                             return info.param.name;
                         });

// `identity` is a pointer to member because the cases are built before SetUp has made the
// identities. The test applies it once they exist.
struct CertificateCase {
    const char* name;
    ServerIdentity Identities::*identity;
    bool accepted;
};

void PrintTo(const CertificateCase& c, std::ostream* out) {
    *out << c.name;
}

class Certificates : public PublishEndToEnd,
                     public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(Certificates, AreCheckedBeforeAnyRequestByteGoesOut) {
    // The member access and the call bind tighter than ".*", so this selects the field named by
    // GetParam().identity.
    TlsTestServer server(TestIdentities().*GetParam().identity, OnePiece(kReply));
    file.Write("earlier reply");
    ASSERT_EQ(Publish(), TALWICK_EXCHANGE_DONE);
    Capture capture = OnlyConnection(server);
    EXPECT_TRUE(file.Exists());
    if (GetParam().accepted) {
        EXPECT_EQ(file.Read(), kReply);
        EXPECT_EQ(capture.Received(), kExpectedHead + kExpectedBody);
    } else {
        // The earlier reply is gone, so the file is emptied even when the handshake fails.
        EXPECT_EQ(file.Read(), "");
        // The client breaks off the handshake, so the server never sees it completed and the token
        // is not sent.
        EXPECT_FALSE(capture.handshakeCompleted);
        EXPECT_EQ(capture.Received(), "");
    }
}

// Each refused certificate has a single flaw: the name, the dates or the issuer. A case that
// passes wrongly therefore points to the one check that failed.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Certificates,
    ::testing::Values(CertificateCase{"ApiHost", &Identities::apiHost, true},
                      CertificateCase{"WildcardForTheDomain", &Identities::wildcard, true},
                      CertificateCase{"ThroughAnIntermediate", &Identities::viaIntermediate, true},
                      CertificateCase{"AnotherHost", &Identities::otherHost, false},
                      CertificateCase{"Expired", &Identities::expired, false},
                      CertificateCase{"UntrustedRoot", &Identities::untrustedRoot, false}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return info.param.name; });

// No TlsTestServer is created here, so nothing answers on loopback. The call must give up promptly
// and still empty the file.
TEST_F(PublishEndToEnd, NoListenerLeavesAnEmptyFile) {
    file.Write("earlier reply");
    EXPECT_EQ(Publish(), TALWICK_EXCHANGE_DONE);
    EXPECT_LT(elapsed, kPrompt);
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.Read(), "");
}

// Compares descriptors and heap before and after 1000 calls. The 100 calls ahead of them let
// one-time work, such as loading the trusted roots on the first handshake, happen before the
// baseline is taken.
TEST_F(PublishEndToEnd, AThousandCallsLeaveNoDescriptorOpenAndNoMemoryBehind) {
    constexpr int kWarmUpCalls = 100;
    constexpr int kCalls = 1000;
    TlsTestServer server(TestIdentities().apiHost, OnePiece(kReply));
    int done = 0;
    int whole = 0;
    auto publishAndCount = [&] {
        // Counts successes rather than checking each call, so a broken library gives one failure
        // per counter and not a thousand.
        done += Publish() == TALWICK_EXCHANGE_DONE ? 1 : 0;
        whole += file.Read() == kReply ? 1 : 0;
    };
    for (int i = 0; i < kWarmUpCalls; ++i) publishAndCount();
    ASSERT_TRUE(server.WaitForConnections(kWarmUpCalls, kPrompt));
    // Drops the warm-up's captures, so that they neither weigh on the baseline nor count among the
    // 1000 expected later.
    server.TakeCaptures();
    const int descriptorsBefore = OpenDescriptorCount();
    const std::size_t bytesBefore = AllocatedBytes();

    for (int i = 0; i < kCalls; ++i) publishAndCount();
    // The server's count runs on through TakeCaptures, so 1100 connections are awaited while only
    // the last 1000 captures remain.
    ASSERT_TRUE(server.WaitForConnections(kWarmUpCalls + kCalls, kPrompt));
    EXPECT_EQ(server.TakeCaptures().size(), static_cast<std::size_t>(kCalls));

    EXPECT_EQ(done, kWarmUpCalls + kCalls);
    EXPECT_EQ(whole, kWarmUpCalls + kCalls);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    // Read after the captures have been taken out, so the recorded requests do not look like
    // growth.
    const std::size_t bytesAfter = AllocatedBytes();
    // Only growth matters, and a smaller heap passes. Under AddressSanitizer the 4096 bytes allow
    // about 4 per call: losing 5 in each would add 5000 and fail.
    EXPECT_LT(bytesAfter, bytesBefore + AllocatedBytesTolerance())
        << "heap grew by " << (bytesAfter - bytesBefore) << " bytes";
}

}  // namespace
}  // namespace e2e
