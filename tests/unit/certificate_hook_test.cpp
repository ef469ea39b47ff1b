#include "certificate_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_certificates.h"

namespace {

using test_certificates::Credential;
using test_certificates::Issue;
using test_certificates::Subject;
using test_certificates::ToDer;

const Credential& Root() {
    // Made on first use and kept, so issued certificates and the root placed in a chain come from
    // the same credential.
    static const Credential root = test_certificates::MakeRoot("Talwick Test Root");
    return root;
}

std::string ServerDer(const Subject& subject) {
    return ToDer(Issue(Root(), subject).certificate.get());
}

// Takes the chain by value because a blob needs a writable pointer. The blobs point into these
// strings, which must stay alive and unchanged until the hook returns.
int Validate(std::vector<std::string> chain, wince::DWORD type = wince::SSL_CERT_X509,
             wince::DWORD flags = 0) {
    std::vector<wince::BLOB> blobs;
    for (std::string& der : chain) {
        blobs.push_back(
            {static_cast<wince::DWORD>(der.size()), reinterpret_cast<wince::BYTE*>(der.data())});
    }
    return ValidateServerCertificate(type, reinterpret_cast<wince::LPVOID>(7),
                                     static_cast<wince::DWORD>(blobs.size()), blobs.data(), flags);
}

struct NameCase {
    const char* name;
    Subject subject;
    bool accepted;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ServerName, IsCheckedByTheStandardRules) {
    int result = Validate({ServerDer(GetParam().subject), ToDer(Root().certificate.get())});
    if (GetParam().accepted) {
        EXPECT_EQ(result, wince::SSL_ERR_OKAY);
    } else {
        EXPECT_NE(result, wince::SSL_ERR_OKAY);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hook, ServerName,
    ::testing::Values(
        NameCase{"ApiHost", {"", {"www.googleapis.com"}}, true},
        NameCase{"ApiHostAmongOthers", {"", {"a.example", "www.googleapis.com"}}, true},
        NameCase{"ApiHostInCapitals", {"", {"WWW.GoogleAPIs.COM"}}, true},
        NameCase{"WildcardForTheDomain", {"", {"*.googleapis.com"}}, true},
        NameCase{"AnotherHost", {"", {"www.example.com"}}, false},
        NameCase{"SuffixOfTheHost", {"", {"googleapis.com"}}, false},
        NameCase{"HostWithMoreLabels", {"", {"www.googleapis.com.evil.example"}}, false},
        NameCase{"WildcardOneLevelTooDeep", {"", {"*.www.googleapis.com"}}, false},
        NameCase{"WildcardOverTwoLabels", {"", {"*.com"}}, false},
        NameCase{"PartialWildcard", {"", {"w*.googleapis.com"}}, false},
        NameCase{"WildcardNotLeftMost", {"", {"www.*.com"}}, false},
        NameCase{"CommonNameOnly", {"www.googleapis.com", {}}, true},
        NameCase{
            "CommonNameIgnoredBesideDnsNames", {"www.googleapis.com", {"other.example"}}, false},
        NameCase{"NoNameAtAll", {"", {}}, false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST(Hook, OnlyTheFirstCertificateOfTheChainCounts) {
    std::string right = ServerDer({"", {"www.googleapis.com"}});
    std::string wrong = ServerDer({"", {"www.example.com"}});
    // The right certificate is present but second, so a hook that searched the whole chain would
    // fail here.
    EXPECT_NE(Validate({wrong, right}), wince::SSL_ERR_OKAY);
    EXPECT_EQ(Validate({right, wrong}), wince::SSL_ERR_OKAY);
    // No issuer is sent, yet this passes: issuer trouble reaches the hook through the flags
    // argument.
    EXPECT_EQ(Validate({right}), wince::SSL_ERR_OKAY);
}

TEST(Hook, RefusesWhatThePlatformReportsOrCannotBeRead) {
    std::string right = ServerDer({"", {"www.googleapis.com"}});
    struct Case {
        const char* name;
        std::vector<std::string> chain;
        wince::DWORD type;
        wince::DWORD flags;
    };
    // 0xF0 | 1 fails a hook that compares the flags for equality instead of testing the bit. The
    // garbage needs its explicit length of 11 because it holds a zero byte; its DER header
    // announces 256 bytes and only 7 follow.
    const std::vector<Case> cases = {
        {"issuer unknown", {right}, wince::SSL_CERT_X509, wince::SSL_CERT_FLAG_ISSUER_UNKNOWN},
        {"issuer unknown among other flags", {right}, wince::SSL_CERT_X509, 0xF0 | 1},
        {"another certificate type", {right}, 2, 0},
        {"certificate type zero", {right}, 0, 0},
        {"empty chain", {}, wince::SSL_CERT_X509, 0},
        {"garbage", {std::string("\x30\x82\x01\x00garbage", 11)}, wince::SSL_CERT_X509, 0},
        {"empty certificate", {std::string()}, wince::SSL_CERT_X509, 0},
        {"cut short", {right.substr(0, right.size() / 2)}, wince::SSL_CERT_X509, 0},
        {"trailing bytes", {right + "extra"}, wince::SSL_CERT_X509, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NE(Validate(c.chain, c.type, c.flags), wince::SSL_ERR_OKAY) << c.name;
    }
}

TEST(Hook, AbsentChainIsRefused) {
    EXPECT_NE(ValidateServerCertificate(wince::SSL_CERT_X509, nullptr, 1, nullptr, 0),
              wince::SSL_ERR_OKAY);
    // Trusting the length of 100 alone would mean reading through the null pointer.
    wince::BLOB missing = {100, nullptr};
    EXPECT_NE(ValidateServerCertificate(wince::SSL_CERT_X509, nullptr, 1, &missing, 0),
              wince::SSL_ERR_OKAY);
}

}  // namespace
