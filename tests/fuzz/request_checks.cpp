/*
 * Parses a captured HTTP request strictly into its parts and checks properties of it. ParseRequest
 * cuts the bytes at the first empty line, gives the first line to ParseRequestLine and later ones
 * to ParseHeaderLine, and stops at the first problem, leaving the Request filled only as far as it
 * got. CheckContentLength then reads a header through HeaderValue, and ParseForm cuts a body into
 * fields and decodes their values with PercentDecode.
 */
#include "request_checks.h"

#include <cstring>

namespace fuzzcheck {
namespace {

// strchr also finds the terminator of its list when byte is 0, so ParseRequest has to refuse NUL
// in the head before any name gets here.
bool IsTokenByte(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || std::strchr("!#$%&'*+-.^_`|~", byte) != nullptr;
}

bool IsControlByte(unsigned char byte) {
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

std::string ParseRequestLine(const std::string& line, Request* request) {
    std::size_t first = line.find(' ');
    // Exactly two spaces may occur: without a first one, second stays npos too, and a third is
    // refused. Two adjacent spaces give an empty path, which is caught below.
    std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        return "request line is not METHOD SP PATH SP VERSION: " + line;
    request->method = line.substr(0, first);
    request->path = line.substr(first + 1, second - first - 1);
    if (line.substr(second + 1) != "HTTP/1.1") return "version is not HTTP/1.1";
    if (request->path.empty() || request->path[0] != '/') return "path does not start with /";
    for (unsigned char byte : request->path) {
        if (byte <= 0x20 || byte >= 0x7F) return "path holds a byte that needs escaping";
    }
    return "";
}

std::string ParseHeaderLine(const std::string& line, Request* request) {
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return "header line without a name: " + line;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!IsTokenByte(static_cast<unsigned char>(line[i]))) return "bad header name: " + line;
    }
    // A value may be empty: for "A: " the colon is at 1 and substr(3) starts at the very end. "A:"
    // is refused.
    if (colon + 1 >= line.size() || line[colon + 1] != ' ') return "no space after the colon";
    std::string value = line.substr(colon + 2);
    for (unsigned char byte : value) {
        if (IsControlByte(byte)) return "control byte in a header value";
    }
    request->headers.emplace_back(line.substr(0, colon), value);
    return "";
}

// Takes upper case digits only, so PercentDecode accepts %2F and turns down %2f.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ParseRequest(const std::string& wire, Request* request) {
    *request = Request();
    std::size_t headEnd = wire.find("\n\n");
    if (headEnd == std::string::npos) return "no empty line ends the head";
    // Keeps the first LF of the pair, so the last line of the head ends in LF too and the find in
    // the loop cannot miss. For "GET / HTTP/1.1\n\n" headEnd is 14 and the head has 15 bytes.
    std::string head = wire.substr(0, headEnd + 1);
    if (head.find('\r') != std::string::npos) return "CR in the head";
    if (head.find('\0') != std::string::npos) return "NUL in the head";
    request->afterHead = wire.substr(headEnd + 2);
    if (request->afterHead.find('\0') != std::string::npos) return "NUL after the head";

    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        std::string line = head.substr(start, end - start);
        std::string problem =
            first ? ParseRequestLine(line, request) : ParseHeaderLine(line, request);
        if (!problem.empty()) return problem;
        first = false;
        start = end + 1;
    }
    return "";
}

std::vector<std::string> HeaderNames(const Request& request) {
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.first);
    return names;
}

// Names are compared with case, and the first match wins. A missing header and an empty value both
// give an empty text.
std::string HeaderValue(const Request& request, const std::string& name) {
    for (const auto& header : request.headers) {
        if (header.first == name) return header.second;
    }
    return "";
}

std::string CheckContentLength(const Request& request, std::size_t bodyLength) {
    std::string value = HeaderValue(request, "Content-Length");
    if (value.empty()) return "no Content-Length";
    if (value.size() > 1 && value[0] == '0') return "Content-Length has a leading zero";
    std::size_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return "Content-Length is not decimal";
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    if (number != bodyLength) {
        return "Content-Length " + value + " but " + std::to_string(bodyLength) + " body bytes";
    }
    return "";
}

bool PercentDecode(const std::string& encoded, bool (*mayStandRaw)(unsigned char),
                   std::string* decoded) {
    decoded->clear();
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(encoded[i]);
        if (byte != '%') {
            if (!mayStandRaw(byte)) return false;
            decoded->push_back(encoded[i]);
            continue;
        }
        // Both digits must lie inside the text: in "%4" i + 2 equals the size, so it fails. "%41"
        // gives 4 * 16 + 1 = 65, an A.
        if (i + 2 >= encoded.size()) return false;
        int high = HexDigit(encoded[i + 1]), low = HexDigit(encoded[i + 2]);
        if (high < 0 || low < 0) return false;
        decoded->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool IsUnreservedInPath(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// ParseForm cuts at the first = only, so in "a=b=c" the second = falls into the value and is
// refused here.
bool MayStandInFormValue(unsigned char byte) {
    return byte != 0 && std::strchr(" !$%&'()*+,/:;=?@", byte) == nullptr;
}

std::string ParseForm(const std::string& body,
                      std::vector<std::pair<std::string, std::string>>* fields) {
    fields->clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = body.find('&', start);
        // The last field runs to the end of the body. An empty body or a trailing & leaves an
        // empty field, which fails for want of an =.
        std::string field = body.substr(start, end == std::string::npos ? end : end - start);
        std::size_t equals = field.find('=');
        if (equals == std::string::npos) return "form field without =: " + field;
        std::string value;
        if (!PercentDecode(field.substr(equals + 1), MayStandInFormValue, &value))
            return "form value badly encoded: " + field;
        fields->emplace_back(field.substr(0, equals), value);
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

}  // namespace fuzzcheck
