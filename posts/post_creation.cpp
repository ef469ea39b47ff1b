// Publishing a post: a JSON description of it, POSTed to the blog's posts
// collection with the caller's access token.
#include <cstring>

#include "exchange.h"
#include "narrow_text.h"
#include "path_segment.h"
#include "request_buffer.h"
#include "talwick_blogger_ssl.h"
#include "text_writer.h"

namespace {

constexpr std::size_t kBodyBufferSize = 1000;
constexpr std::size_t kPathBufferSize = 200;
constexpr std::size_t kAuthorizationBufferSize = 200;

// Blog identifier, title and content, inserted as their narrow text stands:
// the caller passes texts that are valid inside a JSON string.
constexpr char kBodyTemplate[] =
    "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"%s\"   },  \"title\": "
    "\"%s\",   \"content\": \"%s\"  } ";
constexpr std::size_t kBodyTemplateFixedLength = sizeof kBodyTemplate - 1 - 3 * 2;
static_assert(kBodyTemplateFixedLength == 93, "the body's fixed text is 93 bytes");
// The template's text, the three insertions, the closing LF and the NUL.
constexpr std::size_t kBodyTextsLimit = kBodyBufferSize - kBodyTemplateFixedLength - 1 - 1;
static_assert(kBodyTextsLimit == 905, "blog id, title and content share 905 bytes");

constexpr char kPathTemplate[] = "/blogger/v3/blogs/%s/posts/";
constexpr std::size_t kPathTemplateFixedLength = sizeof kPathTemplate - 1 - 2;
constexpr std::size_t kBlogIdPathLimit = kPathBufferSize - kPathTemplateFixedLength - 1;
static_assert(kBlogIdPathLimit == 174, "the encoded blog id takes at most 174 bytes");

constexpr char kAuthorizationTemplate[] =
    "Authorization: AuthSub token=%s\nContent-Type: application/json\n";
constexpr std::size_t kAuthorizationFixedLength = sizeof kAuthorizationTemplate - 1 - 2;
constexpr std::size_t kAccessTokenLimit = kAuthorizationBufferSize - kAuthorizationFixedLength - 1;
static_assert(kAccessTokenLimit == 138, "the access token takes at most 138 bytes");

// The longest head: "POST ", path, request line end, Host line, the two
// authorization lines, "Content-Length: " with three digits, the empty line.
static_assert(5 + (kPathBufferSize - 1) + kRequestLineAndHostFixedLength + (kHostBufferSize - 1) +
                      (kAuthorizationBufferSize - 1) + 16 + 3 + 2 + 1 <=
                  kRequestBufferSize,
              "the longest head fits the request buffer");

struct PostTexts {
    NarrowText<kAccessTokenLimit> accessToken;
    NarrowText<kBlogIdPathLimit> blogId;
    NarrowText<kBodyTextsLimit> title;
    NarrowText<kBodyTextsLimit> content;
};

bool ConvertArguments(const TalwickWideChar* accessToken, const TalwickWideChar* blogId,
                      const TalwickWideChar* title, const TalwickWideChar* content,
                      PostTexts* texts) {
    return ConvertToNarrow(content, &texts->content) && ConvertToNarrow(title, &texts->title) &&
           ConvertToNarrow(blogId, &texts->blogId) &&
           ConvertToNarrow(accessToken, &texts->accessToken);
}

// The JSON body and its closing LF; false when it does not fit.
bool ComposeBody(const PostTexts& texts, char* body, std::size_t* bodyLength) {
    std::memset(body, 0, kBodyBufferSize);
    if (!FormatText(body, kBodyBufferSize - 1, kBodyTemplate, texts.blogId.text, texts.title.text,
                    texts.content.text)) {
        return false;
    }
    std::size_t length = std::strlen(body);
    body[length] = '\n';
    *bodyLength = length + 1;
    return true;
}

bool ComposePath(const PostTexts& texts, char* path) {
    char encodedBlogId[kPathBufferSize];
    TextWriter segment = StartText(encodedBlogId, sizeof encodedBlogId);
    AppendPathSegment(&segment, texts.blogId.text);
    return TextFits(segment) && FormatText(path, kPathBufferSize, kPathTemplate, encodedBlogId);
}

// The head in the request buffer; false when it does not fit.
bool ComposeHead(const PostTexts& texts, const char* path, std::size_t bodyLength,
                 TextWriter* request) {
    if (!IsSafeHeaderValue(texts.accessToken.text)) return false;
    char authorization[kAuthorizationBufferSize];
    if (!FormatText(authorization, sizeof authorization, kAuthorizationTemplate,
                    texts.accessToken.text)) {
        return false;
    }
    *request = StartRequest("POST", path);
    AppendText(request, authorization);
    AppendContentLengthAndEndHead(request, bodyLength);
    return TextFits(*request);
}

}  // namespace

int32_t TALWICK_CALL GoogleBloggerPostSSL(const TalwickWideChar* accessToken,
                                          const TalwickWideChar* blogId,
                                          const TalwickWideChar* title,
                                          const TalwickWideChar* content,
                                          const TalwickWideChar* outputPath) {
    PostTexts texts;
    char body[kBodyBufferSize];
    std::size_t bodyLength = 0;
    char path[kPathBufferSize];
    TextWriter request;
    if (outputPath == nullptr || !ConvertArguments(accessToken, blogId, title, content, &texts) ||
        !ComposeBody(texts, body, &bodyLength) || !ComposePath(texts, path) ||
        !ComposeHead(texts, path, bodyLength, &request)) {
        return TALWICK_ARGUMENT_REFUSED;
    }
    return PerformExchange(request.data, request.length, body, bodyLength, outputPath);
}
