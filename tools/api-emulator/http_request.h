// HTTP/1.1 requests as they arrive on one connection: lines may end in a
// bare LF or in CR LF, bodies are read by Content-Length, and one
// connection carries any number of requests in turn.
#ifndef API_EMULATOR_HTTP_REQUEST_H
#define API_EMULATOR_HTTP_REQUEST_H

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whether the head's lines ended in bare LF, in CR LF, or in a mixture.
    enum class LineEnds { kBareLf, kCrLf, kMixed } lineEnds = LineEnds::kBareLf;

    // The first header named `name` (any case), or empty.
    std::string Header(std::string_view name) const;
};

// Collects the bytes of one connection and takes complete requests out of
// them. Empty lines before a request line are skipped, as a server should:
// some clients end a request with an extra line end.
class RequestReader {
  public:
    static constexpr std::size_t kHeadLimit = 16 * 1024;
    static constexpr std::size_t kBodyLimit = 1024 * 1024;

    enum class Status { kNeedMore, kRequest, kMalformed };

    void Feed(std::string_view bytes) { buffer_.append(bytes); }
    // kRequest with the next request in `request`, or kMalformed with the
    // status to answer (400, 413, 431 or 501) and the reason in `error`.
    Status Next(Request* request, int* errorStatus, std::string* error);

  private:
    std::string buffer_;
};

// Splits an application/x-www-form-urlencoded body into its fields,
// decoding "%XX" and "+". False when an escape is malformed.
bool DecodeForm(std::string_view body, std::map<std::string, std::string>* fields);

}  // namespace emulator

#endif
