// The module-wide request buffer, in which every request (for post creation,
// its head) is composed, and the framing that every request shares: lines end
// in a bare LF, the first line is the request line, the second the Host line.
#ifndef TALWICK_TRANSPORT_REQUEST_BUFFER_H
#define TALWICK_TRANSPORT_REQUEST_BUFFER_H

#include <cstddef>

#include "settings.h"
#include "text_writer.h"

// 1000 bytes including the NUL; one buffer for the whole module, so the
// operations are not re-entrant.
constexpr std::size_t kRequestBufferSize = 1000;

// Bytes that every request's first two lines take beside the method, the
// path and the host: " HTTP/1.1\n" and "Host: " ... "\n".
constexpr std::size_t kRequestLineAndHostFixedLength = 10 + 6 + 1;

// The Accept line of the requests that send one (the token requests and
// post deletion), without its LF.
constexpr char kAcceptLine[] = "Accept: */*";

// Starts the request afresh: "METHOD PATH HTTP/1.1\nHost: API-HOST\n".
// `method` is "POST" or "DELETE".
TextWriter StartRequest(const char* method, const char* path);

// Appends one header line, `line` followed by LF.
void AppendHeaderLine(TextWriter* request, const char* line);

// Appends "Content-Length: N\n" and the empty line that ends the head.
void AppendContentLengthAndEndHead(TextWriter* request, std::size_t bodyLength);

// True when `value` can stand in a header line without changing the
// request's framing: no control byte but TAB, no DEL.
bool IsSafeHeaderValue(const char* value);

#endif
