// Soak: many calls of the shipped library, mixed over the four operations,
// against a local TLS server that now answers well and now fails (silent,
// reset in the middle of the reply, handshake refused, the reply in many
// small pieces). Every call must return in time with a result of 999 and a
// response file that holds the whole reply when the server sent it all, a
// prefix of it when the server broke off, and nothing when no reply came;
// open descriptors and live heap memory must stay where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "talwick_blogger_ssl.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{TALWICK_SOAK_TIMEOUT_MS};

const std::string kReplyWithLength =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
    "Content-Length: 90\r\n\r\n"
    "{\n  \"access_token\": \"ya29.a0AfB_byC-soak\",\n  \"expires_in\": 3599,\n"
    "  \"token_type\": \"Bearer\"\n}\n";
const std::string kChunkedReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
    "Transfer-Encoding: chunked\r\n\r\n"
    "18\r\n{\"kind\": \"blogger#post\",\r\n"
    "13\r\n \"id\": \"770627347\"}\r\n"
    "0\r\n\r\n";

enum class Expect { kWholeReply, kPrefixOfReply, kEmptyFile };

struct Behaviour {
    const char* name;
    int weight;  // how often it comes up, against the others
    Expect expect;
    bool otherHostCertificate;
    ReplyScript::Opening opening;
    ReplyScript::Ending ending;
    bool manyPieces;   // 1 to 7 bytes per TLS record
    bool halfOfReply;  // only the first half is sent
};

const Behaviour kBehaviours[] = {
    {"whole reply, connection kept open", 40, Expect::kWholeReply, false,
     ReplyScript::Opening::kHandshake, ReplyScript::Ending::kKeepOpen, false, false},
    {"whole reply, then close", 15, Expect::kWholeReply, false, ReplyScript::Opening::kHandshake,
     ReplyScript::Ending::kClose, false, false},
    {"reply in many pieces", 15, Expect::kWholeReply, false, ReplyScript::Opening::kHandshake,
     ReplyScript::Ending::kKeepOpen, true, false},
    {"reset in the middle of the reply", 10, Expect::kPrefixOfReply, false,
     ReplyScript::Opening::kHandshake, ReplyScript::Ending::kReset, false, true},
    {"closed before the handshake", 8, Expect::kEmptyFile, false,
     ReplyScript::Opening::kCloseAtOnce, ReplyScript::Ending::kClose, false, false},
    {"certificate for another host", 8, Expect::kEmptyFile, true, ReplyScript::Opening::kHandshake,
     ReplyScript::Ending::kKeepOpen, false, false},
    {"silent server", 1, Expect::kEmptyFile, false, ReplyScript::Opening::kStaySilent,
     ReplyScript::Ending::kKeepOpen, false, false},
};

ReplyScript ScriptFor(const Behaviour& behaviour, const std::string& reply) {
    ReplyScript script;
    script.opening = behaviour.opening;
    script.ending = behaviour.ending;
    std::string sent = behaviour.halfOfReply ? reply.substr(0, reply.size() / 2) : reply;
    if (behaviour.manyPieces) {
        std::size_t size = 1;
        for (std::size_t at = 0; at < sent.size(); at += size, size = size % 7 + 1) {
            script.pieces.push_back(sent.substr(at, size));
        }
    } else {
        script.pieces.push_back(sent);
    }
    return script;
}

int CallOperation(int operation, const char16_t* path) {
    switch (operation) {
        case 0:
            return GBLOGGERTokenSSL(u"4/0AX4XfWh-soak", u"GOCSPX-secret",
                                    u"123-abc.apps.googleusercontent.com", path);
        case 1:
            return GoogleBloggerTokenRefreshSSL(u"1//0g-refresh", u"GOCSPX-secret",
                                                u"123-abc.apps.googleusercontent.com", path);
        case 2:
            return GoogleBloggerPostSSL(u"ya29.a0-token", u"8070105920543249955", u"Soak",
                                        u"<p>One of many posts</p>", path);
        default:
            return GoogleBloggerDeleteEntrySSL(u"ya29.a0-token", u"8070105920543249955",
                                               u"7706273476706534553", path);
    }
}

