#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace test_certificates {
namespace {

void Require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Require(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

long NextSerial() {
    static std::atomic<long> serial{1000};
    return ++serial;
}

// Name, validity, key and serial; extensions and signature come after.
Certificate StartCertificate(const std::string& commonName, long from, long until, EVP_PKEY* key) {
    Certificate certificate(X509_new());
    Require(certificate != nullptr, "allocation");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), NextSerial());
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), until);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (!commonName.empty()) {
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0);
    }
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Talwick tests"), -1, -1, 0);
    return certificate;
}

void Sign(X509* certificate, EVP_PKEY* issuerKey) {
    Require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signature");
}

}  // namespace

Credential MakeRoot(const std::string& commonName) {
    Key key = NewKey();
    Certificate root = StartCertificate(commonName, -3600, 10 * 86400, key.get());
    X509_set_issuer_name(root.get(), X509_get_subject_name(root.get()));
    AddExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(root.get(), root.get(), NID_subject_key_identifier, "hash");
    Sign(root.get(), key.get());
    return {std::move(key), std::move(root)};
}

Credential Issue(const Credential& issuer, const Subject& subject) {
    Key key = NewKey();
    Certificate certificate = StartCertificate(subject.commonName, subject.validFromSeconds,
                                               subject.validUntilSeconds, key.get());
    X509* issuerCertificate = issuer.certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate));
    if (subject.authority) {
        AddExtension(certificate.get(), issuerCertificate, NID_basic_constraints,
                     "critical,CA:TRUE");
        AddExtension(certificate.get(), issuerCertificate, NID_key_usage,
                     "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), issuerCertificate, NID_basic_constraints, "CA:FALSE");
        AddExtension(certificate.get(), issuerCertificate, NID_ext_key_usage, "serverAuth");
    }
    AddExtension(certificate.get(), issuerCertificate, NID_subject_key_identifier, "hash");
    AddExtension(certificate.get(), issuerCertificate, NID_authority_key_identifier, "keyid");
    if (!subject.dnsNames.empty()) {
        std::string names;
        for (const std::string& name : subject.dnsNames) {
            names += (names.empty() ? "DNS:" : ",DNS:") + name;
        }
        AddExtension(certificate.get(), issuerCertificate, NID_subject_alt_name, names);
    }
    Sign(certificate.get(), issuer.key.get());
    return {std::move(key), std::move(certificate)};
}

std::string ToDer(const X509* certificate) {
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    Require(length > 0, "DER encoding");
    std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return encoded;
}

namespace {

template <typename Write>
std::string WritePem(Write write) {
    BIO* memory = BIO_new(BIO_s_mem());
    Require(memory != nullptr && write(memory) == 1, "PEM encoding");
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    return pem;
}

}  // namespace

std::string ToPem(const X509* certificate) {
    return WritePem([certificate](BIO* out) {
        return PEM_write_bio_X509(out, const_cast<X509*>(certificate));
    });
}

std::string ToPem(const EVP_PKEY* key) {
    return WritePem([key](BIO* out) {
        return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

}  // namespace test_certificates
