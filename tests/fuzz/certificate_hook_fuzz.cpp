// Fuzzes the certificate check with the server certificate's bytes, which
// come from the peer. Whatever they are, the check must not read outside
// them; and wherever OpenSSL decodes them as one whole certificate, the
// check must accept exactly when that certificate names the API host.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "certificate_hook.h"
#include "settings.h"

namespace {

// -1 when the bytes are not one whole certificate.
int NamesHostWhenDecodedWhole(const unsigned char* der, std::size_t size) {
    const unsigned char* cursor = der;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    int names = -1;
    if (certificate != nullptr && cursor == der + size) {
        names = X509_check_host(certificate, kApiHost, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                nullptr) == 1;
    }
    X509_free(certificate);
    ERR_clear_error();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<unsigned char[]> der(new unsigned char[size]);
    std::memcpy(der.get(), data, size);
    wince::BLOB certificate = {static_cast<wince::DWORD>(size), der.get()};
    bool accepted = ValidateServerCertificate(wince::SSL_CERT_X509, nullptr, 1, &certificate, 0) ==
                    wince::SSL_ERR_OKAY;
    int expected = NamesHostWhenDecodedWhole(der.get(), size);
    if (expected >= 0 && accepted != (expected == 1)) {
        std::fprintf(stderr, "check %s a certificate that %s the API host\n",
                     accepted ? "accepted" : "refused", expected ? "names" : "does not name");
        std::abort();
    }
    return 0;
}
