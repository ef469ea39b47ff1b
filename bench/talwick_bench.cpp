// Benchmarks one call of each operation against a local TLS server (in a
// child process, so its work is not counted) for three clients, interleaved:
//   library: the shipped shared library;
//   floor:   a minimal OpenSSL client: TCP connect, handshake with the same
//            checks (trusted root, host name), one write of the same request
//            bytes, read the same reply, close, write the reply to a file;
//   libcurl: a fresh easy handle per call, the same request and headers, the
//            same trust store, the reply (head and body) to a file.
// Prints a Markdown table: median and spread (10th to 90th percentile) of
// wall time, median CPU time per call, the ratios library/floor and
// library/libcurl; then the peak memory before and after 10,000 more calls
// of the library. Run it through scripts/bench, which makes the network
// namespace in which the API host is this machine's loopback.
#include <curl/curl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "talwick_blogger_ssl.h"
#include "test_certificates.h"
#include "tls_test_server.h"

namespace {

// The test certificate, the Host line and the lookups of the floor and libcurl share this name, so
// they can only change together.
const std::string kApiHost = TALWICK_API_HOST;
const char kReplyPath[] = "/tmp/talwick-bench-reply.txt";
// Must spell the same file as kReplyPath: the library writes through this UTF-16 form, and
// CheckClients reads the result back through the narrow one.
const char16_t kWideReplyPath[] = u"/tmp/talwick-bench-reply.txt";

// What the API host answers to every request: a token reply's size.
const std::string kReplyBody =
    "{\n  \"access_token\": \"ya29.a0AfB_byC1d2e3f4g5h6i7j8k9l0m1n2o3p4q5r6s7t8u9v0w1x2y3z4A5B6C7D8"
    "E9F0G1H2I3J4K5L6M7N8O9P0Q1R2S3T4U5V6W7X8Y9Z0\",\n  \"expires_in\": 3599,\n  \"scope\": "
    "\"https://www.googleapis.com/auth/blogger\",\n  \"token_type\": \"Bearer\",\n  "
    "\"refresh_token\": "
    "\"1//0gLmNoPqRsTuVwXyZ-aBcDeFgHiJkLmNoPqRsTuVwXyZaBcDeFgHiJkLmNoPqRsTuVw\"\n}\n";
// Defined after kReplyBody because constants in one file are initialized from top to bottom, and
// the length is taken from the finished body. The whole reply must stay below the 5000 bytes that
// FloorCall's buffer holds.
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-cache, "
    "no-store, max-age=0, must-revalidate\r\nDate: Tue, 22 Dec 2026 03:00:00 GMT\r\nServer: "
    "scaffolding on HTTPServer2\r\nContent-Length: " +
    std::to_string(kReplyBody.size()) + "\r\n\r\n" + kReplyBody;

// ---- The four requests, as the library sends them ---------------------------

struct Operation {
    // More than a label for the table: CurlCall compares it with "post creation" to choose a
    // header, so a renamed operation changes what libcurl sends.
    const char* name;
    std::function<int()> libraryCall;
    const char* method;
    std::string path;
    std::vector<std::string> headers;  // beside Host and Content-Length
    std::string body;                  // with what follows the head on the wire
    // Smaller than body.size() by one for the two token forms, whose closing LF goes out
    // uncounted; equal to it for post creation, whose LF belongs to the counted body.
    std::size_t bodyCounted;           // the bytes Content-Length counts
    std::string wire;                  // the request's bytes
};

// Lines end in a bare LF, not CRLF, because CheckClients compares the result byte for byte with
// what the library sends. An empty body leaves Content-Length out altogether.
std::string Head(const Operation& op) {
    std::string head =
        std::string(op.method) + " " + op.path + " HTTP/1.1\nHost: " + kApiHost + "\n";
    for (const std::string& header : op.headers) head += header + "\n";
    if (op.body.empty()) return head + "\n";
    return head + "Content-Length: " + std::to_string(op.bodyCounted) + "\n\n";
}

std::vector<Operation> Operations() {
    const std::string clientId = "123-abc.apps.googleusercontent.com";
    // Encoded by hand to match the plain arguments of the library call below: the code
    // "4/0AX4XfWh-bench" appears here as "4%2F0AX4XfWh-bench". Change one and the other must
    // follow, or CheckClients stops the run.
    const std::string exchangeForm =
        "code=4%2F0AX4XfWh-bench&client_secret=GOCSPX-secret&client_id=" + clientId +
        "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code";
    const std::string refreshForm = "client_id=" + clientId +
                                    "&client_secret=GOCSPX-secret&refresh_token=1%2F%2F0g-refresh"
                                    "&grant_type=refresh_token";
    // The tab, the runs of spaces and the final LF are all part of the comparison with the
    // library's bytes, so this text cannot be tidied.
    const std::string postBody =
        "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"8070105920543249955\"   }, "
        " "
        "\"title\": \"Benchmark\",   \"content\": \"<p>One post of many, measured.</p>\"  } \n";
    const std::vector<std::string> formHeaders = {"Content-type: application/x-www-form-urlencoded",
                                                  "Accept: */*"};
    std::vector<Operation> operations = {
        {"token exchange",
         [] {
             return GBLOGGERTokenSSL(u"4/0AX4XfWh-bench", u"GOCSPX-secret",
                                     u"123-abc.apps.googleusercontent.com", kWideReplyPath);
         },
         "POST", "/oauth2/v3/token", formHeaders, exchangeForm + "\n", exchangeForm.size(), ""},
        {"token refresh",
         [] {
             return GoogleBloggerTokenRefreshSSL(u"1//0g-refresh", u"GOCSPX-secret",
                                                 u"123-abc.apps.googleusercontent.com",
                                                 kWideReplyPath);
         },
         "POST", "/oauth2/v3/token", formHeaders, refreshForm + "\n", refreshForm.size(), ""},
        {"post creation",
         [] {
             return GoogleBloggerPostSSL(u"ya29.a0-token", u"8070105920543249955", u"Benchmark",
                                         u"<p>One post of many, measured.</p>", kWideReplyPath);
         },
         "POST",
         "/blogger/v3/blogs/8070105920543249955/posts/",
         {"Authorization: AuthSub token=ya29.a0-token", "Content-Type: application/json"},
         postBody,
         postBody.size(),
         ""},
        {"post deletion",
         [] {
             return GoogleBloggerDeleteEntrySSL(u"ya29.a0-token", u"8070105920543249955",
                                                u"7706273476706534553", kWideReplyPath);
         },
         "DELETE",
         "/blogger/v3/blogs/8070105920543249955/posts/7706273476706534553",
         {"Authorization: Bearer ya29.a0-token", "Accept: */*"},
         "",
         0,
         ""},
    };
    for (Operation& op : operations) {
        // Deletion's head is followed by one more LF.
        op.wire = Head(op) + (op.body.empty() ? "\n" : op.body);
    }
    return operations;
}

// Skips the kill at the end of main. A server process that is already running then ends through
// the parent-death signal it asked for.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// Binary mode keeps each CR and LF for the exact comparison. A file that cannot be opened reads as
// empty text, which never equals kReply.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteReplyFile(const char* data, std::size_t length) {
    // Opening with "w" empties the file even when nothing was received, so a failed call cannot
    // pass with the reply of the client before it.
    std::FILE* file = std::fopen(kReplyPath, "w");
    if (file == nullptr) return;
    if (length > 0) std::fwrite(data, length, 1, file);
    std::fclose(file);
}

