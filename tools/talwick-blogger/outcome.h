// What a call came to, in words and as the tool's exit status.
#ifndef TALWICK_CLI_OUTCOME_H
#define TALWICK_CLI_OUTCOME_H

#include <cstdint>
#include <string>

namespace cli {

// Exit statuses of talwick-blogger.
enum ExitStatus : int {
    kExitSuccess = 0,       // the exchange finished and the server answered 2xx
    kExitLocalFailure = 1,  // the tool itself failed (a file it needs to read or write)
    kExitUsage = 2,         // the command line or an input was not usable; nothing was sent
    kExitRefused = 3,       // the library refused an argument; nothing was sent
    kExitSetupFailure = 4,  // the library could not set up the exchange or the response file
    kExitNoReply = 5,       // the exchange finished but no HTTP reply arrived
    kExitHttpError = 6,     // the server answered with a status other than 2xx
};

// The exit status for a library result code other than 999.
ExitStatus ExitStatusForResult(std::int32_t result);

// The meaning of a library result code other than 999, in a sentence.
std::string ExplainResult(std::int32_t result);

}  // namespace cli

#endif
