// Fuzzes one export (chosen at build time by FUZZED_OPERATION, its ordinal)
// under the recording fake platform: random UTF-16 arguments, a random
// platform fault and random reply pieces. Whatever the input, the call must
// return one of its result codes, refuse without touching the platform or
// the response file, send a request whose framing is intact and whose
// values arrive unchanged, release what it opened, and store at most 5000
// bytes of the reply, all of what the server sent unless the reply was
// already complete.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "reply_framing.h"
#include "request_checks.h"
#include "talwick_blogger_ssl.h"
#include "wince.h"

#ifndef FUZZED_OPERATION
#error "FUZZED_OPERATION names the export by its ordinal"
#endif

namespace {

constexpr int kTokenExchange = 1;
constexpr int kTokenRefresh = 2;
constexpr int kPostCreation = 3;
constexpr int kPostDeletion = 4;
constexpr int kOperation = FUZZED_OPERATION;
// Counts the text arguments before the output path. It bounds the loops over Case::arguments.
constexpr std::size_t kArgumentCount = kOperation == kPostCreation ? 4 : 3;

const std::u16string kOutputPath = u"reply.txt";
const std::string kApiHost = "www.googleapis.com";

// A case carries at most one fault. kLast repeats the final value and sets the range ConsumeCase
// draws from, so a fault added at the end must also move kLast, and Arrange, ExpectedResult and
// RequestGoesOut must learn about it.
enum class Fault {
    kNone,
    kNoNetwork,
    kUnresolved,
    kNoSocket,
    kSecureModeRefused,
    kHookRefused,
    kConnectFails,
    kSendFails,
    kFileDoesNotOpen,
    kFileWriteFails,
    kReceiveTimesOut,
    kLast = kReceiveTimesOut
};

// An absent argument is passed as a null pointer, which differs from a present one whose text is
// empty.
struct Argument {
    bool present;
    std::u16string wide;
};

// With three arguments the fourth element's `present` is never set, so readers must stop at
// kArgumentCount.
struct Case {
    Argument arguments[4];  // the first kArgumentCount are passed
    bool outputPathPresent;
    bool earlierFile;
    Fault fault;
    std::vector<std::string> replyChunks;
};

// Aborting is what makes the fuzzer report the input and keep it.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    std::abort();
}

void Require(bool holds, const std::string& what) {
    if (!holds) Fail(what);
}

// For the fuzzcheck helpers that return a description of the problem, empty when there is none.
void RequireNoProblem(const std::string& problem) {
    if (!problem.empty()) Fail(problem);
}

// Mostly ASCII and Latin-1, one byte per unit; otherwise any UTF-16 units,
// lone surrogates included. Stops at the first NUL, as the call would.
std::u16string ConsumeWide(FuzzedDataProvider* input) {
    bool anyUnits = input->ConsumeBool();
    std::string bytes = input->ConsumeRandomLengthString(2400);
    std::u16string wide;
    if (anyUnits) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // The low byte comes first: 0x3D 0xD8 gives the unit 0xD83D, a surrogate. Without the
            // casts to unsigned char, a byte of 0x80 or more could sign-extend and spoil the other
            // half. An odd last byte is dropped.
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else {
        for (unsigned char byte : bytes) wide.push_back(byte);
    }
    // Without a NUL, find returns npos and substr keeps everything. The cut keeps the stored text
    // equal to what the export can see through a plain pointer.
    return wide.substr(0, wide.find(u'\0'));
}

// The order of the draws decides what an input means, so changing it gives saved inputs a
// different case.
Case ConsumeCase(FuzzedDataProvider* input) {
    Case c;
    // Faults and absent arguments are rarer than the plain path.
    int fault = input->ConsumeIntegralInRange(0, 2 * static_cast<int>(Fault::kLast));
    // kLast is 10, so the draw runs from 0 to 20. Values 1 to 10 pick a fault, while 0 and 11 to
    // 20 all mean kNone, which is 11 draws out of 21.
    c.fault = fault <= static_cast<int>(Fault::kLast) ? static_cast<Fault>(fault) : Fault::kNone;
    // One value in sixteen leaves the path out, as for each argument below.
    c.outputPathPresent = input->ConsumeIntegralInRange(0, 15) != 0;
    c.earlierFile = input->ConsumeBool();
    for (std::size_t i = 0; i < kArgumentCount; ++i) {
        c.arguments[i].present = input->ConsumeIntegralInRange(0, 15) != 0;
        c.arguments[i].wide = ConsumeWide(input);
    }
    int pieces = input->ConsumeIntegralInRange(0, 8);
    // Pieces may be empty, which the fake delivers as a closed connection.
    for (int i = 0; i < pieces && input->remaining_bytes() > 0; ++i) {
        c.replyChunks.push_back(input->ConsumeRandomLengthString(6000));
    }
    // Whatever input remains becomes one last piece with no limit of 6000, so a case has up to
    // nine pieces and replies can pass the 5000 bytes that may be stored.
    if (input->remaining_bytes() > 0)
        c.replyChunks.push_back(input->ConsumeRemainingBytesAsString());
    return c;
}