// ---- The floor ----------------------------------------------------------------

SSL_CTX* FloorContext() {
    // Built on the first call and shared by later ones. That first call happens in CheckClients,
    // so loading the trust store is not part of any timed sample.
    static SSL_CTX* context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        // OpenSSL takes the root from the file named by SSL_CERT_FILE, so main has to write that
        // file before the first FloorCall.
        SSL_CTX_set_default_verify_paths(made);
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        return made;
    }();
    return context;
}

// Gives 0 only when the name does not resolve. A failed connect or handshake ends as 999 with an
// empty file, which is also how the library reports an unreachable host.
int FloorCall(const Operation& op) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(kApiHost.c_str(), "443", &hints, &found) != 0) return 0;
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    bool connected = connect(descriptor, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    SSL* ssl = SSL_new(FloorContext());
    SSL_set_fd(ssl, descriptor);
    // This only tells the server which name is wanted. The check of the certificate against the
    // name comes from SSL_set1_host below; without it, a certificate for another host under the
    // same root would pass. Both must be set before SSL_connect.
    SSL_set_tlsext_host_name(ssl, kApiHost.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, kApiHost.c_str());
    char reply[5000];
    std::size_t received = 0;
    if (connected && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, op.wire.data(), static_cast<int>(op.wire.size())) > 0) {
        // The server keeps the connection open, so reading until it closes would hang; the known
        // length ends the loop instead. One SSL_read may return only a part, hence the running
        // offset.
        while (received < kReply.size()) {
            int count = SSL_read(ssl, reply + received, static_cast<int>(sizeof reply - received));
            if (count <= 0) break;
            received += static_cast<std::size_t>(count);
        }
        // Sends the closing notice without waiting for the server's own. It stays inside this
        // branch because it is meant for a connection whose handshake succeeded.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // SSL_free leaves a descriptor given through SSL_set_fd open, so it is closed here on its own.
    close(descriptor);
    // OpenSSL's error queue belongs to the thread, and an entry left behind could be mistaken for
    // a failure of the next client's call.
    ERR_clear_error();
    WriteReplyFile(reply, received);
    return 999;
}