int SoakCalls() {
    const char* calls = std::getenv("TALWICK_SOAK_CALLS");
    return calls != nullptr ? std::atoi(calls) : 10000;
}

class Soak : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ApiHostIsOnLoopback()) << "run through run_in_namespace.sh";
    }

    // Runs `count` calls in runs of one behaviour each (a server per run).
    void RunCalls(int count) {
        std::discrete_distribution<int> pick(std::begin(weights_), std::end(weights_));
        std::uniform_int_distribution<int> runLength(1, 40), operation(0, 3);
        for (int done = 0; done < count;) {
            const Behaviour& behaviour = kBehaviours[pick(random_)];
            // The silent server costs a time-out per call: keep its runs short.
            int calls =
                behaviour.opening == ReplyScript::Opening::kStaySilent ? 1 : runLength(random_);
            if (calls > count - done) calls = count - done;
            const std::string& reply = (done / 7) % 2 == 0 ? kReplyWithLength : kChunkedReply;
            const Identities& identities = TestIdentities();
            TlsTestServer server(
                behaviour.otherHostCertificate ? identities.otherHost : identities.apiHost,
                ScriptFor(behaviour, reply));
            for (int i = 0; i < calls; ++i) CallOnce(behaviour, reply, operation(random_));
            done += calls;
            if (::testing::Test::HasFailure()) return;
        }
    }

    void CallOnce(const Behaviour& behaviour, const std::string& reply, int operation) {
        file_.Write("earlier reply");
        auto start = Clock::now();
        int result = CallOperation(operation, file_.path());
        auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        std::string stored = file_.Read();
        ++callsMade_;
        const std::string where = std::string(behaviour.name) + ", operation " +
                                  std::to_string(operation) + ", call " +
                                  std::to_string(callsMade_);
        // Connect with its handshake, two sends and the receives are each
        // bounded; a call never waits much beyond one of them.
        ASSERT_LT(elapsed, 3 * kTimeout + milliseconds(2000)) << where;
        ASSERT_EQ(result, TALWICK_EXCHANGE_DONE) << where;
        switch (behaviour.expect) {
            case Expect::kWholeReply:
                ASSERT_EQ(stored, reply) << where;
                // Receiving stopped when the reply was complete, not when
                // the time-out passed.
                ASSERT_LT(elapsed, kTimeout) << where;
                break;
            case Expect::kPrefixOfReply:
                ASSERT_LE(stored.size(), reply.size() / 2) << where;
                ASSERT_EQ(stored, reply.substr(0, stored.size())) << where;
                break;
            case Expect::kEmptyFile:
                ASSERT_EQ(stored, "") << where;
                break;
        }
    }

    ResponseFile file_;
    std::mt19937 random_{20261222};
    int weights_[sizeof kBehaviours / sizeof kBehaviours[0]];
    int callsMade_ = 0;

  public:
    Soak() {
        for (std::size_t i = 0; i < sizeof kBehaviours / sizeof kBehaviours[0]; ++i)
            weights_[i] = kBehaviours[i].weight;
    }
};

TEST_F(Soak, MixedCallsAndFaultsLeaveDescriptorsAndMemoryFlat) {
    const int total = SoakCalls();
    const int warmUp = total / 10;
    // The first calls load the trusted roots and fill the runtime's caches.
    RunCalls(warmUp);
    ASSERT_FALSE(HasFailure());
    const int descriptorsBefore = OpenDescriptorCount();
    const std::size_t heapBefore = AllocatedBytes();

    RunCalls(total - warmUp);
    ASSERT_FALSE(HasFailure());

    const int descriptorsAfter = OpenDescriptorCount();
    const std::size_t heapAfter = AllocatedBytes();
    std::printf("soak: %d calls; descriptors %d -> %d; live heap %zu -> %zu bytes\n", callsMade_,
                descriptorsBefore, descriptorsAfter, heapBefore, heapAfter);
    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
    // Less growth than one byte per measured call: any block kept per call
    // shows, while a cache that fills once may still grow a little.
    const std::size_t measuredCalls = static_cast<std::size_t>(total - warmUp);
    EXPECT_LT(heapAfter, heapBefore + std::max<std::size_t>(measuredCalls, 4096));
}

}  // namespace
}  // namespace e2e
