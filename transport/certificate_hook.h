// The check the platform consults during every TLS handshake.
#ifndef TALWICK_TRANSPORT_CERTIFICATE_HOOK_H
#define TALWICK_TRANSPORT_CERTIFICATE_HOOK_H

#include "wince.h"

// Accepts only an X.509 chain that leads to a trusted root and whose server
// certificate (the chain's first) names the API host. Returns SSL_ERR_OKAY
// to accept, another SSL error code to refuse; the argument (the socket) is
// not used.
int ValidateServerCertificate(wince::DWORD certType, wince::LPVOID hookArgument,
                              wince::DWORD chainLength, wince::BLOB* certificateChain,
                              wince::DWORD flags);

#endif