// ---- libcurl ------------------------------------------------------------------

std::size_t CollectReply(char* data, std::size_t size, std::size_t count, void* reply) {
    // libcurl delivers the reply in as many pieces as it likes, so each is appended. Returning
    // anything but the full byte count would abort the transfer.
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

int CurlCall(const Operation& op) {
    // A new handle has no open connection to reuse, so each call pays for connect and handshake as
    // the floor does.
    CURL* curl = curl_easy_init();
    std::string url = "https://" + kApiHost + op.path;
    curl_slist* headers = nullptr;
    for (const std::string& header : op.headers)
        headers = curl_slist_append(headers, header.c_str());
    // curl adds "Accept: */*" unless told not to; post creation sends none.
    if (std::string(op.name) == "post creation") headers = curl_slist_append(headers, "Accept:");
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Replaces only the method word. The body comes from POSTFIELDS below, which deletion leaves
    // unset.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, op.method);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!op.body.empty()) {
        // libcurl keeps this pointer and does not copy the bytes, so op must outlive
        // curl_easy_perform. The explicit size leaves out the uncounted LF of the token forms.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, op.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(op.bodyCounted));
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode result = curl_easy_perform(curl);
    // The handle refers to this list during the transfer, so it can be freed only after
    // curl_easy_perform has returned.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    WriteReplyFile(reply.data(), reply.size());
    // Success is mapped to the library's own 999 so that the timing loop can test all three
    // clients alike. An HTTP error status would still count as success here.
    return result == CURLE_OK ? 999 : 0;
}

// ---- Measuring ----------------------------------------------------------------

double CpuSeconds() {
    // This clock adds up user and system time over all threads of this process. The server's work
    // stays out because it runs in a child, which has a clock of its own.
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    // A steady clock is not moved by time adjustments during a run. Its starting point is
    // arbitrary, so only differences between two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Samples {
    std::vector<double> wall, cpu;
};

// Sorts its own copy, so the samples keep their order. The index is cut down to a whole number:
// with 300 values, 0.5 gives 149.5 and picks index 149, and 0.9 gives 269.1 and picks 269. The
// list must not be empty, since size() - 1 would wrap.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

long PeakMemoryKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// ---- The server ---------------------------------------------------------------

struct Pki {
    // The order of these members matters: they are initialized as declared, the server certificate
    // is issued by the root, and the identity is made from the server's certificate and key.
    test_certificates::Credential root = test_certificates::MakeRoot("Talwick Bench Root");
    test_certificates::Credential server = test_certificates::Issue(root, {"", {kApiHost}});
    e2e::ServerIdentity identity{test_certificates::ToPem(server.certificate.get()),
                                 test_certificates::ToPem(server.key.get())};
};

e2e::ReplyScript ReplyKeptOpen() {
    e2e::ReplyScript script;
    script.pieces = {kReply};
    // The service keeps the connection open after replying.
    script.ending = e2e::ReplyScript::Ending::kKeepOpen;
    return script;
}

// Checks, with a server in this process that records what arrives, that the
// floor and the library send the same bytes and that every client stores
// the whole reply.
void CheckClients(const Pki& pki, const std::vector<Operation>& operations) {
    // Lives only as long as this function, so it is gone before main starts the server process.
    e2e::TlsTestServer server(pki.identity, ReplyKeptOpen());
    std::size_t connections = 0;
    for (const Operation& op : operations) {
        if (op.libraryCall() != TALWICK_EXCHANGE_DONE) Die(std::string(op.name) + ": library call");
        if (ReadFile(kReplyPath) != kReply) Die(std::string(op.name) + ": library reply");
        // Each operation makes three connections with the library's first, so this waits for
        // totals of 1, 4, 7 and 10. The floor has not connected yet at that point, which makes the
        // last capture the library's.
        if (!server.WaitForConnections(++connections, std::chrono::seconds(5))) Die("server");
        // Comparing the library alone is enough, because FloorCall writes op.wire as it stands.
        if (server.Captures().back().Received() != op.wire) {
            Die(std::string(op.name) + ": the library sent other bytes than the floor sends");
        }
        FloorCall(op);
        if (ReadFile(kReplyPath) != kReply) Die(std::string(op.name) + ": floor reply");
        if (CurlCall(op) != 999 || ReadFile(kReplyPath) != kReply) {
            Die(std::string(op.name) + ": libcurl reply");
        }
        connections += 2;
    }
    server.WaitForConnections(connections, std::chrono::seconds(5));
}

// Returns once the child's server object has been constructed. The child reports this with one
// byte through the pipe, so the first timed call does not race the start.
pid_t StartServerProcess(const Pki& pki) {
    int ready[2];
    if (pipe(ready) != 0) Die("pipe");
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the benchmark
        e2e::TlsTestServer server(pki.identity, ReplyKeptOpen());
        char signal = 1;
        if (write(ready[1], &signal, 1) != 1) _exit(1);
        // The loop keeps the server object in scope, and pause returns after a handled signal. The
        // child leaves it only by being killed.
        for (;;) pause();
    }
    // The parent's write end must go before the read. Then a child that dies early, or a fork that
    // failed, gives end of file and reaches Die instead of blocking forever.
    close(ready[1]);
    char signal = 0;
    if (read(ready[0], &signal, 1) != 1) Die("server process did not start");
    close(ready[0]);
    return child;
}

