// What the end-to-end tests share: the test roots and server identities,
// made once per test program, response files, and the guard that keeps the
// tests away from the real API host.
#ifndef TALWICK_TESTS_E2E_SUPPORT_H
#define TALWICK_TESTS_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "test_certificates.h"
#include "tls_test_server.h"

namespace e2e {

constexpr char kApiHost[] = TALWICK_API_HOST;

// The server identities the tests use, issued by the trusted test root
// unless said otherwise.
struct Identities {
    ServerIdentity apiHost;          // names the API host
    ServerIdentity wildcard;         // "*." and the API host's domain
    ServerIdentity otherHost;        // names another host
    ServerIdentity expired;          // names the API host, expired yesterday
    ServerIdentity untrustedRoot;    // names the API host, issued by an untrusted root
    ServerIdentity viaIntermediate;  // names the API host, issued by an intermediate
};
const Identities& TestIdentities();

// The trusted test root's certificate, DER-encoded.
const std::string& TrustedRootDer();

// A response file in a fresh directory of the test's own.
class ResponseFile {
  public:
    ResponseFile();
    ~ResponseFile();
    const char16_t* path() const { return widePath_.c_str(); }
    bool Exists() const;
    std::string Read() const;
    void Write(const std::string& contents) const;

  private:
    std::string directory_;
    std::string path_;
    std::u16string widePath_;
};

// True when the API host resolves to loopback only. The tests check it
// first: they must never reach the real service.
bool ApiHostIsOnLoopback();

// Open file descriptors of this process.
int OpenDescriptorCount();

// Bytes the process has allocated on the heap and not freed, and how far
// that count may move while nothing leaks: exact under AddressSanitizer;
// glibc's count also holds the chunks its per-thread caches keep.
std::size_t AllocatedBytes();
std::size_t AllocatedBytesTolerance();

}  // namespace e2e

#endif