// Sets only the field its fault needs and relies on the rest being at their defaults, so
// fake::Reset must run first.
void Arrange(const Case& c, fake::Script* script) {
    switch (c.fault) {
        case Fault::kNone:
            break;
        case Fault::kNoNetwork:
            // The fake's WSAStartup fails on any result other than 0.
            script->startupResult = 10091;
            break;
        case Fault::kUnresolved:
            script->hostResolves = false;
            break;
        case Fault::kNoSocket:
            script->socketHandle = wince::INVALID_SOCKET;
            break;
        case Fault::kSecureModeRefused:
            // Reaches the export only through the SO_SECURE option; the fake lets other options
            // succeed on a valid socket.
            script->secureResult = -1;
            break;
        case Fault::kHookRefused:
            script->hookResult = -1;
            break;
        case Fault::kConnectFails:
            script->connectResult = -1;
            break;
        case Fault::kSendFails:
            script->sendResult = -1;
            break;
        case Fault::kFileDoesNotOpen:
            script->fileOpens = false;
            break;
        case Fault::kFileWriteFails:
            script->fileWriteFails = true;
            break;
        case Fault::kReceiveTimesOut:
            // Takes effect after the last piece, so the pieces before it still arrive and must be
            // stored.
            script->endOfReply = -1;
            break;
    }
    script->replyChunks = c.replyChunks;
}

// The pointer refers into the Case, which must outlive the call.
const char16_t* Pointer(const Argument& argument) {
    return argument.present ? argument.wide.c_str() : nullptr;
}

int Call(const Case& c) {
    const char16_t* output = c.outputPathPresent ? kOutputPath.c_str() : nullptr;
    const Argument* a = c.arguments;
    // The first argument is the authorization code, the refresh token or the access token,
    // depending on the export; the checks below read it from the same index.
    switch (kOperation) {
        case kTokenExchange:
            return GBLOGGERTokenSSL(Pointer(a[0]), Pointer(a[1]), Pointer(a[2]), output);
        case kTokenRefresh:
            return GoogleBloggerTokenRefreshSSL(Pointer(a[0]), Pointer(a[1]), Pointer(a[2]),
                                                output);
        case kPostCreation:
            return GoogleBloggerPostSSL(Pointer(a[0]), Pointer(a[1]), Pointer(a[2]), Pointer(a[3]),
                                        output);
        default:
            return GoogleBloggerDeleteEntrySSL(Pointer(a[0]), Pointer(a[1]), Pointer(a[2]), output);
    }
}

