#include "certificate_hook.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "settings.h"

namespace {

// The standard host-name rules: DNS names of the subject alternative name,
// a wildcard only as the whole left-most label, the common name only when
// there are no DNS names; case-insensitive.
bool CertificateNamesHost(const wince::BLOB& certificate, const char* host) {
    if (certificate.pBlobData == nullptr || certificate.cbSize == 0) return false;
    const unsigned char* der = certificate.pBlobData;
    X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate.cbSize));
    if (parsed == nullptr) {
        ERR_clear_error();
        return false;
    }
    // One whole certificate and nothing after it.
    bool whole = der == certificate.pBlobData + certificate.cbSize;
    bool names = whole && X509_check_host(parsed, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                          nullptr) == 1;
    X509_free(parsed);
    return names;
}

}  // namespace

int ValidateServerCertificate(wince::DWORD certType, wince::LPVOID /*hookArgument*/,
                              wince::DWORD chainLength, wince::BLOB* certificateChain,
                              wince::DWORD flags) {
    if (certType != wince::SSL_CERT_X509) return wince::SSL_ERR_BAD_TYPE;
    if ((flags & wince::SSL_CERT_FLAG_ISSUER_UNKNOWN) != 0) return wince::SSL_ERR_CERT_UNKNOWN;
    if (chainLength == 0 || certificateChain == nullptr) return wince::SSL_ERR_BAD_DATA;
    if (!CertificateNamesHost(certificateChain[0], kApiHost)) return wince::SSL_ERR_CERT_UNKNOWN;
    return wince::SSL_ERR_OKAY;
}
