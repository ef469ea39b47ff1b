// A silent server: the shipped library built with a short time-out gives up
// on it in time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_support.h"
#include "talwick_blogger_ssl.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The bounds in the test are computed from this, so it must equal the time-out that the library
// under test was built with.
constexpr milliseconds kTimeout{TALWICK_E2E_SHORT_TIMEOUT_MS};

struct SilentCase {
    const char* name;
    ReplyScript::Opening opening;
    // True when the handshake succeeds and the server can decrypt a request; false when it never
    // answers the client's first TLS message.
    bool requestArrives;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentServer : public ::testing::TestWithParam<SilentCase> {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no call is made unless the
        // API host resolves to loopback.
        ASSERT_TRUE(ApiHostIsOnLoopback()) << "run through run_in_namespace.sh";
    }
};

TEST_P(SilentServer, EndsTheCallAfterTheTimeOutWithAnEmptyFile) {
    ReplyScript script;
    script.opening = GetParam().opening;
    script.ending = ReplyScript::Ending::kKeepOpen;
    TlsTestServer server(TestIdentities().apiHost, script);
    ResponseFile file;
    // Old content makes the final empty read meaningful: it shows that the call emptied the file,
    // not that nothing was ever there.
    file.Write("earlier reply");

    auto start = Clock::now();
    EXPECT_EQ(GoogleBloggerPostSSL(u"token", u"42", u"Title", u"Content", file.path()),
              TALWICK_EXCHANGE_DONE);
    auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    // With a time-out of 1000 ms, for example, 950 ms up to just under 3000 ms would pass.
    EXPECT_GE(elapsed, kTimeout - milliseconds(50));
    EXPECT_LT(elapsed, kTimeout + milliseconds(2000));
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.Read(), "");

    // The server stores a capture after its connection has ended, so indexing Captures() without
    // this wait could read an empty vector.
    ASSERT_TRUE(server.WaitForConnections(1, milliseconds(5000)));
    std::string received = server.Captures()[0].Received();
    if (GetParam().requestArrives) {
        // Takes the first line with its LF. Without an LF, npos + 1 wraps to 0, the substring is
        // empty and the comparison fails.
        EXPECT_EQ(received.substr(0, received.find('\n') + 1),
                  "POST /blogger/v3/blogs/42/posts/ HTTP/1.1\n");
    } else {
        // Only the start of a TLS handshake, never the request in clear.
        ASSERT_FALSE(received.empty());
        // 0x16 is the TLS record type for handshake messages.
        EXPECT_EQ(received[0], '\x16');
        EXPECT_EQ(received.find("POST"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SilentServer,
    ::testing::Values(SilentCase{"AfterTheRequest", ReplyScript::Opening::kHandshake, true},
                      SilentCase{"DuringTheHandshake", ReplyScript::Opening::kStaySilent, false}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