// The position is the client number used in main: 0 for the library, 1 for the floor, 2 for
// libcurl.
const char* kClientNames[] = {"library", "floor", "libcurl"};

}  // namespace

int main(int argc, char** argv) {
    // Zero, a negative number or text that is no number becomes one round, so Percentile has at
    // least one sample.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    int memoryCalls = argc > 2 ? std::atoi(argv[2]) : 10000;
    const char* rootFile = std::getenv("SSL_CERT_FILE");
    if (rootFile == nullptr) Die("run through scripts/bench (SSL_CERT_FILE names the test root)");
    Pki pki;
    {
        // The inner block closes the stream and so flushes the root certificate to disk before any
        // client loads it.
        std::ofstream root(rootFile);
        root << test_certificates::ToPem(pki.root.certificate.get());
    }
    // Writing to a connection the peer has closed would otherwise end the process; now the write
    // fails and the caller sees it. The server child inherits this setting.
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<Operation> operations = Operations();
    // Also serves as a warm-up: one-time setup, such as the floor's context, is done before timing
    // starts.
    CheckClients(pki, operations);
    pid_t server = StartServerProcess(pki);

    // samples[operation][client]
    std::vector<std::vector<Samples>> samples(operations.size(), std::vector<Samples>(3));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t o = 0; o < operations.size(); ++o) {
            for (int k = 0; k < 3; ++k) {
                // Round 0 runs 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1. The shares are
                // exactly equal when the number of rounds is a multiple of three, as the default
                // 300 is.
                int client = (round + k) % 3;  // each goes first as often as the others
                // Wall time is read first here and last below, so the CPU interval lies inside the
                // wall interval.
                double wall = WallSeconds(), cpu = CpuSeconds();
                int result = client == 0   ? operations[o].libraryCall()
                             : client == 1 ? FloorCall(operations[o])
                                           : CurlCall(operations[o]);
                double cpuSpent = CpuSeconds() - cpu, wallSpent = WallSeconds() - wall;
                if (result != 999) Die(std::string(kClientNames[client]) + " call failed");
                samples[o][client].wall.push_back(wallSpent);
                samples[o][client].cpu.push_back(cpuSpent);
            }
        }
    }

    std::printf("| operation | client | median ms | p10-p90 ms | CPU ms/call | library/this |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (std::size_t o = 0; o < operations.size(); ++o) {
        double library = Percentile(samples[o][0].wall, 0.5);
        for (int client = 0; client < 3; ++client) {
            const Samples& s = samples[o][client];
            double median = Percentile(s.wall, 0.5);
            // Rounded, not cut off: 1.109 against a target of 1.10 must not
            // read "1.10".
            char ratio[16] = "";
            // Above 1 means the library is slower: 11 ms against the floor's 10 ms prints 1.10.
            // The library's own row keeps the empty text.
            if (client != 0) std::snprintf(ratio, sizeof ratio, "%.2f", library / median);
            std::printf("| %s | %s | %.3f | %.3f-%.3f | %.3f | %s |\n", operations[o].name,
                        kClientNames[client], median * 1e3, Percentile(s.wall, 0.1) * 1e3,
                        Percentile(s.wall, 0.9) * 1e3, Percentile(s.cpu, 0.5) * 1e3, ratio);
        }
    }

    // The kernel's peak never falls and already includes the floor and libcurl, so the later
    // figure rises only if the library calls push memory beyond everything before them.
    long peakBefore = PeakMemoryKiB();
    for (int call = 0; call < memoryCalls; ++call) {
        // Cycles through the four operations, so the default 10,000 calls give each of them 2,500.
        if (operations[call % operations.size()].libraryCall() != TALWICK_EXCHANGE_DONE) {
            Die("library call failed");
        }
    }
    std::printf(
        "\nPeak memory (RSS) of the process: %ld KiB before and %ld KiB after %d more "
        "library calls.\n",
        peakBefore, PeakMemoryKiB(), memoryCalls);
    kill(server, SIGTERM);
    // Collects the ended child, so no zombie remains and the server is gone before cleanup.
    waitpid(server, nullptr, 0);
    std::remove(kReplyPath);
    curl_global_cleanup();
    return 0;
}
