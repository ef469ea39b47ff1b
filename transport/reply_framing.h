// Tells when the reply received so far is a whole HTTP/1.1 message, so that
// the exchange stops receiving as soon as the server has said all it will say
// (the server keeps the connection open after replying). Nothing else of the
// reply is interpreted: the caller reads it from the response file.
#ifndef TALWICK_TRANSPORT_REPLY_FRAMING_H
#define TALWICK_TRANSPORT_REPLY_FRAMING_H

#include <cstddef>

// True when `reply` holds a complete message: the head and Content-Length
// bytes of body, the last chunk of a chunked body and its trailers, or the
// head alone for a status without a body (101, 204, 304). Interim 1xx heads
// before the final one are passed over. A reply whose end only the closing
// of the connection shows is never complete.
bool IsReplyComplete(const char* reply, std::size_t length);

#endif
