/*
 * Splits the raw bytes of an HTTP/1.x reply into status, headers and body, and marks replies that
 * were cut short. ParseReply walks the text once with a shared position that NextLine moves past
 * each line; the remainder is the body, either decoded from chunks or taken as it stands. A reply
 * that is cut after its status line is still returned, with what could be read.
 */
#include "reply.h"

#include <cctype>
#include <cstdlib>

#include "ascii_text.h"

namespace cli {
namespace {

// The next line of `raw` from `*position`, without LF or CR LF; false at the
// end of the text or when no LF ends the line.
bool NextLine(std::string_view raw, std::size_t* position, std::string_view* line) {
    std::size_t end = raw.find('\n', *position);
    // The position stays where it was, and an unfinished last line is not handed out, so a header
    // cut in the middle is never stored as if it were whole.
    if (end == std::string_view::npos) return false;
    *line = raw.substr(*position, end - *position);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    *position = end + 1;
    return true;
}

// "HTTP/1.x NNN reason"; the status, or 0.
int ParseStatusLine(std::string_view line) {
    // Twelve characters are the shortest form, as in "HTTP/1.1 404": the digits sit at indexes 9
    // to 11.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return 0;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
        status = status * 10 + (line[i] - '0');
    }
    // A fourth digit, as in "HTTP/1.1 2000", is refused rather than read as 200.
    if (line.size() > 12 && line[12] != ' ') return 0;
    return status;
}

// Removes the chunked transfer coding; false when the chunks end early.
bool DecodeChunked(std::string_view coded, std::string* body) {
    std::size_t position = 0;
    for (;;) {
        std::string_view sizeLine;
        if (!NextLine(coded, &position, &sizeLine)) return false;
        // Anything after a semicolon is a chunk extension and is dropped; without one, find
        // returns npos and the whole line is kept.
        std::string sizeText(sizeLine.substr(0, sizeLine.find(';')));
        char* end = nullptr;
        unsigned long size = std::strtoul(sizeText.c_str(), &end, 16);
        if (sizeText.empty() || end == sizeText.c_str()) return false;
        if (size == 0) return true;
        // Subtracting avoids the overflow that position + size could cause with a huge announced
        // size. What did arrive of the chunk is kept, and the result is false.
        if (coded.size() - position < size) {
            body->append(coded.substr(position));
            return false;
        }
        body->append(coded.substr(position, size));
        position += size;
        std::string_view rest;
        // Steps over the line end after the chunk's data, so that the next pass starts at a size
        // line.
        if (!NextLine(coded, &position, &rest)) return false;
    }
}

}  // namespace

std::optional<Reply> ParseReply(std::string_view raw) {
    Reply reply;
    std::size_t position = 0;
    std::string_view line;
    if (!NextLine(raw, &position, &line)) return {};
    reply.status = ParseStatusLine(line);
    if (reply.status == 0) return {};
    reply.statusLine = std::string(line);
    bool headEnded = false;
    while (NextLine(raw, &position, &line)) {
        if (line.empty()) {
            headEnded = true;
            break;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        reply.headers.emplace_back(std::string(ascii::TrimBlanks(line.substr(0, colon))),
                                   std::string(ascii::TrimBlanks(line.substr(colon + 1))));
    }
    if (!headEnded) {
        reply.truncated = true;
        return reply;
    }
    std::string_view rest = raw.substr(position);
    // Chunked coding is looked at first and Content-Length is then ignored, since the coded length
    // is not the body's length.
    if (ascii::EqualsIgnoringCase(HeaderValue(reply, "Transfer-Encoding"), "chunked")) {
        reply.truncated = !DecodeChunked(rest, &reply.body);
        return reply;
    }
    reply.body = std::string(rest);
    std::string length = HeaderValue(reply, "Content-Length");
    // With "Content-Length: 1200" and 900 bytes at hand the reply is truncated. Without the header
    // a cut body cannot be recognised, and truncated stays false.
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > reply.body.size()) {
        reply.truncated = true;
    }
    return reply;
}

// An absent header and one with an empty value give the same result.
std::string HeaderValue(const Reply& reply, std::string_view name) {
    for (const auto& [headerName, value] : reply.headers) {
        if (ascii::EqualsIgnoringCase(headerName, name)) return value;
    }
    return {};
}

bool IsSuccess(const Reply& reply) {
    return reply.status >= 200 && reply.status < 300;
}

}  // namespace cli
