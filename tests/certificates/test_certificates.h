// Certificates made at test time: a test root and the certificates it (or
// another root) issues, with P-256 keys. Nothing here is ever written to the
// repository.
#ifndef TALWICK_TESTS_TEST_CERTIFICATES_H
#define TALWICK_TESTS_TEST_CERTIFICATES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace test_certificates {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// A certificate with its private key.
struct Credential {
    Key key;
    Certificate certificate;
};

struct Subject {
    std::string commonName;
    std::vector<std::string> dnsNames;  // subject alternative names; none when empty
    long validFromSeconds = -3600;      // relative to now
    long validUntilSeconds = 86400;
    bool authority = false;  // an intermediate that may issue certificates
};

// A self-signed certificate authority.
Credential MakeRoot(const std::string& commonName);

// A certificate for `subject` (a server's, unless `authority`), signed by
// `issuer`.
Credential Issue(const Credential& issuer, const Subject& subject);

std::string ToDer(const X509* certificate);
std::string ToPem(const X509* certificate);
std::string ToPem(const EVP_PKEY* key);

}  // namespace test_certificates

#endif
