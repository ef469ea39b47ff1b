// The library allocates nothing on the heap: every allocation made while an
// operation runs is counted, through the sanitizer allocator's hooks, which
// see the C library's and the C++ runtime's allocations as well as the
// library's own. The quiet fake platform allocates nothing itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "quiet_platform.h"
#include "talwick_blogger_ssl.h"

#if defined(__SANITIZE_ADDRESS__)
#define TALWICK_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALWICK_COUNTS_ALLOCATIONS 1
#endif
#endif

#if defined(TALWICK_COUNTS_ALLOCATIONS)
// The sanitizer runtime's interface: calls the hooks on every allocation and
// release of any thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

volatile bool counting = false;
volatile std::size_t allocations = 0;

void CountAllocation(const volatile void*, std::size_t) {
    if (counting) allocations = allocations + 1;
}
void IgnoreRelease(const volatile void*) {}

struct Operation {
    const char* name;
    int (*call)();
};

void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

const char16_t* kOutput = u"reply.txt";

const Operation kOperations[] = {
    {"TokenExchange",
     [] {
         return GBLOGGERTokenSSL(u"4/0AX4XfWh-code", u"GOCSPX-secret",
                                 u"123-abc.apps.googleusercontent.com", kOutput);
     }},
    {"TokenRefresh",
     [] {
         return GoogleBloggerTokenRefreshSSL(u"1//0g-refresh", u"GOCSPX-secret",
                                             u"123-abc.apps.googleusercontent.com", kOutput);
     }},
    {"PostCreation",
     [] {
         return GoogleBloggerPostSSL(u"ya29.a0-token", u"8070105920543249955", u"Hello",
                                     u"<p>First post, caf\u00e9</p>", kOutput);
     }},
    {"PostDeletion",
     [] {
         return GoogleBloggerDeleteEntrySSL(u"ya29.a0-token", u"8070105920543249955",
                                            u"7706273476706534553", kOutput);
     }},
};

class HeapAllocations : public ::testing::TestWithParam<Operation> {};

TEST_P(HeapAllocations, NoneWhileAnOperationRuns) {
#if !defined(TALWICK_COUNTS_ALLOCATIONS)
    GTEST_SKIP() << "counting needs the AddressSanitizer build";
#else
    static bool installed =
        __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreRelease) != 0;
    ASSERT_TRUE(installed);
    // A reply in small pieces, so the receive loop runs many times.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
        "Content-Length: 17\r\n\r\n{\"kind\": \"done\"}\n";
    constexpr int kCalls = 50;
    quiet::ServeReply(reply.data(), reply.size(), 7);

    allocations = 0;
    counting = true;
    int results[kCalls];
    for (int& result : results) result = GetParam().call();
    counting = false;

    EXPECT_EQ(allocations, 0u);
    for (int result : results) ASSERT_EQ(result, TALWICK_EXCHANGE_DONE);
    quiet::Counts counts = quiet::counts();
    EXPECT_GT(counts.bytesSent, 0u);
    EXPECT_EQ(counts.bytesStored, kCalls * reply.size());
    EXPECT_EQ(counts.startups, kCalls);
    EXPECT_EQ(counts.cleanups, kCalls);
    EXPECT_EQ(counts.socketsOpen, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, HeapAllocations, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return info.param.name;
                         });

}  // namespace
