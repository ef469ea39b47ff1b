#include "certificate_hook.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "settings.h"

namespace {

// One DER element: where its contents start, how long they are, and where
// the next element starts.
struct DerElement {
    const unsigned char* start;
    const unsigned char* contents;
    long length;
    int tag;
    int tagClass;
    const unsigned char* next;
};

// Reads the element at `at`, which must end by `end`; false when it is
// malformed, of indefinite length, or runs past `end`.
bool ReadElement(const unsigned char* at, const unsigned char* end, DerElement* element) {
    if (at >= end) return false;
    const unsigned char* contents = at;
    long length = 0;
    int tag = 0, tagClass = 0;
    int flags = ASN1_get_object(&contents, &length, &tag, &tagClass, end - at);
    if ((flags & 0x80) != 0 || flags == 0x21 || length > end - contents) return false;
    *element = DerElement{at, contents, length, tag, tagClass, contents + length};
    return true;
}

bool IsSequence(const DerElement& element) {
    return element.tagClass == V_ASN1_UNIVERSAL && element.tag == V_ASN1_SEQUENCE;
}

bool IsContextTag(const DerElement& element, int tag) {
    return element.tagClass == V_ASN1_CONTEXT_SPECIFIC && element.tag == tag;
}

// The names a server certificate carries: its subject and its extensions.
// Decoding the whole certificate would decode its public key as well, which
// costs OpenSSL 3 more than the rest of the check together; the handshake
// has verified the certificate already, the hook only reads its names.
struct CertificateNames {
    X509_NAME* subject = nullptr;
    STACK_OF(X509_EXTENSION) * extensions = nullptr;
    ~CertificateNames() {
        X509_NAME_free(subject);
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    }
};

// Certificate: SEQUENCE { tbsCertificate, signatureAlgorithm, signature }, and
// nothing after it. tbsCertificate: SEQUENCE { [0] version OPTIONAL, serial,
// signature, issuer, validity, subject, subjectPublicKeyInfo, [1] and [2]
// unique identifiers OPTIONAL, [3] extensions OPTIONAL }.
bool ReadNames(const wince::BLOB& certificate, CertificateNames* names) {
    const unsigned char* end = certificate.pBlobData + certificate.cbSize;
    DerElement outer, tbs, field;
    if (!ReadElement(certificate.pBlobData, end, &outer) || !IsSequence(outer) ||
        outer.next != end || !ReadElement(outer.contents, outer.next, &tbs) || !IsSequence(tbs)) {
        return false;
    }
    const unsigned char* at = tbs.contents;
    if (!ReadElement(at, tbs.next, &field)) return false;
    if (IsContextTag(field, 0)) at = field.next;
    // Serial, signature algorithm, issuer and validity.
    for (int skipped = 0; skipped < 4; ++skipped) {
        if (!ReadElement(at, tbs.next, &field)) return false;
        at = field.next;
    }
    if (!ReadElement(at, tbs.next, &field) || !IsSequence(field)) return false;
    const unsigned char* subject = field.start;
    names->subject = d2i_X509_NAME(nullptr, &subject, field.next - field.start);
    if (names->subject == nullptr || subject != field.next) return false;
    at = field.next;
    if (!ReadElement(at, tbs.next, &field) || !IsSequence(field)) return false;  // public key
    for (at = field.next; at < tbs.next; at = field.next) {
        if (!ReadElement(at, tbs.next, &field)) return false;
        if (!IsContextTag(field, 3)) continue;
        DerElement list;
        if (!ReadElement(field.contents, field.next, &list) || list.next != field.next)
            return false;
        const unsigned char* extensions = list.start;
        names->extensions = d2i_X509_EXTENSIONS(nullptr, &extensions, list.next - list.start);
        return names->extensions != nullptr && extensions == list.next;
    }
    return true;
}

// The standard host-name rules: DNS names of the subject alternative name,
// a wildcard only as the whole left-most label, the common name only when
// there are no DNS names; case-insensitive. They are applied to a
// certificate that holds only the server certificate's names.
bool CertificateNamesHost(const wince::BLOB& certificate, const char* host) {
    if (certificate.pBlobData == nullptr || certificate.cbSize == 0) return false;
    CertificateNames names;
    X509* holder = nullptr;
    bool named = ReadNames(certificate, &names) && (holder = X509_new()) != nullptr &&
                 X509_set_subject_name(holder, names.subject) == 1;
    for (int i = 0; named && i < sk_X509_EXTENSION_num(names.extensions); ++i) {
        named = X509_add_ext(holder, sk_X509_EXTENSION_value(names.extensions, i), -1) == 1;
    }
    named = named &&
            X509_check_host(holder, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
    X509_free(holder);
    ERR_clear_error();
    return named;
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
