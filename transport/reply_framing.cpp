#include "reply_framing.h"

#include <cstdint>

namespace {

// Lengths beyond anything the reply buffer can hold are all the same here.
constexpr std::uint64_t kLengthCeiling = std::uint64_t{1} << 40;

struct Line {
    std::size_t start;
    std::size_t end;  // index of the LF
};

// Finds the line that starts at `start`; false when its LF has not arrived.
bool NextLine(const char* data, std::size_t start, std::size_t length, Line* line) {
    for (std::size_t i = start; i < length; ++i) {
        if (data[i] == '\n') {
            *line = Line{start, i};
            return true;
        }
    }
    return false;
}

// The line's length without its LF and an optional CR before it.
std::size_t ContentLength(const char* data, const Line& line) {
    std::size_t end = line.end;
    if (end > line.start && data[end - 1] == '\r') --end;
    return end - line.start;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const char* data, std::size_t count, const char* lowerText) {
    for (std::size_t i = 0; i < count; ++i) {
        if (lowerText[i] == '\0' || Lower(data[i]) != lowerText[i]) return false;
    }
    return lowerText[count] == '\0';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

enum class BodyFraming { kUntilClose, kLength, kChunked };

struct Head {
    std::size_t end;  // index just past the empty line
    int status;
    BodyFraming framing;
    std::uint64_t contentLength;
    bool transferCoded;  // a Transfer-Encoding field came: no length counts
};

// Parses "HTTP/x.y NNN ..." for its status code; -1 when malformed.
int StatusCode(const char* data, const Line& line) {
    std::size_t count = ContentLength(data, line);
    std::size_t space = 0;
    while (space < count && data[line.start + space] != ' ') ++space;
    if (space < 5 || !EqualsIgnoringCase(data + line.start, 5, "http/") || space + 4 > count)
        return -1;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        char c = data[line.start + i];
        if (c < '0' || c > '9') return -1;
        status = status * 10 + (c - '0');
    }
    return status;
}

// Reads one header field into the head's framing. Returns false when the
// framing headers contradict each other or are malformed.
bool ReadFramingHeader(const char* data, const Line& line, Head* head) {
    const char* text = data + line.start;
    std::size_t count = ContentLength(data, line);
    std::size_t colon = 0;
    while (colon < count && text[colon] != ':') ++colon;
    if (colon == count) return true;
    std::size_t valueStart = colon + 1, valueEnd = count;
    while (valueStart < valueEnd && IsBlank(text[valueStart])) ++valueStart;
    while (valueEnd > valueStart && IsBlank(text[valueEnd - 1])) --valueEnd;
    const char* value = text + valueStart;
    std::size_t valueLength = valueEnd - valueStart;

    if (EqualsIgnoringCase(text, colon, "transfer-encoding")) {
        // Chunked only when it is the last coding applied.
        std::size_t last = valueLength;
        while (last > 0 && value[last - 1] != ',') --last;
        while (last < valueLength && IsBlank(value[last])) ++last;
        head->framing = EqualsIgnoringCase(value + last, valueLength - last, "chunked")
                            ? BodyFraming::kChunked
                            : BodyFraming::kUntilClose;
        head->transferCoded = true;
        return true;
    }
    if (EqualsIgnoringCase(text, colon, "content-length")) {
        // A transfer coding overrides any length, before or after it.
        if (head->transferCoded) return true;
        if (valueLength == 0) return false;
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < valueLength; ++i) {
            if (value[i] < '0' || value[i] > '9') return false;
            number = number * 10 + static_cast<std::uint64_t>(value[i] - '0');
            if (number > kLengthCeiling) number = kLengthCeiling;
        }
        if (head->framing == BodyFraming::kLength && head->contentLength != number) return false;
        head->framing = BodyFraming::kLength;
        head->contentLength = number;
    }
    return true;
}

// Parses the head that starts at `start`; false when it has not all arrived.
bool ReadHead(const char* data, std::size_t start, std::size_t length, Head* head) {
    Line line;
    if (!NextLine(data, start, length, &line)) return false;
    *head = Head{0, StatusCode(data, line), BodyFraming::kUntilClose, 0, false};
    bool framingValid = true;
    for (;;) {
        if (!NextLine(data, line.end + 1, length, &line)) return false;
        if (ContentLength(data, line) == 0) break;
        framingValid = framingValid && ReadFramingHeader(data, line, head);
    }
    head->end = line.end + 1;
    if (!framingValid || head->status < 0) head->framing = BodyFraming::kUntilClose;
    return true;
}

bool ChunkedBodyComplete(const char* data, std::size_t start, std::size_t length) {
    std::size_t position = start;
    Line line;
    for (;;) {
        if (!NextLine(data, position, length, &line)) return false;
        std::uint64_t size = 0;
        std::size_t i = line.start;
        for (; i < line.end && HexValue(data[i]) >= 0; ++i) {
            size = size * 16 + static_cast<std::uint64_t>(HexValue(data[i]));
            if (size > kLengthCeiling) size = kLengthCeiling;
        }
        if (i == line.start) return false;  // malformed: only the close ends it
        position = line.end + 1;
        if (size == 0) break;
        if (length - position < size) return false;
        position += static_cast<std::size_t>(size);
        if (!NextLine(data, position, length, &line)) return false;
        position = line.end + 1;
    }
    // Trailer fields, up to the empty line.
    for (;;) {
        if (!NextLine(data, position, length, &line)) return false;
        position = line.end + 1;
        if (ContentLength(data, line) == 0) return true;
    }
}

}  // namespace

bool IsReplyComplete(const char* reply, std::size_t length) {
    std::size_t start = 0;
    for (;;) {
        Head head;
        if (!ReadHead(reply, start, length, &head)) return false;
        // An interim 1xx reply is followed by the final one.
        if (head.status >= 100 && head.status < 200 && head.status != 101) {
            start = head.end;
            continue;
        }
        if (head.status == 101 || head.status == 204 || head.status == 304) return true;
        switch (head.framing) {
            case BodyFraming::kLength:
                return length - head.end >= head.contentLength;
            case BodyFraming::kChunked:
                return ChunkedBodyComplete(reply, head.end, length);
            case BodyFraming::kUntilClose:
                return false;
        }
        return false;
    }
}
