/*
 * Composes a request head in one static buffer: StartRequest begins it afresh and returns the
 * writer that later appends extend, so a new request overwrites the last.
 */
#include "request_buffer.h"

namespace {

char requestBuffer[kRequestBufferSize];

}  // namespace

TextWriter StartRequest(const char* method, const char* path) {
    TextWriter request = StartText(requestBuffer, sizeof requestBuffer);
    AppendText(&request, method);
    AppendByte(&request, ' ');
    AppendText(&request, path);
    AppendText(&request, " HTTP/1.1\n");
    AppendText(&request, "Host: ");
    AppendText(&request, kApiHost);
    AppendByte(&request, '\n');
    return request;
}

void AppendHeaderLine(TextWriter* request, const char* line) {
    AppendText(request, line);
    AppendByte(request, '\n');
}

// Header lines must come before this call, since whatever follows the empty line is body.
void AppendContentLengthAndEndHead(TextWriter* request, std::size_t bodyLength) {
    AppendText(request, "Content-Length: ");
    AppendDecimal(request, bodyLength);
    AppendText(request, "\n\n");
}

bool IsSafeHeaderValue(const char* value) {
    // Unsigned, so that bytes from 0x80 up pass; as signed chars they would be negative and fall
    // below 0x20.
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(value); *byte; ++byte) {
        if ((*byte < 0x20 && *byte != '\t') || *byte == 0x7F) return false;
    }
    return true;
}
