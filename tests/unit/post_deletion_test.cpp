/*
 * Calls the delete operation against a fake platform and compares the bytes it tried to send with
 * requests written out by hand. The fake's script, record and files are shared global state, so
 * the fixture resets them before a test and the loops reset them again for each case. The tests go
 * from one plain request to the escaping of identifiers, the largest request that fits, and the
 * arguments that are refused before the platform is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "talwick_blogger_ssl.h"
#include "test_text.h"

namespace {

const std::u16string kOutput = u"reply.txt";

struct DeleteArguments {
    std::u16string accessToken = u"ya29.token";
    std::u16string blogId = u"123";
    std::u16string postId = u"456";
};

// The pointers stay valid for the whole call because the strings behind them outlive it, even when
// the caller passes a temporary.
int Delete(const DeleteArguments& a) {
    return GoogleBloggerDeleteEntrySSL(a.accessToken.c_str(), a.blogId.c_str(), a.postId.c_str(),
                                       kOutput.c_str());
}

// The request as it must go out, for identifiers already in path form.
std::string DeleteRequest(const std::string& blogSegment, const std::string& postSegment,
                          const std::string& accessToken) {
    // The segments are inserted as given, so a test has to spell out the escapes itself and does
    // not borrow them from the code under test. Of the closing LFs, the first ends the Accept
    // line, the second is the empty line that ends the head, and one more follows it.
    return "DELETE /blogger/v3/blogs/" + blogSegment + "/posts/" + postSegment +
           " HTTP/1.1\n"
           "Host: www.googleapis.com\n"
           "Authorization: Bearer " +
           accessToken +
           "\n"
           "Accept: */*\n"
           "\n"
           "\n";
}

class PostDeletion : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
    const fake::Record& record() { return fake::record(); }
    fake::Script& script() { return fake::script(); }
};