// The argument as the platform converts it.
std::string Narrow(const std::u16string& wide) {
    // The length -1 includes the terminator, so "abc" gives a size of 4. The second call fills
    // that many bytes, and the cut at the first NUL leaves "abc".
    int size = wince::WideCharToMultiByte(wince::CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr,
                                          nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    wince::WideCharToMultiByte(wince::CP_ACP, 0, wide.c_str(), -1, &narrow[0], size, nullptr,
                               nullptr);
    return narrow.substr(0, narrow.find('\0'));
}

bool HasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control byte.
        // Tab is let through, and 0x7F counts as control.
        unsigned char byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// Short, present arguments and a clean access token fit every request: a
// refusal of those is a fault.
bool PlainlyAcceptable(const Case& c) {
    // Works in one direction only: a case that returns false may be refused or accepted, but one
    // that returns true must not be refused.
    if (!c.outputPathPresent) return false;
    for (std::size_t i = 0; i < kArgumentCount; ++i) {
        // The limit of 40 applies to the converted bytes, not to the UTF-16 units.
        if (!c.arguments[i].present || Narrow(c.arguments[i].wide).size() > 40) return false;
    }
    // These two exports put the first argument in the Authorization header, where a control byte
    // could break the line. The token exports send theirs as a form field.
    bool carriesToken = kOperation == kPostCreation || kOperation == kPostDeletion;
    return !(carriesToken && HasControlByte(Narrow(c.arguments[0].wide)));
}

// Holds for calls that were not refused. A failed lookup, connect or send and a receive that times
// out all fall to the default: the exchange counts as done, and CheckStoredReply judges what the
// file holds.
int ExpectedResult(const Case& c) {
    switch (c.fault) {
        case Fault::kNoNetwork:
            return TALWICK_NO_NETWORK;
        case Fault::kNoSocket:
        case Fault::kSecureModeRefused:
            return TALWICK_NO_SECURE_SOCKET;
        case Fault::kHookRefused:
            return TALWICK_NO_CERTIFICATE_HOOK;
        case Fault::kFileDoesNotOpen:
            return TALWICK_NO_RESPONSE_FILE;
        // The pieces {"abc"} expect TALWICK_NO_RESPONSE_FILE, but {"", "abc"} expect
        // TALWICK_EXCHANGE_DONE, because the first receive returns 0 and ends the reply.
        case Fault::kFileWriteFails:
            // Only a write that has bytes to write can fail.
            return !c.replyChunks.empty() && !c.replyChunks[0].empty() ? TALWICK_NO_RESPONSE_FILE
                                                                       : TALWICK_EXCHANGE_DONE;
        default:
            return TALWICK_EXCHANGE_DONE;
    }
}

// A failing send is left out although the fake records the bytes offered to it. A failing file
// write is included, since the request has gone out before any reply can be written.
bool RequestGoesOut(Fault fault) {
    return fault == Fault::kNone || fault == Fault::kFileWriteFails ||
           fault == Fault::kReceiveTimesOut;
}

std::string Decoded(const std::string& segment) {
    std::string decoded;
    Require(fuzzcheck::PercentDecode(segment, fuzzcheck::IsUnreservedInPath, &decoded),
            "path segment badly encoded: " + segment);
    return decoded;
}

void CheckTokenRequest(const fuzzcheck::Request& request, const Case& c) {
    Require(request.method == "POST" && request.path == "/oauth2/v3/token", "token request line");
    // Compares vectors, so the order of the headers matters as well as the set. The form fields
    // below are held to their order in the same way.
    Require(fuzzcheck::HeaderNames(request) ==
                std::vector<std::string>{"Host", "Content-type", "Accept", "Content-Length"},
            "token request headers");
    Require(
        fuzzcheck::HeaderValue(request, "Content-type") == "application/x-www-form-urlencoded" &&
            fuzzcheck::HeaderValue(request, "Accept") == "*/*",
        "token request header values");
    // One LF follows the body, outside its length.
    const std::string& rest = request.afterHead;
    // The emptiness test must come first, as back() needs at least one character. For "a=b\n" the
    // body is "a=b" and Content-Length must be 3.
    Require(!rest.empty() && rest.back() == '\n', "no LF after the form body");
    std::string body = rest.substr(0, rest.size() - 1);
    RequireNoProblem(fuzzcheck::CheckContentLength(request, body.size()));

    std::vector<std::pair<std::string, std::string>> fields;
    RequireNoProblem(fuzzcheck::ParseForm(body, &fields));
    // The first argument is the code for an exchange and the refresh token for a refresh, so it
    // lands under a different field name in each.
    std::string grant = Narrow(c.arguments[0].wide), secret = Narrow(c.arguments[1].wide),
                id = Narrow(c.arguments[2].wide);
    std::vector<std::pair<std::string, std::string>> expected;
    if (kOperation == kTokenExchange) {
        expected = {{"code", grant},
                    {"client_secret", secret},
                    {"client_id", id},
                    {"redirect_uri", "urn:ietf:wg:oauth:2.0:oob"},
                    {"grant_type", "authorization_code"}};
    } else {
        expected = {{"client_id", id},
                    {"client_secret", secret},
                    {"refresh_token", grant},
                    {"grant_type", "refresh_token"}};
    }
    Require(fields == expected, "form fields differ from the arguments");
}

void CheckPostCreationRequest(const std::vector<std::string>& sent, const Case& c) {
    // The head is parsed from sent[0] and the body read from sent[1], so this must hold before
    // either is touched.
    Require(sent.size() == 2, "post creation sends head and body apart");
    fuzzcheck::Request request;
    RequireNoProblem(fuzzcheck::ParseRequest(sent[0], &request));
    Require(request.afterHead.empty(), "the head's send carries more than the head");
    Require(fuzzcheck::HeaderNames(request) ==
                std::vector<std::string>{"Host", "Authorization", "Content-Type", "Content-Length"},
            "post creation headers");
    Require(fuzzcheck::HeaderValue(request, "Host") == kApiHost, "Host line");
    Require(fuzzcheck::HeaderValue(request, "Authorization") ==
                "AuthSub token=" + Narrow(c.arguments[0].wide),
            "Authorization value");
    Require(fuzzcheck::HeaderValue(request, "Content-Type") == "application/json", "Content-Type");
    RequireNoProblem(fuzzcheck::CheckContentLength(request, sent[1].size()));

    const std::string prefix = "/blogger/v3/blogs/", suffix = "/posts/";
    const std::string& path = request.path;
    // The length test keeps prefix and suffix from sharing a slash. "/blogger/v3/blogs/posts/" has
    // 24 characters and matches both, but they need 18 + 7 = 25, and the subtraction for the
    // segment would wrap below zero.
    Require(request.method == "POST" && path.size() >= prefix.size() + suffix.size() &&
                path.compare(0, prefix.size(), prefix) == 0 &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0,
            "post creation path: " + path);
    std::string segment = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    std::string blogId = Narrow(c.arguments[1].wide);
    Require(Decoded(segment) == blogId, "blog id in the path differs");

    // The body must match byte for byte, spacing included. The blog id stands here as converted,
    // while in the path it is percent-encoded.
    std::string body = "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"" + blogId +
                       "\"   },  \"title\": \"" + Narrow(c.arguments[2].wide) +
                       "\",   \"content\": \"" + Narrow(c.arguments[3].wide) + "\"  } \n";
    Require(sent[1] == body, "post body differs from the arguments");
}

void CheckPostDeletionRequest(const fuzzcheck::Request& request, const Case& c) {
    Require(request.method == "DELETE", "deletion method");
    Require(fuzzcheck::HeaderNames(request) ==
                std::vector<std::string>{"Host", "Authorization", "Accept"},
            "deletion headers");
    Require(
        fuzzcheck::HeaderValue(request, "Authorization") == "Bearer " + Narrow(c.arguments[0].wide),
        "Authorization value");
    Require(fuzzcheck::HeaderValue(request, "Accept") == "*/*", "Accept value");
    Require(request.afterHead == "\n", "deletion ends in one LF after the empty line");

    const std::string prefix = "/blogger/v3/blogs/", middle = "/posts/";
    const std::string& path = request.path;
    Require(path.compare(0, prefix.size(), prefix) == 0, "deletion path: " + path);
    // In "/blogger/v3/blogs/12/posts/34" the search starts at 18 and finds 20, so the blog segment
    // is "12" and the post segment starts at 27. A blog id that itself contains "/posts/" splits
    // correctly only if its slashes arrive encoded; otherwise the comparisons below fail.
    std::size_t middleAt = path.find(middle, prefix.size());
    Require(middleAt != std::string::npos, "deletion path: " + path);
    std::string blogSegment = path.substr(prefix.size(), middleAt - prefix.size());
    std::string postSegment = path.substr(middleAt + middle.size());
    Require(Decoded(blogSegment) == Narrow(c.arguments[1].wide), "blog id in the path differs");
    Require(Decoded(postSegment) == Narrow(c.arguments[2].wide), "post id in the path differs");
}

void CheckRequest(const std::vector<std::string>& sent, const Case& c) {
    if (kOperation == kPostCreation) {
        CheckPostCreationRequest(sent, c);
        return;
    }
    // Also guards the use of sent[0] below. Post creation has returned by now because it uses two
    // sends.
    Require(sent.size() == 1, "the whole request leaves in one send");
    fuzzcheck::Request request;
    RequireNoProblem(fuzzcheck::ParseRequest(sent[0], &request));
    Require(fuzzcheck::HeaderValue(request, "Host") == kApiHost, "Host line");
    if (kOperation == kPostDeletion) {
        CheckPostDeletionRequest(request, c);
    } else {
        CheckTokenRequest(request, c);
    }
}

// What the fake delivers before its first empty piece or its end.
std::string Delivered(const std::vector<std::string>& chunks) {
    std::string delivered;
    for (const std::string& chunk : chunks) {
        // The pieces {"ab", "", "cd"} give "ab": the fake's recv returns 0 for the empty one, and
        // the export should stop there.
        if (chunk.empty()) break;
        delivered += chunk;
    }
    return delivered;
}

void CheckStoredReply(const Case& c) {
    // Must precede the lookup with [], which would create a missing entry and hide that no file
    // was made.
    Require(fake::files().count(kOutputPath) == 1, "no response file after the exchange");
    const std::string& stored = fake::files()[kOutputPath];
    Require(stored.size() <= 5000, "response file holds more than 5000 bytes");
    // The file must exist yet be empty, so an earlier reply has to be gone even when the lookup,
    // connect or send failed. When writing fails, the fake stores nothing.
    if (!RequestGoesOut(c.fault) || c.fault == Fault::kFileWriteFails) {
        Require(stored.empty(), "a reply was stored without a request");
        return;
    }
    std::string delivered = Delivered(c.replyChunks);
    // Stored bytes must be a prefix of what was delivered. Storing more than arrived fails too, as
    // "ab" does not equal "abc".
    Require(delivered.compare(0, stored.size(), stored) == 0, "stored reply is not what arrived");
    // Stopping early is allowed in two cases: the file is full at 5000 bytes, or what it holds is
    // already a complete reply. Otherwise everything delivered must be there.
    if (stored.size() < 5000 && !IsReplyComplete(stored.data(), stored.size())) {
        Require(stored == delivered, "receiving stopped before the reply was complete");
    }
}

void CheckCall(const Case& c, const std::map<std::u16string, std::string>& filesBefore,
               int result) {
    const fake::Record& record = fake::record();
    // The fake counts only successful starts, so under kNoNetwork both numbers must be 0.
    Require(record.startups == record.cleanups, "network library not released once per start");
    // Counts every socket call, including one that returned INVALID_SOCKET, so kNoSocket expects a
    // close as well.
    auto sockets = std::count(record.calls.begin(), record.calls.end(), "socket");
    Require(static_cast<std::size_t>(sockets) == record.closed.size(),
            "a socket not closed exactly once");

    // Comes before the expected result because a refusal is possible under any fault: the export
    // returns before the scripted fault can show.
    if (result == TALWICK_ARGUMENT_REFUSED) {
        Require(record.calls.empty(), "a refusal touched the platform");
        Require(fake::files() == filesBefore, "a refusal touched the response file");
        Require(!PlainlyAcceptable(c), "short plain arguments were refused");
        return;
    }
    Require(result == ExpectedResult(c), "result " + std::to_string(result) + " for fault " +
                                             std::to_string(static_cast<int>(c.fault)));
    // A failed file write goes on to the later checks, because by then the request has been sent
    // and can be examined.
    if (result != TALWICK_EXCHANGE_DONE && c.fault != Fault::kFileWriteFails) {
        Require(record.sent.empty(), "a failed set-up sent something");
        if (result != TALWICK_NO_RESPONSE_FILE) {
            Require(fake::files() == filesBefore, "a failed set-up touched the response file");
        }
        return;
    }
    // A failed lookup, connect or send skips the request check but not the next one, which then
    // demands an empty file.
    if (RequestGoesOut(c.fault)) CheckRequest(record.sent, c);
    CheckStoredReply(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Case c = ConsumeCase(&input);
    // Reset comes before Arrange and before the earlier file is placed, since it would wipe both.
    fake::Reset();
    Arrange(c, &fake::script());
    // Gives the export old contents to replace, so that a refusal that touches them, or an
    // exchange that leaves them, is noticed.
    if (c.earlierFile) fake::files()[kOutputPath] = "earlier reply";
    // A copy, as files() returns the live map that the call is about to change.
    const std::map<std::u16string, std::string> filesBefore = fake::files();
    CheckCall(c, filesBefore, Call(c));
    return 0;
}
