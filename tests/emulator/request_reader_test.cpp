// The emulator's request framing: bare LF and CR LF heads, bodies by
// Content-Length, several requests on one connection.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http_request.h"

namespace {

using emulator::Request;
using emulator::RequestReader;

TEST(RequestReader, ReadsABareLfRequestWhoseBodyArrivesInASecondPiece) {
    RequestReader reader;
    Request request;
    int errorStatus = 0;
    std::string error;
    reader.Feed(
        "POST /blogger/v3/blogs/1/posts/ HTTP/1.1\nHost: www.googleapis.com\n"
        "Authorization: AuthSub token=abc\nContent-Type: application/json\n"
        "Content-Length: 8\n\n");
    // The head is complete, but none of the 8 announced body bytes has arrived.
    EXPECT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kNeedMore);
    reader.Feed("{\"a\":1}");
    // {"a":1} is 7 bytes, one short of the announced length.
    EXPECT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kNeedMore);
    reader.Feed("\n");
    // The LF is the eighth byte, so it belongs to the body and is not skipped as a line end
    // between requests.
    ASSERT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kRequest);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/blogger/v3/blogs/1/posts/");
    EXPECT_EQ(request.version, "HTTP/1.1");
    // Sent as "Authorization" and asked for in lower case: the lookup must ignore case.
    EXPECT_EQ(request.Header("authorization"), "AuthSub token=abc");
    EXPECT_EQ(request.Header("Host"), "www.googleapis.com");
    EXPECT_EQ(request.body, "{\"a\":1}\n");
    EXPECT_EQ(request.lineEnds, Request::LineEnds::kBareLf);
}

TEST(RequestReader, TakesRequestsInTurnSkippingTheLineEndsBetweenThem) {
    RequestReader reader;
    // A token request ends with an LF after its body that Content-Length
    // does not count; a deletion with an extra LF after its empty line.
    reader.Feed(
        "POST /oauth2/v3/token HTTP/1.1\nHost: h\nContent-Length: 3\n\na=b\n"
        "DELETE /blogger/v3/blogs/1/posts/2 HTTP/1.1\r\nHost: h\r\n\r\n\n"
        "DELETE /x HTTP/1.1\nHost: h\r\n\n");
    Request request;
    int errorStatus = 0;
    std::string error;
    ASSERT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kRequest);
    // Content-Length 3 ends the body before the LF, which the reader must then drop before it
    // parses the DELETE line.
    EXPECT_EQ(request.body, "a=b");
    ASSERT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kRequest);
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.body, "");
    // The stray LF after this request's empty line must not turn its line ends into mixed ones.
    EXPECT_EQ(request.lineEnds, Request::LineEnds::kCrLf);
    ASSERT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kRequest);
    EXPECT_EQ(request.target, "/x");
    // The request line ends with LF and the Host line with CR LF.
    EXPECT_EQ(request.lineEnds, Request::LineEnds::kMixed);
    // Nothing may be left over that looks like the start of a fourth request.
    EXPECT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kNeedMore);
}

TEST(RequestReader, AnswersMalformedRequestsWithTheirStatus) {
    struct Case {
        std::string bytes;
        int status;
    };
    // The refusals must come from the head alone. The 2000000-byte body is never sent, and the
    // 20000-character header has no line end, so the reader has to give up on it before the head
    // is complete.
    for (const Case& c : {
             Case{"GET /\n\n", 400},
             Case{"GET / HTTP/1.1 extra\n\n", 400},
             Case{"GET / HTTP/2\n\n", 400},
             Case{"GET / HTTP/1.1\nno colon here\n\n", 400},
             Case{"POST / HTTP/1.1\nContent-Length: 12x\n\n", 400},
             Case{"POST / HTTP/1.1\nContent-Length: -1\n\n", 400},
             Case{"POST / HTTP/1.1\nContent-Length: 2000000\n\n", 413},
             Case{"POST / HTTP/1.1\nTransfer-Encoding: chunked\n\n", 501},
             Case{"GET / HTTP/1.1\nX: " + std::string(20000, 'a'), 431},
         }) {
        // A new reader for each case, so bytes left from one malformed request cannot affect the
        // next.
        RequestReader reader;
        reader.Feed(c.bytes);
        Request request;
        int errorStatus = 0;
        std::string error;
        EXPECT_EQ(reader.Next(&request, &errorStatus, &error), RequestReader::Status::kMalformed)
            << c.bytes.substr(0, 60);
        EXPECT_EQ(errorStatus, c.status) << c.bytes.substr(0, 60);
    }
}

TEST(DecodeForm, DecodesPercentEscapesAndPlus) {
    std::map<std::string, std::string> fields;
    // Besides escapes, this covers a plus sign in a name, an empty pair between two ampersands,
    // and a name without an equals sign, which still counts as a field.
    ASSERT_TRUE(emulator::DecodeForm(
        "code=4%2Fab&client_id=x.apps&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"
        "&empty=&a+b=c%20d+e&&flag",
        &fields));
    EXPECT_EQ(fields["code"], "4/ab");
    EXPECT_EQ(fields["client_id"], "x.apps");
    EXPECT_EQ(fields["redirect_uri"], "urn:ietf:wg:oauth:2.0:oob");
    EXPECT_EQ(fields["empty"], "");
    EXPECT_EQ(fields["a b"], "c d e");
    EXPECT_EQ(fields.count("flag"), 1u);
    // An escape with no digits, with one digit and with non-hex digits, and a bad one in a name
    // instead of a value.
    for (const char* bad : {"a=%", "a=%2", "a=%zz", "%g1=b"}) {
        std::map<std::string, std::string> ignored;
        EXPECT_FALSE(emulator::DecodeForm(bad, &ignored)) << bad;
    }
}

}  // namespace