TEST_F(PostDeletion, SendsTheWholeRequestByteForByteInOneSend) {
    script().replyChunks = {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"};
    ASSERT_EQ(Delete(DeleteArguments()), TALWICK_EXCHANGE_DONE);

    // Host, Authorization and Accept, no Content-Length, three LF at the end.
    const std::string request =
        "DELETE /blogger/v3/blogs/123/posts/456 HTTP/1.1\n"
        "Host: www.googleapis.com\n"
        "Authorization: Bearer ya29.token\n"
        "Accept: */*\n"
        "\n"
        "\n";
    EXPECT_EQ(record().sent, std::vector<std::string>{request});
    EXPECT_EQ(record().sendFlags, std::vector<int>{0});
    // The file receives the reply as it came, status line and headers included, not just a body.
    EXPECT_EQ(fake::files()[kOutput], "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(record().cleanups, 1);
}

// Identifiers are narrowed to the code page and then escaped byte by byte, so é goes out as the
// single escape %E9 and not as two UTF-8 escapes. Dots are unreserved, so ".." stays as it is, and
// an empty identifier leaves an empty segment instead of being refused.
TEST_F(PostDeletion, IdentifiersAreOnePathSegmentEach) {
    struct Case {
        std::u16string blogId, postId;
        const char* requestLine;
    } cases[] = {
        {u"12/34", u"5?x#y", "DELETE /blogger/v3/blogs/12%2F34/posts/5%3Fx%23y HTTP/1.1\n"},
        {u"..", u"a b", "DELETE /blogger/v3/blogs/../posts/a%20b HTTP/1.1\n"},
        {u"1\n2", u"caf\u00e9", "DELETE /blogger/v3/blogs/1%0A2/posts/caf%E9 HTTP/1.1\n"},
        {u"", u"", "DELETE /blogger/v3/blogs//posts/ HTTP/1.1\n"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty record; otherwise requests of earlier cases would count
        // in the size check below.
        fake::Reset();
        DeleteArguments arguments;
        arguments.blogId = c.blogId;
        arguments.postId = c.postId;
        ASSERT_EQ(Delete(arguments), TALWICK_EXCHANGE_DONE) << c.requestLine;
        ASSERT_EQ(record().sent.size(), 1u);
        const std::string& sent = record().sent[0];
        EXPECT_EQ(sent.substr(0, sent.find('\n') + 1), c.requestLine);
    }
}

TEST_F(PostDeletion, RequestAtTheFullBufferGoesOut) {
    // 999 bytes: 86 of constant text, the 18-byte host, then blog id, post id
    // and token in their path and header form.
    struct Case {
        const char* name;
        DeleteArguments arguments;
        std::string request;
    } cases[] = {
        {"long token",
         {std::u16string(889, u'k'), u"123", u"456"},
         DeleteRequest("123", "456", std::string(889, 'k'))},
        {"long encoded blog id",
         {std::u16string(592, u'k'), std::u16string(100, u'/'), u"456"},
         DeleteRequest(Repeated("%2F", 100), "456", std::string(592, 'k'))},
        {"long post id",
         {u"t", u"1", std::u16string(893, u'9')},
         DeleteRequest("1", std::string(893, '9'), "t")},
    };
    for (const Case& c : cases) {
        fake::Reset();
        // Checks the hand-written case itself before the call. The three texts share 895 bytes:
        // 889 + 3 + 3, then 592 + 100 * 3 + 3, then 1 + 893 + 1.
        ASSERT_EQ(c.request.size(), 86u + 18 + 895) << c.name;
        ASSERT_EQ(Delete(c.arguments), TALWICK_EXCHANGE_DONE) << c.name;
        EXPECT_EQ(record().sent, std::vector<std::string>{c.request}) << c.name;
    }
}

TEST_F(PostDeletion, TwoIdenticalCallsSendIdenticalRequests) {
    ASSERT_EQ(Delete(DeleteArguments()), TALWICK_EXCHANGE_DONE);
    // A copy, because the record is reset before the comparison at the end.
    const std::vector<std::string> first = record().sent;
    DeleteArguments longer;
    // With 800 bytes of token against the usual 10, this request would leave a visible tail if the
    // next one did not start its text afresh.
    longer.accessToken = std::u16string(800, u'k');
    ASSERT_EQ(Delete(longer), TALWICK_EXCHANGE_DONE);
    fake::Reset();
    ASSERT_EQ(Delete(DeleteArguments()), TALWICK_EXCHANGE_DONE);
    EXPECT_EQ(record().sent, first);
}

// The token goes into a header line unescaped, so control bytes in it are refused, whereas an LF
// in an identifier becomes %0A and goes out. In the encoded post id case, 298 spaces take 894
// bytes, and the two one-byte texts bring the sum to 896.
TEST_F(PostDeletion, RefusalsStartNothingAndLeaveTheFileAlone) {
    struct Case {
        const char* name;
        DeleteArguments arguments;
    } cases[] = {
        // One byte over the 895 that host-less texts may share.
        {"token over", {std::u16string(890, u'k'), u"123", u"456"}},
        {"encoded blog id over", {std::u16string(593, u'k'), std::u16string(100, u'/'), u"456"}},
        {"post id over", {u"t", u"1", std::u16string(894, u'9')}},
        {"encoded post id over", {u"t", u"1", std::u16string(298, u' ')}},
        {"identifier far over the path buffer", {u"t", std::u16string(900, u'/'), u"1"}},
        {"token with LF", {u"tok\nX-Injected: 1", u"123", u"456"}},
        {"token with CR", {u"tok\r", u"123", u"456"}},
        {"token with control byte", {u"t\x01k", u"123", u"456"}},
        {"token with DEL", {u"t\x7fk", u"123", u"456"}},
    };
    for (const Case& c : cases) {
        fake::Reset();
        // Text placed in the file beforehand shows that a refusal neither empties nor replaces it.
        fake::files()[kOutput] = "earlier reply";
        EXPECT_EQ(Delete(c.arguments), TALWICK_ARGUMENT_REFUSED) << c.name;
        EXPECT_TRUE(record().calls.empty()) << c.name;
        EXPECT_EQ(fake::files()[kOutput], "earlier reply") << c.name;
    }
}

}  // namespace
