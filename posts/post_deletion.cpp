// Deleting a post: a DELETE of the post's resource with the caller's access
// token as a bearer token. The whole request is composed in the request
// buffer; there is no body.
#include "exchange.h"
#include "narrow_text.h"
#include "path_segment.h"
#include "request_buffer.h"
#include "settings.h"
#include "talwick_blogger_ssl.h"
#include "text_writer.h"

namespace {

constexpr std::size_t kPathBufferSize = 2000;

constexpr char kPathStart[] = "/blogger/v3/blogs/";
constexpr char kPathMiddle[] = "/posts/";
constexpr std::size_t kPathFixedLength = sizeof kPathStart - 1 + sizeof kPathMiddle - 1;
static_assert(kPathFixedLength == 25, "the path's fixed text is 25 bytes");

constexpr char kAuthorizationStart[] = "Authorization: Bearer ";
// After the Accept line's LF: the empty line, then one more LF.
constexpr char kRequestEnd[] = "\n\n";

// "DELETE ", the request line's end and the Host line beside the host, the
// Authorization line beside the token, the Accept line, the request's end,
// the path's fixed text and the NUL.
constexpr std::size_t kRequestFixedLength =
    7 + kRequestLineAndHostFixedLength + sizeof kAuthorizationStart - 1 + 1 + sizeof kAcceptLine -
    1 + 1 + sizeof kRequestEnd - 1 + kPathFixedLength + 1;
static_assert(kRequestFixedLength == 87, "the request's constant texts take 87 bytes");

// The API host, the encoded identifiers and the access token share the rest
// of the request buffer.
constexpr std::size_t kVariableTextsLimit = kRequestBufferSize - kRequestFixedLength;
static_assert(kVariableTextsLimit == 913, "host, identifiers and token share 913 bytes");
constexpr std::size_t kArgumentLimit = kVariableTextsLimit - kApiHostLength;

struct DeletionTexts {
    NarrowText<kArgumentLimit> accessToken;
    NarrowText<kArgumentLimit> blogId;
    NarrowText<kArgumentLimit> postId;
};

bool ConvertArguments(const TalwickWideChar* accessToken, const TalwickWideChar* blogId,
                      const TalwickWideChar* postId, DeletionTexts* texts) {
    return ConvertToNarrow(postId, &texts->postId) && ConvertToNarrow(blogId, &texts->blogId) &&
           ConvertToNarrow(accessToken, &texts->accessToken);
}

// Each identifier is one segment, so none can change the path's shape.
bool ComposePath(const DeletionTexts& texts, char* path) {
    TextWriter writer = StartText(path, kPathBufferSize);
    AppendText(&writer, kPathStart);
    AppendPathSegment(&writer, texts.blogId.text);
    AppendText(&writer, kPathMiddle);
    AppendPathSegment(&writer, texts.postId.text);
    return TextFits(writer);
}

// The whole request in the request buffer; false when it does not fit.
bool ComposeRequest(const DeletionTexts& texts, const char* path, TextWriter* request) {
    if (!IsSafeHeaderValue(texts.accessToken.text)) return false;
    *request = StartRequest("DELETE", path);
    AppendText(request, kAuthorizationStart);
    AppendHeaderLine(request, texts.accessToken.text);
    AppendHeaderLine(request, kAcceptLine);
    AppendText(request, kRequestEnd);
    return TextFits(*request);
}

}  // namespace

int32_t TALWICK_CALL GoogleBloggerDeleteEntrySSL(const TalwickWideChar* accessToken,
                                                 const TalwickWideChar* blogId,
                                                 const TalwickWideChar* postId,
                                                 const TalwickWideChar* outputPath) {
    DeletionTexts texts;
    char path[kPathBufferSize];
    TextWriter request;
    if (outputPath == nullptr || !ConvertArguments(accessToken, blogId, postId, &texts) ||
        !ComposePath(texts, path) || !ComposeRequest(texts, path, &request)) {
        return TALWICK_ARGUMENT_REFUSED;
    }
    return PerformExchange(request.data, request.length, nullptr, 0, outputPath);
}
