// The secure exchange every operation ends in: one TLS connection to the API
// host on port 443, one request, its reply to the response file.
#ifndef TALWICK_TRANSPORT_EXCHANGE_H
#define TALWICK_TRANSPORT_EXCHANGE_H

#include <cstddef>

#include "talwick_blogger_ssl.h"

// At most this much of the reply is received and stored.
constexpr std::size_t kReplyBufferSize = 5000;

// Network library version 1.1.
constexpr unsigned short kNetworkLibraryVersion = 0x0101;

// Runs the exchange for a composed request: `request` is sent in one send and
// `body`, when not null, in a second. Returns TALWICK_NO_NETWORK,
// TALWICK_NO_SECURE_SOCKET or TALWICK_NO_CERTIFICATE_HOOK when the exchange
// cannot be set up (nothing sent, the response file untouched),
// TALWICK_NO_RESPONSE_FILE when the response file cannot be opened (nothing
// sent) or written, and otherwise TALWICK_EXCHANGE_DONE with the reply, as
// far as it arrived, in the file.
int PerformExchange(const char* request, std::size_t requestLength, const char* body,
                    std::size_t bodyLength, const TalwickWideChar* outputPath);

#endif
