// Build-time settings of the exchange. There is no configuration at run time.
#ifndef TALWICK_TRANSPORT_SETTINGS_H
#define TALWICK_TRANSPORT_SETTINGS_H

#include <cstddef>

#ifndef TALWICK_API_HOST
#define TALWICK_API_HOST "www.googleapis.com"
#endif

#ifndef TALWICK_IO_TIMEOUT_MS
#define TALWICK_IO_TIMEOUT_MS 30000
#endif

// Google's API front end: the token endpoint and the Blogger API. Used for
// name resolution, the certificate's name check and every Host line.
constexpr char kApiHost[] = TALWICK_API_HOST;
constexpr std::size_t kApiHostLength = sizeof kApiHost - 1;

// Bounds connect with its TLS handshake, each send and each receive, so that
// a silent server cannot hold the caller's thread for ever.
constexpr int kIoTimeoutMilliseconds = TALWICK_IO_TIMEOUT_MS;

constexpr unsigned short kHttpsPort = 443;

// Host names are at most 199 bytes, as the device's host buffer holds.
constexpr std::size_t kHostBufferSize = 200;
static_assert(sizeof kApiHost <= kHostBufferSize, "the API host fits the host buffer");

#endif
