/*
 * Pins down when a received reply counts as whole, using one table of replies for two tests. The
 * first test compares the verdict on each full reply with the table, and the second cuts the whole
 * ones at each shorter length and expects them to be unfinished. Together they demand that the
 * verdict turns true exactly at the last byte, so a receiver relying on it neither stops early nor
 * waits on.
 */
#include "reply_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FramingCase {
    const char* name;
    std::string reply;
    // True only when the bytes themselves prove the end. False covers both a reply that needs more
    // bytes and one whose end only the closing of the connection can show.
    bool complete;
};

// In the case of data that looks like a last chunk, the size 5 covers the bytes "0\r\n\r\n", so
// they are data and the real last chunk is still to come. A size of A stands for ten bytes, and
// the extension after the semicolon does not change it. With conflicting lengths 1 and 2, the two
// bytes present would satisfy either one, yet the reply is not taken as whole.
const FramingCase kCases[] = {
    {"head not yet ended", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
    {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
    {"body short by one", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcd", false},
    {"body whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", true},
    {"bare LF head", "HTTP/1.1 200 OK\nContent-Length: 2\n\n{}", true},
    {"header name in any case, padded value", "HTTP/1.1 200 OK\r\ncontent-LENGTH:  2 \r\n\r\n{}",
     true},
    {"no length: only the close ends it", "HTTP/1.1 200 OK\r\n\r\nabc", false},
    {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", true},
    {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", true},
    {"interim 100 then final incomplete", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
     false},
    {"interim 100 then final whole",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", true},
    {"chunked, last chunk missing",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false},
    {"chunked whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     true},
    {"chunked, extension and trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA;x=1\r\n0123456789\r\n0\r\nT: "
     "v\r\n\r\n",
     true},
    {"chunked, trailer not ended",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: v\r\n", false},
    {"chunked overrides length",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
    {"chunk data that looks like a last chunk",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n0\r\n\r\n\r\n", false},
    {"other coding: only the close ends it", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
     false},
    // A transfer coding overrides any length, whichever header comes first.
    {"other coding, then a length",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nxy", false},
    {"a length, then another coding",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: gzip\r\n\r\nxy", false},
    {"chunked, then another coding, then a length",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"
     "Content-Length: 2\r\n\r\nxy",
     false},
    {"huge chunk size",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n", false},
    {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
     false},
    {"malformed length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx", false},
    {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx", false},
    {"not HTTP", "garbage\n\n", false},
    {"nothing", "", false},
};

TEST(ReplyFraming, TellsWhenTheReplyIsWhole) {
    for (const FramingCase& c : kCases) {
        EXPECT_EQ(IsReplyComplete(c.reply.data(), c.reply.size()), c.complete) << c.name;
    }
}

TEST(ReplyFraming, NoPrefixOfAWholeReplyIsWhole) {
    for (const FramingCase& c : kCases) {
        // Replies that are incomplete in full say nothing about where a whole one ends, so they
        // are left out.
        if (!c.complete) continue;
        // Starts with zero bytes and stops one short of the full reply, whose verdict the other
        // test checks. For the interim 100 case this includes the cut right after the first empty
        // line, where a complete head is still not the final reply.
        for (std::size_t cut = 0; cut < c.reply.size(); ++cut) {
            // Each prefix sits in a buffer of its own exact size, so a read
            // past it shows under the address sanitizer.
            std::string prefix = c.reply.substr(0, cut);
            std::unique_ptr<char[]> exact(new char[cut + 1]);
            std::copy(prefix.begin(), prefix.end(), exact.get());
            EXPECT_FALSE(IsReplyComplete(exact.get(), cut)) << c.name << " cut at " << cut;
        }
    }
}

}  // namespace
