// The two requests to the OAuth 2.0 token endpoint: exchanging an
// authorization code for tokens, and refreshing an access token. Both POST a
// form whose every value is percent-encoded; the whole request, body and the
// LF after it included, is composed in the request buffer and sent at once.
#include "exchange.h"
#include "form_value.h"
#include "narrow_text.h"
#include "request_buffer.h"
#include "talwick_blogger_ssl.h"
#include "text_writer.h"

namespace {

constexpr std::size_t kBodyBufferSize = 1000;

constexpr char kTokenPath[] = "/oauth2/v3/token";
constexpr char kContentTypeLine[] = "Content-type: application/x-www-form-urlencoded";
constexpr char kOutOfBandRedirect[] = "urn:ietf:wg:oauth:2.0:oob";

// "POST ", the path, the request line's end and the Host line beside the
// host, the Content-type and Accept lines, "Content-Length: " beside its
// digits, the empty line, the LF after the body and the NUL.
constexpr std::size_t kRequestFixedLength =
    5 + sizeof kTokenPath - 1 + kRequestLineAndHostFixedLength + sizeof kContentTypeLine - 1 + 1 +
    sizeof kAcceptLine - 1 + 1 + 16 + 2 + 1 + 1;
static_assert(kRequestFixedLength == 118, "the request's constant texts take 118 bytes");
static_assert(kRequestBufferSize - kRequestFixedLength < kBodyBufferSize,
              "a body that fits the request fits the body buffer");

// Each value is at most as long as its encoding.
using FormText = NarrowText<kEncodedValueLimit>;

// The three arguments both operations take, in their order: the grant (an
// authorization code or a refresh token), the client secret, the client id.
struct TokenArguments {
    FormText grant;
    FormText clientSecret;
    FormText clientId;
};

bool ConvertArguments(const TalwickWideChar* grant, const TalwickWideChar* clientSecret,
                      const TalwickWideChar* clientId, TokenArguments* texts) {
    return ConvertToNarrow(grant, &texts->grant) &&
           ConvertToNarrow(clientSecret, &texts->clientSecret) &&
           ConvertToNarrow(clientId, &texts->clientId);
}

struct FormField {
    const char* leadingText;  // the field's name with its "=", after "&" but for the first
    const char* value;        // narrow, not yet encoded
};

// The form body; false when a value's encoding or the body does not fit.
bool ComposeBody(const FormField* fields, std::size_t fieldCount, char* body,
                 std::size_t* bodyLength) {
    TextWriter writer = StartText(body, kBodyBufferSize);
    for (std::size_t index = 0; index < fieldCount; ++index) {
        AppendText(&writer, fields[index].leadingText);
        // Appended at once: the next encoding overwrites this one.
        const char* encoded = EncodeFormValue(fields[index].value);
        if (encoded == nullptr) return false;
        AppendText(&writer, encoded);
    }
    *bodyLength = writer.length;
    return TextFits(writer);
}

// The whole request in the request buffer; false when it does not fit.
bool ComposeRequest(const char* body, std::size_t bodyLength, TextWriter* request) {
    *request = StartRequest("POST", kTokenPath);
    AppendHeaderLine(request, kContentTypeLine);
    AppendHeaderLine(request, kAcceptLine);
    AppendContentLengthAndEndHead(request, bodyLength);
    AppendBytes(request, body, bodyLength);
    // Sent after the body; Content-Length does not count it.
    AppendByte(request, '\n');
    return TextFits(*request);
}

template <std::size_t fieldCount>
int32_t ExchangeForm(const FormField (&fields)[fieldCount], const TalwickWideChar* outputPath) {
    char body[kBodyBufferSize];
    std::size_t bodyLength = 0;
    TextWriter request;
    if (!ComposeBody(fields, fieldCount, body, &bodyLength) ||
        !ComposeRequest(body, bodyLength, &request)) {
        return TALWICK_ARGUMENT_REFUSED;
    }
    return PerformExchange(request.data, request.length, nullptr, 0, outputPath);
}

}  // namespace

int32_t TALWICK_CALL GBLOGGERTokenSSL(const TalwickWideChar* authorizationCode,
                                      const TalwickWideChar* clientSecret,
                                      const TalwickWideChar* clientId,
                                      const TalwickWideChar* outputPath) {
    TokenArguments texts;
    if (outputPath == nullptr ||
        !ConvertArguments(authorizationCode, clientSecret, clientId, &texts)) {
        return TALWICK_ARGUMENT_REFUSED;
    }
    const FormField fields[] = {{"code=", texts.grant.text},
                                {"&client_secret=", texts.clientSecret.text},
                                {"&client_id=", texts.clientId.text},
                                {"&redirect_uri=", kOutOfBandRedirect},
                                {"&grant_type=", "authorization_code"}};
    return ExchangeForm(fields, outputPath);
}

int32_t TALWICK_CALL GoogleBloggerTokenRefreshSSL(const TalwickWideChar* refreshToken,
                                                  const TalwickWideChar* clientSecret,
                                                  const TalwickWideChar* clientId,
                                                  const TalwickWideChar* outputPath) {
    TokenArguments texts;
    if (outputPath == nullptr || !ConvertArguments(refreshToken, clientSecret, clientId, &texts)) {
        return TALWICK_ARGUMENT_REFUSED;
    }
    // The form's order is not the arguments' order.
    const FormField fields[] = {{"client_id=", texts.clientId.text},
                                {"&client_secret=", texts.clientSecret.text},
                                {"&refresh_token=", texts.grant.text},
                                {"&grant_type=", "refresh_token"}};
    return ExchangeForm(fields, outputPath);
}
