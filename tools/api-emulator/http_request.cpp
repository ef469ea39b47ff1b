/*
 * Turns a growing byte buffer into HTTP requests and form bodies into name and value pairs. The
 * reader parses from the start of its buffer each time and removes a request only once its body is
 * there, so a caller can add bytes and ask again after "need more". Failures carry the status and
 * text for the reply. Form decoding is a separate step that works on a finished body.
 */
#include "http_request.h"

#include <cctype>

#include "ascii_text.h"

namespace emulator {
namespace {

bool ParseRequestLine(std::string_view line, Request* request) {
    // Accepts exactly two spaces, neither more nor fewer. Without a first space, first + 1 wraps
    // round to 0 and the second search finds nothing either, so the test below covers both.
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos ||
        line.find(' ', second + 1) != std::string_view::npos) {
        return false;
    }
    request->method = std::string(line.substr(0, first));
    request->target = std::string(line.substr(first + 1, second - first - 1));
    request->version = std::string(line.substr(second + 1));
    // Two adjacent spaces leave an empty target, which is refused here. The fields are already
    // written by then, so they mean nothing after false.
    return !request->method.empty() && !request->target.empty() &&
           (request->version == "HTTP/1.1" || request->version == "HTTP/1.0");
}

bool ParseContentLength(std::string_view text, std::size_t* length) {
    // Twelve digits stay far below the limit of a 64-bit size, so the sum below cannot overflow
    // there. Signs and blanks are refused along with other non-digits.
    if (text.empty() || text.size() > 12) return false;
    *length = 0;
    for (char c : text) {
        // The cast matters because isdigit is undefined for a negative char.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        *length = *length * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends to the output without clearing it, and a failure leaves the part decoded so far. For
// "%2F" the digits 2 and 15 give 2 * 16 + 15 = 47, the slash.
bool DecodeFormText(std::string_view text, std::string* decoded) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            *decoded += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size()) return false;  // "%" needs two hex digits
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            *decoded += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step then passes the last of the three
            // characters.
            i += 2;
        } else {
            *decoded += text[i];
        }
    }
    return true;
}

}  // namespace

// The first header of that name wins. A missing header and one with an empty value look the same
// to the caller.
std::string Request::Header(std::string_view name) const {
    for (const auto& [headerName, value] : headers) {
        if (ascii::EqualsIgnoringCase(headerName, name)) return value;
    }
    return {};
}

RequestReader::Status RequestReader::Next(Request* request, int* errorStatus, std::string* error) {
    // Skips line ends left before a request, such as the LF that the token requests send after the
    // body without counting it.
    std::size_t start = buffer_.find_first_not_of("\r\n");
    if (start == std::string::npos) {
        buffer_.clear();
        return Status::kNeedMore;
    }
    buffer_.erase(0, start);
    *request = Request{};
    bool sawBareLf = false;
    bool sawCrLf = false;
    std::size_t position = 0;
    bool firstLine = true;
    for (;;) {
        std::size_t end = buffer_.find('\n', position);
        if (end == std::string::npos) {
            // Tested when no further line end has arrived, so an unfinished head cannot keep
            // growing while the caller is told to wait.
            if (buffer_.size() > kHeadLimit) {
                *errorStatus = 431;
                *error = "the request head is too long";
                return Status::kMalformed;
            }
            return Status::kNeedMore;
        }
        // A view into the buffer, valid only while the buffer is unchanged; the parts to keep are
        // copied into the request.
        std::string_view line(buffer_.data() + position, end - position);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            sawCrLf = true;
        } else {
            sawBareLf = true;
        }
        position = end + 1;
        if (firstLine) {
            firstLine = false;
            if (!ParseRequestLine(line, request)) {
                *errorStatus = 400;
                *error = "malformed request line";
                return Status::kMalformed;
            }
            continue;
        }
        if (line.empty()) break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            *errorStatus = 400;
            *error = "malformed header line";
            return Status::kMalformed;
        }
        // Only the value is trimmed: " 159" becomes "159", which the strict length parser needs.
        request->headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(ascii::TrimBlanks(line.substr(colon + 1))));
    }
    // The empty line that ends the head counts too, so CRLF headers closed by a bare LF are mixed.
    request->lineEnds = sawBareLf && sawCrLf ? Request::LineEnds::kMixed
                        : sawCrLf            ? Request::LineEnds::kCrLf
                                             : Request::LineEnds::kBareLf;
    if (!request->Header("Transfer-Encoding").empty()) {
        *errorStatus = 501;
        *error = "transfer codings are not supported";
        return Status::kMalformed;
    }
    std::size_t length = 0;
    std::string lengthText = request->Header("Content-Length");
    if (!lengthText.empty() && !ParseContentLength(lengthText, &length)) {
        *errorStatus = 400;
        *error = "malformed Content-Length";
        return Status::kMalformed;
    }
    // Decided from the head alone, before waiting for a body that would be refused anyway.
    if (length > kBodyLimit) {
        *errorStatus = 413;
        *error = "the request body is too long";
        return Status::kMalformed;
    }
    // The position is now the first body byte. Nothing has been consumed, so the next call parses
    // the head again.
    if (buffer_.size() - position < length) return Status::kNeedMore;
    request->body = buffer_.substr(position, length);
    // Bytes after the body stay for the next call.
    buffer_.erase(0, position + length);
    return Status::kRequest;
}

// Splits before decoding, so an escaped "&" or "=" stays inside its value: "a%26b" becomes "a&b".
// An empty body succeeds and adds nothing.
bool DecodeForm(std::string_view body, std::map<std::string, std::string>* fields) {
    while (!body.empty()) {
        std::size_t ampersand = body.find('&');
        std::string_view field = body.substr(0, ampersand);
        body =
            ampersand == std::string_view::npos ? std::string_view() : body.substr(ampersand + 1);
        if (field.empty()) continue;
        std::size_t equals = field.find('=');
        std::string name;
        std::string value;
        if (!DecodeFormText(field.substr(0, equals), &name)) return false;
        if (equals != std::string_view::npos && !DecodeFormText(field.substr(equals + 1), &value)) {
            return false;
        }
        // Does not overwrite, so the first of two equal names is kept.
        fields->emplace(std::move(name), std::move(value));
    }
    return true;
}

}  // namespace emulator
