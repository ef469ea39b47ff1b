/*
 * Maps a library result code to the tool's exit status and, separately, to a sentence for the
 * user. A finished exchange says nothing about the server's answer: the library reports it even
 * when the host did not resolve and the reply is empty.
 */
#include "outcome.h"

#include "talwick_blogger_ssl.h"

namespace cli {

ExitStatus ExitStatusForResult(std::int32_t result) {
    switch (result) {
        case TALWICK_EXCHANGE_DONE:
            return kExitSuccess;
        case TALWICK_ARGUMENT_REFUSED:
            return kExitRefused;
        default:
            // Every setup failure shares this status, as does a code the switch does not know, so
            // a new library code is never taken for success.
            return kExitSetupFailure;
    }
}

std::string ExplainResult(std::int32_t result) {
    switch (result) {
        case TALWICK_NO_NETWORK:
            return "the network library could not be started; nothing was sent";
        case TALWICK_NO_SECURE_SOCKET:
            return "no TLS socket could be created; nothing was sent";
        case TALWICK_NO_CERTIFICATE_HOOK:
            return "the server certificate check could not be installed; nothing was sent";
        case TALWICK_ARGUMENT_REFUSED:
            return "the library refused an argument (absent, too long for its fixed request "
                   "buffers, or an access token holding a control byte); nothing was sent";
        case TALWICK_NO_RESPONSE_FILE:
            return "the response file could not be opened (nothing was sent) or not be written "
                   "in full (the reply is lost)";
        case TALWICK_EXCHANGE_DONE:
            return "the exchange ran to its end";
        default:
            return "the library returned an unknown result code";
    }
}

}  // namespace cli
