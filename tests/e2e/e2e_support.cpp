/*
 * Prepares what the end-to-end tests rely on before the first of them runs, and measures the
 * process around them. main registers an environment whose SetUp issues the certificates and
 * writes the trusted root to the file named by SSL_CERT_FILE; the accessors then read from that
 * one shared object until TearDown deletes it. They must not be called outside that span, for
 * instance while test parameters are being built. The remaining functions stand alone: they manage
 * a reply file on disk, check where the API host's name leads, and count open descriptors and heap
 * bytes.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The second test is
// nested because a preprocessor without __has_feature could not parse it.
#define TALWICK_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALWICK_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(TALWICK_TESTS_UNDER_ASAN)
// The sanitizer runtime's count of live heap bytes (not every compiler ships
// its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace e2e {
namespace {

using test_certificates::Credential;
using test_certificates::Issue;
using test_certificates::MakeRoot;
using test_certificates::Subject;
using test_certificates::ToPem;

std::string MakeTempDirectory() {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/talwick-e2e-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    return name;
}

void WriteFile(const std::string& path, const std::string& contents) {
    // Truncating matters when a shorter text replaces a longer one: no tail of the old contents
    // remains.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}

ServerIdentity IdentityOf(const Credential& server, const Credential* intermediate = nullptr) {
    // The server's own certificate comes first and its issuer after it, the order TLS expects. The
    // root is left out, as the client must already have it.
    std::string chain = ToPem(server.certificate.get());
    if (intermediate != nullptr) chain += ToPem(intermediate->certificate.get());
    return {chain, ToPem(server.key.get())};
}

// The roots are members with initializers, so both exist by the time the constructor's body issues
// certificates from them.
struct TestPki {
    Credential trustedRoot = MakeRoot("Talwick Test Root");
    Credential untrustedRoot = MakeRoot("Talwick Untrusted Root");
    Identities identities;
    std::string trustedRootDer;

    TestPki() {
        const std::string domain = std::string(kApiHost).substr(std::string(kApiHost).find('.'));
        identities.apiHost = IdentityOf(Issue(trustedRoot, {"", {kApiHost}}));
        identities.wildcard = IdentityOf(Issue(trustedRoot, {"", {"*" + domain}}));
        identities.otherHost = IdentityOf(Issue(trustedRoot, {"", {"www.example.com"}}));
        Subject expired{"", {kApiHost}};
        // Valid for two days, from three days ago until one day ago.
        expired.validFromSeconds = -3 * 86400;
        expired.validUntilSeconds = -86400;
        identities.expired = IdentityOf(Issue(trustedRoot, expired));
        // Right in its host name and wrong only in its issuer, because SetUp writes just the
        // trusted root to the file.
        identities.untrustedRoot = IdentityOf(Issue(untrustedRoot, {"", {kApiHost}}));
        Subject authority{"Talwick Test Intermediate", {}};
        authority.authority = true;
        Credential intermediate = Issue(trustedRoot, authority);
        identities.viaIntermediate =
            IdentityOf(Issue(intermediate, {"", {kApiHost}}), &intermediate);
        trustedRootDer = test_certificates::ToDer(trustedRoot.certificate.get());
    }
};

// Null except between SetUp and TearDown.
TestPki* pki = nullptr;

// Makes the test roots before any test, and trusts the one: the platform
// loads its trusted roots on its first handshake, from SSL_CERT_FILE.
class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        pki = new TestPki();
        const char* rootFile = std::getenv("SSL_CERT_FILE");
        // A fatal failure leaves SetUp here, before the null pointer could be turned into a path.
        ASSERT_NE(rootFile, nullptr) << "run through run_in_namespace.sh";
        WriteFile(rootFile, ToPem(pki->trustedRoot.certificate.get()));
    }
    void TearDown() override {
        delete pki;
        pki = nullptr;
    }
};

}  // namespace

const Identities& TestIdentities() {
    return pki->identities;
}

const std::string& TrustedRootDer() {
    return pki->trustedRootDer;
}

ResponseFile::ResponseFile() : directory_(MakeTempDirectory()), path_(directory_ + "/reply.txt") {
    // Widens byte by byte, which is right for this ASCII path. The unsigned type keeps a high byte
    // from being sign-extended.
    for (unsigned char c : path_) widePath_.push_back(c);
}

ResponseFile::~ResponseFile() {
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path_.c_str());
    ::rmdir(directory_.c_str());
}

bool ResponseFile::Exists() const {
    struct stat status;
    return ::stat(path_.c_str(), &status) == 0;
}

std::string ResponseFile::Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ResponseFile::Write(const std::string& contents) const {
    WriteFile(path_, contents);
}

bool ApiHostIsOnLoopback() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(kApiHost, nullptr, &hints, &found) != 0) return false;
    bool loopback = true;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        loopback = loopback && entry->ai_family == AF_INET &&
                   reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr ==
                       htonl(INADDR_LOOPBACK);
    }
    ::freeaddrinfo(found);
    return loopback;
}

int OpenDescriptorCount() {
    int count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    while (dirent* entry = ::readdir(directory)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    return count - 1;  // the directory's own descriptor
}

std::size_t AllocatedBytes() {
#if defined(TALWICK_TESTS_UNDER_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::size_t AllocatedBytesTolerance() {
#if defined(TALWICK_TESTS_UNDER_ASAN)
    // The sanitizer's count is exact, so little slack is needed. The larger figure below allows
    // for chunks held in glibc's caches.
    return 4 * 1024;
#else
    return 1024 * 1024;
#endif
}

}  // namespace e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new e2e::Environment);
    return RUN_ALL_TESTS();
}
