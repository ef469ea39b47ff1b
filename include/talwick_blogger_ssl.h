/*
 * TALWICKBLOGGERSSL: a client of Google's Blogger service over HTTPS.
 *
 * Each function below is one complete operation: it composes one fixed
 * HTTP/1.1 request, performs one TLS exchange with the API host on port 443,
 * writes the server's raw reply (status line, headers and body, at most 5000
 * bytes) to the file named by `outputPath`, and returns a result code.
 *
 * Contract common to all four functions:
 * - Every argument is a NUL-terminated UTF-16 string owned by the caller. The
 *   library only reads it and keeps no pointer after the call returns. Every
 *   argument except `outputPath` is converted to the device's ANSI code page;
 *   a character the code page lacks is sent as "?".
 * - The library parses no reply: TALWICK_EXCHANGE_DONE says only that the
 *   exchange ran to its end. Whether the server accepted the request, and the
 *   tokens or identifiers it issued, are read by the caller from the file.
 * - The library keeps no state between calls. Requests and replies live in
 *   fixed buffers; the only heap memory is what the X.509 library takes
 *   while the certificate check reads the server certificate's names during
 *   the TLS handshake, all of it freed before the check returns. The
 *   operations share module-wide buffers and are not re-entrant: call one at
 *   a time in a process.
 * - Each call blocks its thread in connect, send and receive; every one of
 *   them is bounded by the library's build-time time-out.
 * - A new response file is created readable and writable by its owner only:
 *   token replies hold secrets.
 */
#ifndef TALWICK_BLOGGER_SSL_H
#define TALWICK_BLOGGER_SSL_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t TalwickWideChar;
#define TALWICK_CALL __stdcall
#if defined(TALWICK_BUILDING_LIBRARY)
#define TALWICK_API __declspec(dllexport)
#else
#define TALWICK_API __declspec(dllimport)
#endif
#else
#if defined(__cplusplus)
typedef char16_t TalwickWideChar;
#else
#include <uchar.h>
typedef char16_t TalwickWideChar;
#endif
#define TALWICK_CALL
#define TALWICK_API __attribute__((visibility("default")))
#endif

/* Result codes. */
enum {
    /* The network library could not be started. Nothing was sent; an
     * existing response file is left exactly as it was. */
    TALWICK_NO_NETWORK = 0,
    /* The socket could not be created or switched to TLS. Nothing was sent;
     * the response file is left exactly as it was. */
    TALWICK_NO_SECURE_SOCKET = 21,
    /* The certificate check could not be installed. Nothing was sent; the
     * response file is left exactly as it was. */
    TALWICK_NO_CERTIFICATE_HOOK = 22,
    /* An argument was refused before anything started: it is absent (null),
     * too long for the request's fixed buffers, or an access token holds a
     * control byte. Nothing was sent; the response file is left as it was. */
    TALWICK_ARGUMENT_REFUSED = 23,
    /* The response file could not be opened, so nothing was sent; or it could
     * not be written in full after the reply arrived, so the request went out
     * but its reply is lost. */
    TALWICK_NO_RESPONSE_FILE = 24,
    /* The exchange ran to its end. The response file holds what the server
     * replied; it is empty when the host could not be resolved or reached,
     * the certificate was refused, or nothing arrived in time. */
    TALWICK_EXCHANGE_DONE = 999
};

#if defined(__cplusplus)
extern "C" {
#endif

/* Exchanges an OAuth 2.0 authorization code, obtained for the out-of-band
 * redirect "urn:ietf:wg:oauth:2.0:oob", for an access and a refresh token.
 * Each value may take at most 499 bytes once percent-encoded, the three
 * together at most 772 bytes less the API host's length and the
 * Content-Length digits. */
TALWICK_API int32_t TALWICK_CALL GBLOGGERTokenSSL(const TalwickWideChar* authorizationCode,
                                                  const TalwickWideChar* clientSecret,
                                                  const TalwickWideChar* clientId,
                                                  const TalwickWideChar* outputPath);

/* Obtains a fresh access token with a refresh token. Each value may take at
 * most 499 bytes once percent-encoded, the three together at most 817 bytes
 * less the API host's length and the Content-Length digits. */
TALWICK_API int32_t TALWICK_CALL GoogleBloggerTokenRefreshSSL(const TalwickWideChar* refreshToken,
                                                              const TalwickWideChar* clientSecret,
                                                              const TalwickWideChar* clientId,
                                                              const TalwickWideChar* outputPath);

/* Publishes a post. `title` and `content` are inserted into the JSON body
 * unchanged: pass text that is already valid inside a JSON string. `blogId`
 * together with `title` and `content` may take at most 905 bytes, `blogId`
 * at most 174 bytes once percent-encoded, `accessToken` at most 138 bytes. */
TALWICK_API int32_t TALWICK_CALL GoogleBloggerPostSSL(const TalwickWideChar* accessToken,
                                                      const TalwickWideChar* blogId,
                                                      const TalwickWideChar* title,
                                                      const TalwickWideChar* content,
                                                      const TalwickWideChar* outputPath);

/* Deletes one post. `blogId` and `postId`, percent-encoded, and
 * `accessToken` may together take at most 913 bytes less the API host's
 * length. */
TALWICK_API int32_t TALWICK_CALL GoogleBloggerDeleteEntrySSL(const TalwickWideChar* accessToken,
                                                             const TalwickWideChar* blogId,
                                                             const TalwickWideChar* postId,
                                                             const TalwickWideChar* outputPath);

#if defined(__cplusplus)
}
#endif

#endif /* TALWICK_BLOGGER_SSL_H */
