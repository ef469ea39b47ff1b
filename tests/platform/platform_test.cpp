/*
 * Tests the wince socket, name lookup and file calls against real TLS connections to a local
 * server and real files in a temporary directory. Platform starts the network library around each
 * of its tests; SecureSocket installs RecordingHook, which stores its arguments in hookCalls and
 * returns hookAnswer, so a test sets the answer before connecting and reads the record afterwards.
 * What the server saw comes from OnlyConnection once the client socket is closed. The tests
 * outside that fixture need no started library, and PlatformUnstarted needs it to be stopped.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "wince.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using e2e::Capture;
using e2e::ReplyScript;
using e2e::ServerIdentity;
using e2e::TestIdentities;
using e2e::TlsTestServer;

// PEM_read_bio_X509 reads one certificate, the first in the text, which is the server's own in the
// chains compared here. The memory BIO reads straight from the identity's string, so that string
// has to live until BIO_free.
std::string FirstCertificateDer(const ServerIdentity& identity) {
    BIO* text = BIO_new_mem_buf(identity.certificateChainPem.data(),
                                static_cast<int>(identity.certificateChainPem.size()));
    X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    BIO_free(text);
    std::string der = test_certificates::ToDer(certificate);
    X509_free(certificate);
    return der;
}

// What the hook was called with, and what it answers.
struct HookCall {
    wince::DWORD type;
    wince::LPVOID argument;
    // Holds the bytes of each certificate, not the blobs, because tests look at them after the
    // connect that ran the hook has returned.
    std::vector<std::string> chain;
    wince::DWORD flags;
};
// Both globals outlive a single test, so SetUp resets them; a test that loops over cases with
// different answers has to reset them itself.
std::vector<HookCall> hookCalls;
int hookAnswer = wince::SSL_ERR_OKAY;

int RecordingHook(wince::DWORD type, wince::LPVOID argument, wince::DWORD chainLength,
                  wince::BLOB* chain, wince::DWORD flags) {
    HookCall call{type, argument, {}, flags};
    for (wince::DWORD i = 0; i < chainLength; ++i) {
        // Built from pointer and length, since DER is binary and may hold zero bytes.
        call.chain.emplace_back(reinterpret_cast<const char*>(chain[i].pBlobData), chain[i].cbSize);
    }
    hookCalls.push_back(call);
    return hookAnswer;
}

class Platform : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests connect to the API host by name, so that name must lead to this machine for
        // the local server to be reached. A failure here keeps the test body from running.
        ASSERT_TRUE(e2e::ApiHostIsOnLoopback()) << "run through run_in_namespace.sh";
        hookCalls.clear();
        hookAnswer = wince::SSL_ERR_OKAY;
        ASSERT_EQ(wince::WSAStartup(0x0101, &data), 0);
    }
    // Pairs with the WSAStartup in SetUp. A start left open would make PlatformUnstarted fail when
    // it runs later in the same process.
    void TearDown() override { EXPECT_EQ(wince::WSACleanup(), 0); }

    // A secure socket with the recording hook and the given receive
    // time-out, not yet connected.
    wince::SOCKET SecureSocket(int receiveTimeoutMs = 5000) {
        wince::SOCKET s = wince::socket(wince::AF_INET, wince::SOCK_STREAM, 0);
        EXPECT_NE(s, wince::INVALID_SOCKET);
        // Secure mode has to come before the hook, because installing a hook on a plain socket is
        // refused, as SocketCallsKeepTheirContract checks. The checks here are EXPECT, as ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_EQ(SetInt(s, wince::SO_SECURE, static_cast<int>(wince::SO_SEC_SSL)), 0);
        // The socket itself is the hook's argument, which lets a test tell that the argument came
        // through unchanged.
        wince::SSLVALIDATECERTHOOK hook = {RecordingHook, reinterpret_cast<wince::LPVOID>(s)};
        EXPECT_EQ(wince::WSAIoctl(s, wince::SO_SSL_SET_VALIDATE_CERT_HOOK, &hook, sizeof hook,
                                  nullptr, 0, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(SetInt(s, wince::SO_RCVTIMEO, receiveTimeoutMs), 0);
        return s;
    }

    static int SetInt(wince::SOCKET s, int option, int value) {
        return wince::setsockopt(s, wince::SOL_SOCKET, option,
                                 reinterpret_cast<const char*>(&value), sizeof value);
    }

    // Connects to the API host, resolved as the library does, on `port`.
    static int ConnectToApiHost(wince::SOCKET s, std::uint16_t port) {
        // Uses the first address of the entry. A failed lookup gives SOCKET_ERROR just like a
        // failed connect, so a caller that expects the error cannot tell the two apart.
        wince::hostent* host = wince::gethostbyname(e2e::kApiHost);
        if (host == nullptr) return wince::SOCKET_ERROR;
        wince::sockaddr_in address{};
        address.sin_family = wince::AF_INET;
        address.sin_port = wince::htons(port);
        std::memcpy(&address.sin_addr, host->h_addr_list[0], sizeof address.sin_addr);
        return wince::connect(s, reinterpret_cast<const wince::sockaddr*>(&address),
                              sizeof address);
    }

    // Call it after closesocket, as the tests do, so that the capture can also tell how the
    // connection ended. When no connection was captured it returns an empty Capture, and the
    // caller's comparisons run without reading past the vector.
    static Capture OnlyConnection(TlsTestServer& server) {
        EXPECT_TRUE(server.WaitForConnections(1, milliseconds(5000)));
        std::vector<Capture> captures = server.Captures();
        return captures.empty() ? Capture() : captures[0];
    }

    wince::WSADATA data;
};

// The server sends the pieces and leaves the connection open, so a receive that returns does so
// because data came or its time-out passed, not because the peer closed.
ReplyScript KeepOpen(std::vector<std::string> pieces = {}) {
    ReplyScript script;
    script.pieces = std::move(pieces);
    script.ending = ReplyScript::Ending::kKeepOpen;
    return script;
}

TEST_F(Platform, SecureConnectionCarriesRequestAndReplyAndClosesWithCloseNotify) {
    TlsTestServer server(TestIdentities().apiHost, KeepOpen({"reply"}), 0);
    wince::SOCKET s = SecureSocket();
    ASSERT_EQ(ConnectToApiHost(s, server.port()), 0);
    EXPECT_EQ(wince::send(s, "GET / HTTP/1.1\n", 15, 0), 15);
    EXPECT_EQ(wince::send(s, "\n", 1, 0), 1);
    char buffer[100];
    // Asks for up to 100 bytes and must return with the 5 that came. Waiting for a full buffer
    // would end in the time-out, as the server stays open.
    ASSERT_EQ(wince::recv(s, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "reply");
    EXPECT_EQ(wince::closesocket(s), 0);

    Capture capture = OnlyConnection(server);
    EXPECT_EQ(capture.serverName, e2e::kApiHost);
    // The two sends must reach the server as two reads, in order and not joined.
    EXPECT_EQ(capture.reads, (std::vector<std::string>{"GET / HTTP/1.1\n", "\n"}));
    EXPECT_TRUE(capture.closeNotifyReceived);
}

TEST_F(Platform, SpeaksTls12AndTls13) {
    struct Case {
        int highestVersion;
        const char* expected;
    };
    // The first case caps the server at TLS 1.2; with 0 the newer version is expected to win.
    // Together they show that the client accepts both and does not insist on one.
    const Case cases[] = {{TLS1_2_VERSION, "TLSv1.2"}, {0, "TLSv1.3"}};
    for (const Case& c : cases) {
        ReplyScript script = KeepOpen({"reply"});
        script.highestTlsVersion = c.highestVersion;
        TlsTestServer server(TestIdentities().apiHost, script, 0);
        wince::SOCKET s = SecureSocket();
        ASSERT_EQ(ConnectToApiHost(s, server.port()), 0) << c.expected;
        ASSERT_EQ(wince::send(s, "\n\n", 2, 0), 2);
        char buffer[8];
        EXPECT_EQ(wince::recv(s, buffer, sizeof buffer, 0), 5) << c.expected;
        wince::closesocket(s);
        EXPECT_EQ(OnlyConnection(server).tlsVersion, c.expected);
    }
}

TEST_F(Platform, HookGetsTheVerifiedChainServerFirstWithItsArgument) {
    TlsTestServer server(TestIdentities().viaIntermediate, KeepOpen(), 0);
    wince::SOCKET s = SecureSocket();
    ASSERT_EQ(ConnectToApiHost(s, server.port()), 0);
    wince::closesocket(s);

    // The hook runs once per handshake. This and the chain size are asserted because the lines
    // after them index into the vectors.
    ASSERT_EQ(hookCalls.size(), 1u);
    const HookCall& call = hookCalls[0];
    EXPECT_EQ(call.type, wince::SSL_CERT_X509);
    EXPECT_EQ(reinterpret_cast<wince::SOCKET>(call.argument), s);
    // No flag is set when the chain leads to a trusted root; the next test covers the other case.
    EXPECT_EQ(call.flags, 0u);
    ASSERT_EQ(call.chain.size(), 3u);  // server, intermediate, root
    EXPECT_EQ(call.chain[0], FirstCertificateDer(TestIdentities().viaIntermediate));
    // The root comes last. The intermediate at index 1 is covered only by the count of three.
    EXPECT_EQ(call.chain[2], e2e::TrustedRootDer());
}

TEST_F(Platform, UntrustedRootIsLeftToTheHookWithTheIssuerUnknownFlag) {
    TlsTestServer server(TestIdentities().untrustedRoot, KeepOpen(), 0);
    wince::SOCKET s = SecureSocket();
    // SetUp left hookAnswer at SSL_ERR_OKAY, so the hook's answer outweighs the unknown issuer and
    // the connect succeeds.
    EXPECT_EQ(ConnectToApiHost(s, server.port()), 0);  // the hook accepts
    wince::closesocket(s);
    ASSERT_EQ(hookCalls.size(), 1u);
    // Masks out the one flag, so other flags may be set without failing the test.
    EXPECT_EQ(hookCalls[0].flags & wince::SSL_CERT_FLAG_ISSUER_UNKNOWN,
              wince::SSL_CERT_FLAG_ISSUER_UNKNOWN);
    EXPECT_EQ(hookCalls[0].chain[0], FirstCertificateDer(TestIdentities().untrustedRoot));
}

TEST_F(Platform, WithoutAHookOnlyATrustedChainForTheResolvedNameIsAccepted) {
    struct Case {
        const char* name;
        const ServerIdentity& identity;
        bool accepted;
    };
    const Case cases[] = {{"API host", TestIdentities().apiHost, true},
                          {"another host", TestIdentities().otherHost, false},
                          {"untrusted root", TestIdentities().untrustedRoot, false}};
    for (const Case& c : cases) {
        TlsTestServer server(c.identity, KeepOpen(), 0);
        // Built by hand, because SecureSocket would install the hook and hand the decision to it.
        wince::SOCKET s = wince::socket(wince::AF_INET, wince::SOCK_STREAM, 0);
        ASSERT_EQ(SetInt(s, wince::SO_SECURE, static_cast<int>(wince::SO_SEC_SSL)), 0);
        ASSERT_EQ(SetInt(s, wince::SO_RCVTIMEO, 5000), 0);
        EXPECT_EQ(ConnectToApiHost(s, server.port()), c.accepted ? 0 : wince::SOCKET_ERROR)
            << c.name;
        wince::closesocket(s);
    }
}

TEST_F(Platform, RefusedHandshakeLeavesASocketThatNeitherSendsNorReceives) {
    struct Case {
        const char* name;
        const ServerIdentity& identity;
        int hookAnswer;
        bool hookCalled;
    };
    // The expired case has a hook that would accept, yet expects no call: the platform refuses
    // that certificate before asking. In the first case the hook is asked once and its refusal
    // ends the connect.
    const Case cases[] = {
        {"refused by the hook", TestIdentities().apiHost, wince::SSL_ERR_CERT_UNKNOWN, true},
        {"expired, refused by the platform", TestIdentities().expired, wince::SSL_ERR_OKAY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case clears the record left by the one
        // before it.
        hookCalls.clear();
        hookAnswer = c.hookAnswer;
        TlsTestServer server(c.identity, KeepOpen({"reply"}), 0);
        wince::SOCKET s = SecureSocket();
        EXPECT_EQ(ConnectToApiHost(s, server.port()), wince::SOCKET_ERROR);
        EXPECT_EQ(hookCalls.size(), c.hookCalled ? 1u : 0u);
        EXPECT_EQ(wince::send(s, "GET", 3, 0), wince::SOCKET_ERROR);
        char buffer[10];
        EXPECT_EQ(wince::recv(s, buffer, sizeof buffer, 0), wince::SOCKET_ERROR);
        EXPECT_EQ(wince::closesocket(s), 0);
        Capture capture = OnlyConnection(server);
        // A TLS server completes the handshake only after the client's last message, so this shows
        // that the client broke off before it. The empty reads show that the "GET" tried above
        // never arrived.
        EXPECT_FALSE(capture.handshakeCompleted);
        EXPECT_TRUE(capture.reads.empty());
    }
}

TEST_F(Platform, ReceiveTimeOutBoundsTheHandshakeAndEachReceive) {
    constexpr int kTimeoutMs = 300;
    struct Case {
        const char* name;
        ReplyScript::Opening opening;
        bool connects;
    };
    const Case cases[] = {{"silent during the handshake", ReplyScript::Opening::kStaySilent, false},
                          {"silent after it", ReplyScript::Opening::kHandshake, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No pieces, so after a completed handshake there is nothing to receive and recv can only
        // end by its time-out.
        ReplyScript script = KeepOpen();
        script.opening = c.opening;
        TlsTestServer server(TestIdentities().apiHost, script, 0);
        wince::SOCKET s = SecureSocket(kTimeoutMs);
        auto start = Clock::now();
        int connected = ConnectToApiHost(s, server.port());
        char buffer[10];
        if (c.connects) {
            ASSERT_EQ(connected, 0);
            // Restarts the clock, so the time spent on the handshake does not count towards the
            // receive. In the silent case the clock keeps running from before the connect.
            start = Clock::now();
            EXPECT_EQ(wince::recv(s, buffer, sizeof buffer, 0), wince::SOCKET_ERROR);
        } else {
            EXPECT_EQ(connected, wince::SOCKET_ERROR);
            // Never plain text on a secure socket.
            EXPECT_EQ(wince::send(s, "GET", 3, 0), wince::SOCKET_ERROR);
        }
        auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        // With 300 ms set, 280 to 1299 ms passes. The lower bound shows that the call really
        // waited, with 20 ms for clock rounding; the wide upper one allows for a busy machine.
        EXPECT_GE(elapsed.count(), kTimeoutMs - 20);
        EXPECT_LT(elapsed.count(), kTimeoutMs + 1000);
        wince::closesocket(s);
        Capture capture = OnlyConnection(server);
        EXPECT_EQ(capture.Received().find("GET"), std::string::npos);
    }
}

TEST_F(Platform, SendingToAPeerThatHasGoneFailsWithoutSignallingTheProcess) {
    // The peer replies, closes, and the connection is then written to until
    // the system reports the broken pipe: the call fails, the process lives.
    ReplyScript script;
    // Only the pieces are set. The script's default ending closes the connection after them, which
    // the second recv below sees as 0.
    script.pieces = {"bye"};
    TlsTestServer server(TestIdentities().apiHost, script, 0);
    wince::SOCKET s = SecureSocket();
    ASSERT_EQ(ConnectToApiHost(s, server.port()), 0);
    // The request line is 14 bytes and the two LFs make 16.
    ASSERT_EQ(wince::send(s, "GET / HTTP/1.1\n\n", 16, 0), 16);
    char buffer[16];
    EXPECT_EQ(wince::recv(s, buffer, sizeof buffer, 0), 3);
    EXPECT_EQ(wince::recv(s, buffer, sizeof buffer, 0), 0);  // close_notify
    ASSERT_TRUE(server.WaitForConnections(1, milliseconds(5000)));
    int result = 0;
    // The first writes after the peer has closed can still succeed, since the system takes the
    // data before it learns that nobody reads it. The loop therefore tries up to 100 times, 10 ms
    // apart, about a second in all. By default a write to a broken pipe raises SIGPIPE, which
    // would end the whole test program.
    for (int attempt = 0; attempt < 100 && result != wince::SOCKET_ERROR; ++attempt) {
        result = wince::send(s, "more", 4, 0);
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(result, wince::SOCKET_ERROR);
    EXPECT_EQ(wince::closesocket(s), 0);
}

// Runs one socket through refused calls and then the valid ones, so it also shows that a refusal
// leaves the socket usable. The order matters: the hook is tried before secure mode is on, and
// sending before any connect.
TEST_F(Platform, SocketCallsKeepTheirContract) {
    wince::SOCKET s = wince::socket(wince::AF_INET, wince::SOCK_STREAM, 0);
    ASSERT_NE(s, wince::INVALID_SOCKET);
    wince::SSLVALIDATECERTHOOK hook = {RecordingHook, nullptr};
    // Varies the socket, the code and the stated length around one valid hook record, so each
    // refusal has a single cause.
    auto installHook = [&](wince::SOCKET on, wince::DWORD code, wince::DWORD length) {
        return wince::WSAIoctl(on, code, &hook, length, nullptr, 0, nullptr, nullptr, nullptr);
    };
    EXPECT_EQ(installHook(s, wince::SO_SSL_SET_VALIDATE_CERT_HOOK, sizeof hook),
              wince::SOCKET_ERROR)
        << "hook before secure mode";
    EXPECT_EQ(SetInt(s, wince::SO_SECURE, 0x2003), wince::SOCKET_ERROR) << "unknown secure mode";
    EXPECT_EQ(SetInt(s, 0x7777, 1), wince::SOCKET_ERROR) << "unknown option";
    EXPECT_EQ(SetInt(s, wince::SO_RCVTIMEO, -1), wince::SOCKET_ERROR) << "negative time-out";
    // Two zero bytes would be a harmless time-out as a value, so the length alone is the reason
    // for the refusal.
    const char shortValue[2] = {0, 0};
    EXPECT_EQ(wince::setsockopt(s, wince::SOL_SOCKET, wince::SO_RCVTIMEO, shortValue, 2),
              wince::SOCKET_ERROR)
        << "option value not 4 bytes";
    EXPECT_EQ(SetInt(s, wince::SO_SECURE, static_cast<int>(wince::SO_SEC_SSL)), 0);
    EXPECT_EQ(installHook(s, 0x90730009, sizeof hook), wince::SOCKET_ERROR) << "other code";
    EXPECT_EQ(installHook(s, wince::SO_SSL_SET_VALIDATE_CERT_HOOK, 4), wince::SOCKET_ERROR)
        << "record cut short";
    EXPECT_EQ(installHook(s, wince::SO_SSL_SET_VALIDATE_CERT_HOOK, sizeof hook), 0);
    char buffer[4];
    EXPECT_EQ(wince::send(s, "x", 1, 0), wince::SOCKET_ERROR) << "send before connect";
    EXPECT_EQ(wince::recv(s, buffer, sizeof buffer, 0), wince::SOCKET_ERROR)
        << "receive before connect";
    EXPECT_EQ(wince::closesocket(s), 0);

    // A closed socket and the invalid one fail everywhere, even after a new
    // socket has been made.
    wince::SOCKET later = wince::socket(wince::AF_INET, wince::SOCK_STREAM, 0);
    // The closed handle must not be given out again at once, or the calls on s below would act on
    // the new socket instead of failing.
    EXPECT_NE(later, s);
    // Zero is tried as well, as a handle that no socket call has returned.
    for (wince::SOCKET dead : {s, wince::INVALID_SOCKET, wince::SOCKET{0}}) {
        EXPECT_EQ(SetInt(dead, wince::SO_SECURE, static_cast<int>(wince::SO_SEC_SSL)),
                  wince::SOCKET_ERROR);
        EXPECT_EQ(installHook(dead, wince::SO_SSL_SET_VALIDATE_CERT_HOOK, sizeof hook),
                  wince::SOCKET_ERROR);
        EXPECT_EQ(ConnectToApiHost(dead, 443), wince::SOCKET_ERROR);
        EXPECT_EQ(wince::send(dead, "x", 1, 0), wince::SOCKET_ERROR);
        EXPECT_EQ(wince::recv(dead, buffer, sizeof buffer, 0), wince::SOCKET_ERROR);
        // For s this is a second close, which must report an error and leave later alone; later is
        // still closed successfully below.
        EXPECT_EQ(wince::closesocket(dead), wince::SOCKET_ERROR);
    }
    EXPECT_EQ(wince::closesocket(later), 0);
    EXPECT_EQ(wince::socket(wince::AF_INET, 2, 0), wince::INVALID_SOCKET) << "datagram";
    EXPECT_EQ(wince::socket(23, wince::SOCK_STREAM, 0), wince::INVALID_SOCKET) << "IPv6";
}

TEST_F(Platform, SecureModeIsChosenBeforeConnecting) {
    TlsTestServer server(TestIdentities().apiHost, KeepOpen(), 0);
    wince::SOCKET s = SecureSocket();
    ASSERT_EQ(ConnectToApiHost(s, server.port()), 0);
    // Once connected, the mode is fixed: even setting the mode the socket already has is refused,
    // and so is a second connect.
    EXPECT_EQ(SetInt(s, wince::SO_SECURE, static_cast<int>(wince::SO_SEC_SSL)),
              wince::SOCKET_ERROR);
    EXPECT_EQ(ConnectToApiHost(s, server.port()), wince::SOCKET_ERROR) << "connected already";
    wince::closesocket(s);
}

TEST_F(Platform, NetworkLibraryStartsForVersionsItSupports) {
    struct Case {
        wince::WORD requested;
        int result;
        wince::WORD granted;
    };
    // Winsock keeps the major version in the low byte, so 0x0001 asks for 1.0 and 0x0100 for 0.1,
    // and both are refused. A request above the highest supported version is lowered and not
    // refused: 0x0303 is granted 0x0202.
    const Case cases[] = {{0x0101, 0, 0x0101},
                          {0x0202, 0, 0x0202},
                          {0x0303, 0, 0x0202},
                          {0x0001, 10092, 0},
                          {0x0100, 10092, 0}};
    for (const Case& c : cases) {
        wince::WSADATA started;
        EXPECT_EQ(wince::WSAStartup(c.requested, &started), c.result) << std::hex << c.requested;
        // A refused start must not be paired with a cleanup, which would use up the start made by
        // SetUp and make TearDown fail. Each successful start in the loop is undone at once, so
        // the fixture's own remains.
        if (c.result != 0) continue;
        EXPECT_EQ(started.wVersion, c.granted) << std::hex << c.requested;
        EXPECT_EQ(wince::WSACleanup(), 0);
    }
    EXPECT_NE(wince::WSAStartup(0x0101, nullptr), 0);
}

// Uses plain TEST because the Platform fixture would start the library. It passes only while no
// start is open in the process, whichever tests ran before.
TEST(PlatformUnstarted, RefusesSocketsAndNamesAndUnpairedCleanup) {
    EXPECT_EQ(wince::socket(wince::AF_INET, wince::SOCK_STREAM, 0), wince::INVALID_SOCKET);
    EXPECT_EQ(wince::gethostbyname(e2e::kApiHost), nullptr);
    EXPECT_EQ(wince::WSACleanup(), wince::SOCKET_ERROR);
}

TEST_F(Platform, HostEntryIsTheDevicesShape) {
    wince::hostent* host = wince::gethostbyname(e2e::kApiHost);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, wince::AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr_list[0], nullptr);
    // The length is given on both sides because the loopback address holds zero bytes, at which a
    // C string would stop.
    EXPECT_EQ(std::string(host->h_addr_list[0], 4), std::string("\x7f\x00\x00\x01", 4));
    // The list has one address and ends in a null pointer.
    EXPECT_EQ(host->h_addr_list[1], nullptr);
    // Names under .invalid are reserved never to resolve. The 300 letters further down exceed the
    // length that DNS allows for a name.
    EXPECT_EQ(wince::gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_EQ(wince::gethostbyname(""), nullptr);
    EXPECT_EQ(wince::gethostbyname(nullptr), nullptr);
    EXPECT_EQ(wince::gethostbyname(std::string(300, 'a').c_str()), nullptr);
}

// Compares the bytes as they lie in memory, so the test means the same on any processor: 443 is 1
// * 256 + 187, the bytes 01 and BB.
TEST(PlatformOrder, HtonsPutsTheHighByteFirst) {
    std::uint16_t port = wince::htons(443);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&port), 2), "\x01\xBB");
}

// ---- Files ----------------------------------------------------------------------

class WidePathFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and directory
        // is set only after it succeeded.
        char name[] = "/tmp/talwick-files-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        directory = name;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Widens the directory byte by byte, which is right only for ASCII; the template and the
    // letters mkdtemp fills in are ASCII. The leaf may hold any UTF-16.
    std::u16string Wide(const std::u16string& leaf) const {
        std::u16string wide;
        for (unsigned char c : directory) wide.push_back(c);
        return wide + u"/" + leaf;
    }
    std::string directory;
};

TEST_F(WidePathFiles, UnicodePathBecomesUtf8AndNewFilesAreOwnerOnly) {
    // With no umask, the 0600 seen below must come from _wfopen itself and not from the user's
    // settings. The old mask is put back before the first assertion can leave the test.
    mode_t previous = ::umask(0);
    wince::FILE* file = wince::_wfopen(Wide(u"r\u00e9ponse-\u4e2d-\U0001F600.txt").c_str(), u"w");
    ::umask(previous);
    ASSERT_NE(file, nullptr);
    // fwrite counts items, here one item of 3 bytes, so success is 1 and not 3.
    EXPECT_EQ(wince::fwrite("abc", 3, 1, file), 1u);
    EXPECT_EQ(wince::fclose(file), 0);
    // The expected name spelled out in UTF-8: two bytes for U+00E9, three for U+4E2D and four for
    // U+1F600, which is a surrogate pair in the wide path and must become one sequence.
    const std::string path = directory + "/r\xC3\xA9ponse-\xE4\xB8\xAD-\xF0\x9F\x98\x80.txt";
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 3);
}

TEST_F(WidePathFiles, WriteModeEmptiesAnExistingFile) {
    std::u16string path = Wide(u"reply.txt");
    wince::FILE* first = wince::_wfopen(path.c_str(), u"w");
    ASSERT_NE(first, nullptr);
    wince::fwrite("a longer earlier reply", 22, 1, first);
    wince::fclose(first);
    // Nothing is written through the second file, so a size of 0 shows that opening alone drops
    // the 22 bytes.
    wince::FILE* second = wince::_wfopen(path.c_str(), u"w");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(wince::fclose(second), 0);
    struct stat status;
    ASSERT_EQ(::stat((directory + "/reply.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
}

TEST_F(WidePathFiles, RefusesWhatItCannotOpenAsAsked) {
    struct Case {
        const char* name;
        std::u16string path;
        const char16_t* mode;
    };
    const std::vector<Case> cases = {
        {"append mode", Wide(u"a.txt"), u"a"},
        {"binary write mode", Wide(u"b.txt"), u"wb"},
        {"read mode", Wide(u"c.txt"), u"r"},
        {"unpaired high surrogate", Wide(u"d\xD800.txt"), u"w"},
        {"unpaired low surrogate", Wide(u"e\xDC00.txt"), u"w"},
        {"empty path", u"", u"w"},
        {"missing directory", Wide(u"none/f.txt"), u"w"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wince::_wfopen(c.path.c_str(), c.mode), nullptr) << c.name;
    }
    EXPECT_EQ(wince::_wfopen(nullptr, u"w"), nullptr);
    EXPECT_EQ(wince::_wfopen(Wide(u"g.txt").c_str(), nullptr), nullptr);
}

}  // namespace
