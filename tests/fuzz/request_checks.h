// Independent checks of the requests the library sends and of what it leaves
// in the response file, for the fuzz targets. Each check returns an empty
// text when it holds, and otherwise says what is wrong.
#ifndef TALWICK_TESTS_FUZZ_REQUEST_CHECKS_H
#define TALWICK_TESTS_FUZZ_REQUEST_CHECKS_H

#include <string>
#include <utility>
#include <vector>

namespace fuzzcheck {

struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string afterHead;                                     // every byte after the empty line
};

// Splits the bytes on the wire into request line, header lines and the rest,
// checking the shared framing: no CR or NUL anywhere in the head, lines end
// in LF, "METHOD SP PATH SP HTTP/1.1", each header "Name: value" with a token
// name and no control byte but TAB in the value, and an empty line ending
// the head.
std::string ParseRequest(const std::string& wire, Request* request);

// "Content-Length" present exactly once, decimal without sign or leading
// zeros, and equal to `bodyLength`.
std::string CheckContentLength(const Request& request, std::size_t bodyLength);

// Names of the header lines, in order.
std::vector<std::string> HeaderNames(const Request& request);
std::string HeaderValue(const Request& request, const std::string& name);

// Undoes "%XX" escapes; false when an escape is malformed, lower case, or
// when a byte outside `mayStandRaw` stands unescaped.
bool PercentDecode(const std::string& encoded, bool (*mayStandRaw)(unsigned char),
                   std::string* decoded);

// Bytes that may stand unescaped in a path segment and in a form value.
bool IsUnreservedInPath(unsigned char byte);
bool MayStandInFormValue(unsigned char byte);

// Splits a form body into its fields' names and decoded values.
std::string ParseForm(const std::string& body,
                      std::vector<std::pair<std::string, std::string>>* fields);

}  // namespace fuzzcheck

#endif
