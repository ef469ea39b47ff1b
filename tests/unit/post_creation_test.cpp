/*
 * Runs GoogleBloggerPostSSL against a fake platform and checks the bytes sent, the order of
 * platform calls, the response file and the return code. A test sets fake::script() first, makes
 * the call, then reads fake::record() and fake::files(). The tests pin three stages: arguments are
 * refused before any platform call, set-up failures return their own code and leave the old
 * response file alone, and once the file is open it has been emptied. A failed lookup, a failed
 * connection or a missing reply still returns TALWICK_EXCHANGE_DONE, so callers must look at the
 * file to tell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certificate_hook.h"
#include "fake_platform.h"
#include "talwick_blogger_ssl.h"
#include "test_text.h"

namespace {

const std::u16string kOutput = u"reply.txt";

// The defaults form a request that is accepted, so a test changes just the field it is about.
// Their lengths matter too: the byte counts and limits below rely on the blog id having 3
// characters.
struct PostArguments {
    std::u16string accessToken = u"ya29.token";
    std::u16string blogId = u"123";
    std::u16string title = u"Hello";
    std::u16string content = u"<p>Hi</p>";
};

int Post(const PostArguments& a) {
    return GoogleBloggerPostSSL(a.accessToken.c_str(), a.blogId.c_str(), a.title.c_str(),
                                a.content.c_str(), kOutput.c_str());
}

class PostCreation : public ::testing::Test {
  protected:
    // The fake's script, record and files are shared between tests, so they are cleared before
    // each one. Tests that loop over cases call Reset again themselves, because SetUp runs only
    // once per test.
    void SetUp() override { fake::Reset(); }
    const fake::Record& record() { return fake::record(); }
    fake::Script& script() { return fake::script(); }
};

TEST_F(PostCreation, SendsHeadAndBodyByteForByteInTwoSends) {
    script().replyChunks = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
    ASSERT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);

    // Body: 94 fixed bytes with the closing LF, plus "123", "Hello", "<p>Hi</p>".
    const std::string body =
        "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"123\"   },  "
        "\"title\": \"Hello\",   \"content\": \"<p>Hi</p>\"  } \n";
    // 94 + 3 + 5 + 9 = 111, the number the head must announce as Content-Length. A change to the
    // fixed text of the body changes the 94 here and in the empty-text test.
    ASSERT_EQ(body.size(), 94u + 3 + 5 + 9);
    const std::string head =
        "POST /blogger/v3/blogs/123/posts/ HTTP/1.1\n"
        "Host: www.googleapis.com\n"
        "Authorization: AuthSub token=ya29.token\n"
        "Content-Type: application/json\n"
        "Content-Length: 111\n"
        "\n";
    ASSERT_EQ(record().sent.size(), 2u);
    EXPECT_EQ(record().sent[0], head);
    EXPECT_EQ(record().sent[1], body);
    EXPECT_EQ(record().sendFlags, (std::vector<int>{0, 0}));
    EXPECT_EQ(fake::files()[kOutput], "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
}

TEST_F(PostCreation, SetsUpTheSecureExchangeInOrder) {
    ASSERT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);

    // 0x0101 asks for Winsock version 1.1. The socket arguments 2, 1, 0 are the IPv4 family, a
    // stream socket and the default protocol.
    EXPECT_EQ(record().startupVersion, 0x0101);
    EXPECT_EQ(record().hostLookedUp, "www.googleapis.com");
    EXPECT_EQ(record().socketArguments, (std::vector<int>{2, 1, 0}));

    // Index 0 relies on the secure option being set before the two time-outs. Its value is
    // compared as raw bytes: 04 20 00 00 is 0x2004 as a little-endian 32-bit integer.
    ASSERT_GE(record().options.size(), 1u);
    const fake::OptionSet& secure = record().options[0];
    EXPECT_EQ(secure.level, 0xFFFF);
    EXPECT_EQ(secure.name, 0x2001);
    EXPECT_EQ(secure.value, std::string("\x04\x20\x00\x00", 4));

    ASSERT_EQ(record().ioctls.size(), 1u);
    const fake::IoctlCall& hook = record().ioctls[0];
    EXPECT_EQ(hook.code, 0x90730008u);
    EXPECT_EQ(hook.inLength, sizeof(wince::SSLVALIDATECERTHOOK));
    EXPECT_EQ(hook.hook.HookFunc, &ValidateServerCertificate);
    // The hook's argument carries the socket handle itself, cast to a pointer, and not the address
    // of a variable holding it.
    EXPECT_EQ(reinterpret_cast<wince::SOCKET>(hook.hook.pvArg), script().socketHandle);
    EXPECT_TRUE(hook.outBufferNull && hook.outLength == 0 && hook.bytesReturnedNull &&
                hook.overlappedNull && hook.completionNull);

    // Connect, its handshake and each receive are bounded by the time-out.
    std::vector<int> timeouts;
    for (const auto& option : record().options) {
        if (option.name == wince::SO_RCVTIMEO || option.name == wince::SO_SNDTIMEO) {
            timeouts.push_back(option.name);
        }
    }
    // Only the option names are collected, so this proves that both directions have a time-out but
    // says nothing about its length.
    EXPECT_EQ(timeouts.size(), 2u);

    EXPECT_EQ(record().connectLength, 16);
    // Reading the port as raw bytes gives the same check whatever the byte order of the machine:
    // 0x01 * 256 + 0xBB is 256 + 187 = 443.
    const unsigned char* address = reinterpret_cast<const unsigned char*>(&record().connectedTo);
    EXPECT_EQ(record().connectedTo.sin_family, 2);
    EXPECT_EQ(address[2], 0x01);  // 443 in network order
    EXPECT_EQ(address[3], 0xBB);
    EXPECT_EQ(record().connectedTo.sin_addr.s_addr, script().address);

    // Secure mode and the certificate hook must be in place before connect, since the handshake
    // happens there. The file is opened before connect as well, so a path that can't be opened
    // costs no network exchange. The socket is closed before the file, and WSACleanup comes last.
    const std::vector<std::string> expectedOrder = {
        "WSAStartup", "gethostbyname", "socket",      "setsockopt", "WSAIoctl",
        "setsockopt", "setsockopt",    "_wfopen",     "connect",    "send",
        "send",       "recv",          "closesocket", "fclose",     "WSACleanup"};
    EXPECT_EQ(record().calls, expectedOrder);
    EXPECT_EQ(record().fileModes, (std::vector<std::u16string>{u"w"}));
}

// One way for the set-up to fail: arrange changes the script, result is the code expected back,
// and socketClosed tells whether one closesocket call should be recorded. A lambda used for
// arrange can't capture anything, as it has to convert to a plain function pointer.
struct SetupFailure {
    const char* name;
    void (*arrange)(fake::Script&);
    int result;
    bool socketClosed;
};

void PrintTo(const SetupFailure& failure, std::ostream* out) {
    *out << failure.name;
}

// Uses WithParamInterface because PostCreation already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class SetupFailures : public PostCreation, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(SetupFailures, ReturnTheirCodeAndReleaseWhatWasOpened) {
    // The file starts with content so that the test can tell an untouched file from one opened in
    // mode "w", which empties it at once.
    fake::files()[kOutput] = "earlier reply";
    GetParam().arrange(script());

    EXPECT_EQ(Post(PostArguments()), GetParam().result);
    EXPECT_TRUE(record().sent.empty());
    EXPECT_EQ(record().closed.size(), GetParam().socketClosed ? 1u : 0u);
    // Holds for the failed start too: the fake counts successful starts only, so both sides are 0
    // there and WSACleanup must not be called.
    EXPECT_EQ(record().cleanups, record().startups);  // once per successful start
    EXPECT_TRUE(record().fileModes.empty());
    EXPECT_EQ(fake::files()[kOutput], "earlier reply");
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, SetupFailures,
    ::testing::Values(
        SetupFailure{"NetworkLibraryDoesNotStart", [](fake::Script& s) { s.startupResult = 10091; },
                     TALWICK_NO_NETWORK, false},
        SetupFailure{"SecureModeRefused", [](fake::Script& s) { s.secureResult = -1; },
                     TALWICK_NO_SECURE_SOCKET, true},
        SetupFailure{"NoSocket", [](fake::Script& s) { s.socketHandle = wince::INVALID_SOCKET; },
                     TALWICK_NO_SECURE_SOCKET, true},
        SetupFailure{"HookRefused", [](fake::Script& s) { s.hookResult = -1; },
                     TALWICK_NO_CERTIFICATE_HOOK, true}),
    [](const ::testing::TestParamInfo<SetupFailure>& info) { return info.param.name; });

TEST_F(PostCreation, NothingReceivedLeavesAnEmptiedFile) {
    // 0 is what recv returns when the peer closes in an orderly way, -1 when it fails. Both end
    // the receive loop in the same way, and both release the socket and the network library.
    for (int endOfReply : {0, -1}) {
        fake::Reset();
        fake::files()[kOutput] = "earlier reply";
        script().endOfReply = endOfReply;
        EXPECT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);
        EXPECT_EQ(fake::files()[kOutput], "");
        EXPECT_EQ(record().cleanups, 1);
        EXPECT_EQ(record().closed.size(), 1u);
    }
}

TEST_F(PostCreation, FailedConnectionSendsNothingAndLeavesAnEmptyFile) {
    // A reply is scripted although the connection fails, so an empty file proves that the receive
    // loop was skipped and not merely that nothing was waiting.
    script().connectResult = -1;
    script().replyChunks = {"HTTP/1.1 200 OK\r\n\r\n"};
    EXPECT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);
    EXPECT_TRUE(record().sent.empty());
    EXPECT_TRUE(record().receiveSizes.empty());
    EXPECT_EQ(fake::files().count(kOutput), 1u);
    EXPECT_EQ(fake::files()[kOutput], "");
    EXPECT_EQ(record().closed.size(), 1u);
    EXPECT_EQ(record().cleanups, 1);
}

TEST_F(PostCreation, UnresolvedHostSendsNothingAndLeavesAnEmptyFile) {
    fake::files()[kOutput] = "earlier reply";
    script().hostResolves = false;
    EXPECT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);
    // No socket exists yet when the lookup fails, so there is no closesocket in the list. The file
    // is still opened and closed, which removes the earlier reply.
    const std::vector<std::string> expected = {"WSAStartup", "gethostbyname", "_wfopen", "fclose",
                                               "WSACleanup"};
    EXPECT_EQ(record().calls, expected);
    EXPECT_EQ(fake::files()[kOutput], "");
}

// The header name is split across two pieces, so the length can be found only by searching all the
// bytes gathered so far, not a single piece. The body {"id":"42"} has 6 + 5 = 11 bytes and is
// complete after the fourth receive.
TEST_F(PostCreation, ReplyInPiecesIsAssembledAndReceivingStopsWhenComplete) {
    // Head and body in separate pieces; the server then keeps the connection
    // open, so a further piece must never be asked for.
    script().replyChunks = {"HTTP/1.1 201 Created\r\nContent-Le", "ngth: 11\r\n\r\n",
                            "{\"id\":", "\"42\"}", "never read"};
    script().endOfReply = -1;
    EXPECT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(fake::files()[kOutput],
              "HTTP/1.1 201 Created\r\nContent-Length: 11\r\n\r\n{\"id\":\"42\"}");
    // A fifth receive would wait on a connection that stays open until the time-out.
    EXPECT_EQ(record().receiveSizes.size(), 4u);
}

// The head takes 41 bytes, so the whole reply has 6041 and the file keeps the first 5000, head
// included. The cut is silent: the call still reports the exchange as done.
TEST_F(PostCreation, ReplyIsCappedAtFiveThousandBytes) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n";
    const std::string reply = head + std::string(6000, 'x');
    script().replyChunks = {reply.substr(0, 3000), reply.substr(3000)};
    EXPECT_EQ(Post(PostArguments()), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(fake::files()[kOutput], reply.substr(0, 5000));
    // Each receive asks only for the room that is left: 5000 at first, then 5000 - 3000 = 2000.
    // Asking for a fixed size would overrun the limit on the second call.
    EXPECT_EQ(record().receiveSizes, (std::vector<int>{5000, 2000}));
}

TEST_F(PostCreation, ResponseFileThatCannotBeOpenedStopsBeforeSending) {
    script().fileOpens = false;
    EXPECT_EQ(Post(PostArguments()), TALWICK_NO_RESPONSE_FILE);
    EXPECT_TRUE(record().sent.empty());
    // The socket was already created by then, so it still has to be closed even though connect was
    // never reached.
    EXPECT_EQ(std::count(record().calls.begin(), record().calls.end(), "connect"), 0);
    EXPECT_EQ(record().closed.size(), 1u);
    EXPECT_EQ(record().cleanups, 1);
}

TEST_F(PostCreation, ReplyThatCannotBeWrittenIsNotReportedAsDone) {
    // A short reply sits in the file's buffer until the close, so a full disk
    // often shows only there.
    struct Case {
        const char* name;
        bool writeFails, closeFails;
    } cases[] = {{"write fails", true, false}, {"close fails", false, true}};
    // After a failed write the file must still be closed, and after a failed close it must not be
    // closed again; one fclose is right for both.
    for (const Case& c : cases) {
        fake::Reset();
        script().fileWriteFails = c.writeFails;
        script().fileCloseFails = c.closeFails;
        script().replyChunks = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
        EXPECT_EQ(Post(PostArguments()), TALWICK_NO_RESPONSE_FILE) << c.name;
        EXPECT_EQ(std::count(record().calls.begin(), record().calls.end(), "fclose"), 1) << c.name;
        EXPECT_EQ(record().cleanups, 1) << c.name;
    }
}

TEST_F(PostCreation, TwoIdenticalCallsSendIdenticalRequests) {
    PostArguments arguments;
    ASSERT_EQ(Post(arguments), TALWICK_EXCHANGE_DONE);
    // Copied, because the record goes on growing with the next call and is cleared by the Reset
    // further down.
    std::vector<std::string> first = record().sent;
    // A longer call in between must leave nothing behind in shared buffers.
    PostArguments longer;
    longer.title = std::u16string(300, u'T');
    ASSERT_EQ(Post(longer), TALWICK_EXCHANGE_DONE);
    fake::Reset();
    ASSERT_EQ(Post(arguments), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(record().sent, first);
}

// Empty texts are valid, unlike null ones. Only the blog id adds to the fixed part of the body.
TEST_F(PostCreation, EmptyTitleAndContentStillGoOut) {
    PostArguments arguments;
    arguments.title = u"";
    arguments.content = u"";
    ASSERT_EQ(Post(arguments), TALWICK_EXCHANGE_DONE);
    ASSERT_EQ(record().sent.size(), 2u);
    EXPECT_NE(record().sent[0].find("\nContent-Length: 97\n\n"), std::string::npos);  // 94 + 3
    EXPECT_EQ(record().sent[1],
              "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"123\"   },  "
              "\"title\": \"\",   \"content\": \"\"  } \n");
}

TEST_F(PostCreation, TextsGoIntoTheBodyUnchangedInTheAnsiCodePage) {
    PostArguments arguments;
    arguments.title = u"Say \"caf\u00e9\" \u20ac\u4e2d";
    arguments.content = u"a\\b";
    ASSERT_EQ(Post(arguments), TALWICK_EXCHANGE_DONE);
    EXPECT_NE(
        record().sent[1].find("\"title\": \"Say \"caf\xE9\" \x80?\",   \"content\": \"a\\b\""),
        std::string::npos);
}

// In the path a slash must become %2F, or it would split the id into two segments. This encoding
// covers more than EncodeFormValue, which leaves # alone: here # becomes %23. The body carries the
// same id without any escapes.
TEST_F(PostCreation, BlogIdIsOnePathSegmentAndRawInTheBody) {
    PostArguments arguments;
    arguments.blogId = u"12/34 ?#%";
    ASSERT_EQ(Post(arguments), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(record().sent[0].substr(0, record().sent[0].find('\n') + 1),
              "POST /blogger/v3/blogs/12%2F34%20%3F%23%25/posts/ HTTP/1.1\n");
    EXPECT_NE(record().sent[1].find("\"id\": \"12/34 ?#%\""), std::string::npos);
}

struct Refusal {
    const char* name;
    void (*arrange)(PostArguments&);
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class Refusals : public PostCreation, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, RefuseBeforeAnythingStarts) {
    fake::files()[kOutput] = "earlier reply";
    PostArguments arguments;
    GetParam().arrange(arguments);
    EXPECT_EQ(Post(arguments), TALWICK_ARGUMENT_REFUSED);
    // An empty call list proves that the checks run ahead of WSAStartup, so a refusal has nothing
    // to release.
    EXPECT_TRUE(record().calls.empty());
    EXPECT_EQ(fake::files()[kOutput], "earlier reply");
}

// Each case breaks one rule and keeps the other arguments at their defaults. The 59 slashes are
// few characters but encode to 59 * 3 = 177 bytes, over the 174 allowed. Control bytes in the
// token are refused because it goes into a header line, where a line feed would begin a new
// header.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Refusals,
    ::testing::Values(
        // Blog id, title and content share 905 bytes of the body buffer.
        Refusal{"BodyTextsOverLimit",
                [](PostArguments& a) {
                    a.blogId = u"123";
                    a.title = std::u16string(2, u't');
                    // Gives 901 characters, so the three texts add up to 3 + 2 + 901 = 906, one
                    // over the limit.
                    a.content = std::u16string(905 - 3 - 2 + 1, u'c');
                }},
        // The encoded blog id takes at most 174 bytes of the path buffer.
        Refusal{"BlogIdOverPathLimit",
                [](PostArguments& a) { a.blogId = std::u16string(175, u'1'); }},
        Refusal{"EncodedBlogIdOverPathLimit",
                [](PostArguments& a) { a.blogId = std::u16string(59, u'/'); }},  // "%2F" x 59
        Refusal{"AccessTokenOverLimit",
                [](PostArguments& a) { a.accessToken = std::u16string(139, u'k'); }},
        Refusal{"AccessTokenWithLineFeed",
                [](PostArguments& a) { a.accessToken = u"tok\nX-Injected: 1"; }},
        Refusal{"AccessTokenWithCarriageReturn",
                [](PostArguments& a) { a.accessToken = u"tok\r"; }},
        Refusal{"AccessTokenWithControlByte", [](PostArguments& a) { a.accessToken = u"t\x01k"; }},
        Refusal{"AccessTokenWithDelete", [](PostArguments& a) { a.accessToken = u"t\x7fk"; }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(PostCreation, AbsentArgumentsAreRefused) {
    const char16_t* text = u"x";
    const char16_t* output = kOutput.c_str();
    const std::vector<std::vector<const char16_t*>> cases = {{nullptr, text, text, text, output},
                                                             {text, nullptr, text, text, output},
                                                             {text, text, nullptr, text, output},
                                                             {text, text, text, nullptr, output},
                                                             {text, text, text, text, nullptr}};
    for (const auto& c : cases) {
        fake::Reset();
        EXPECT_EQ(GoogleBloggerPostSSL(c[0], c[1], c[2], c[3], c[4]), TALWICK_ARGUMENT_REFUSED);
        EXPECT_TRUE(record().calls.empty());
    }
}

// The counterpart of the refusals: the largest values that are still accepted, so a limit moved by
// one fails here or there. 58 slashes encode to 58 * 3 = 174 bytes, exactly the room in the path.
TEST_F(PostCreation, TextsAtTheirLimitsGoOut) {
    struct Case {
        const char* name;
        PostArguments arguments;
    };
    std::vector<Case> cases(4);
    cases[0].name = "body texts at 905";
    cases[0].arguments.title = std::u16string(2, u't');
    cases[0].arguments.content = std::u16string(905 - 3 - 2, u'c');
    cases[1].name = "blog id at 174";
    cases[1].arguments.blogId = std::u16string(174, u'1');
    cases[2].name = "encoded blog id at 174";
    cases[2].arguments.blogId = std::u16string(58, u'/');
    cases[3].name = "access token at 138, with a tab";
    // The tab is the one control byte shown to be allowed in a token, and it counts towards the
    // length: 1 + 137 = 138.
    cases[3].arguments.accessToken = u"\t" + std::u16string(137, u'k');
    for (const Case& c : cases) {
        fake::Reset();
        EXPECT_EQ(Post(c.arguments), TALWICK_EXCHANGE_DONE) << c.name;
        EXPECT_EQ(record().sent.size(), 2u) << c.name;
    }
}

}  // namespace
