// The emulated service's answers to the four requests, and its saved state.
#include "service.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using emulator::Request;
using emulator::Response;
using emulator::Service;

constexpr char kClientId[] = "123-abc.apps.googleusercontent.com";
constexpr char kSecret[] = "s3cret-value";
// The slash has to travel as %2F in a form body, so the tests spell this code "4%2Ffirst-code" in
// their requests.
constexpr char kCode[] = "4/first-code";
// Also written out in the JSON body, the expected post URL and the expected log line below; change
// them together.
constexpr char kBlog[] = "8070105920543249955";

// Drives the service directly with Request objects, without sockets or the request reader. Time
// and token values come from the fixture, so tests can move the clock by changing now_ and can
// predict each token's text.
class EmulatedService : public testing::Test {
  protected:
    // The callbacks capture this and read now_ and issued_ at the time of each call. The generator
    // yields "token1", "token2" and so on, and the service puts its own prefixes in front.
    EmulatedService()
        : service_([this] { return now_; },
                   [this] { return "token" + std::to_string(++issued_); }) {
        emulator::Setup setup;
        setup.clients[kClientId] = kSecret;
        setup.codes = {kCode, "4/second-code"};
        setup.blogs = {kBlog};
        service_.Apply(setup);
    }

    // The body must already be form-encoded; it is used as given, and Content-Length is taken from
    // its size.
    static Request TokenRequest(const std::string& body) {
        Request request;
        request.method = "POST";
        request.target = "/oauth2/v3/token";
        request.version = "HTTP/1.1";
        request.headers = {{"Host", "www.googleapis.com"},
                           {"Content-type", "application/x-www-form-urlencoded"},
                           {"Content-Length", std::to_string(body.size())}};
        request.body = body;
        return request;
    }
    // Both arguments go in unescaped, so the caller has to percent-encode them.
    static std::string CodeGrant(const std::string& code, const std::string& secret) {
        return "code=" + code + "&client_secret=" + secret + "&client_id=" + kClientId +
               "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code";
    }
    // The token goes in as given: "1//emu-token2" has to be passed as "1%2F%2Femu-token2".
    static std::string RefreshGrant(const std::string& refreshToken) {
        return std::string("client_id=") + kClientId + "&client_secret=" + kSecret +
               "&refresh_token=" + refreshToken + "&grant_type=refresh_token";
    }
    // The authorization argument is the whole header value, scheme included, which lets tests try
    // different schemes.
    static Request PostRequest(const std::string& authorization, const std::string& blog,
                               const std::string& body) {
        Request request;
        request.method = "POST";
        request.target = "/blogger/v3/blogs/" + blog + "/posts/";
        request.headers = {{"Authorization", authorization},
                           {"Content-Type", "application/json"},
                           {"Content-Length", std::to_string(body.size())}};
        request.body = body;
        return request;
    }
    static Request DeleteRequest(const std::string& authorization, const std::string& post) {
        Request request;
        request.method = "DELETE";
        request.target = std::string("/blogger/v3/blogs/") + kBlog + "/posts/" + post;
        request.headers = {{"Authorization", authorization}, {"Accept", "*/*"}};
        return request;
    }

    // Collects the log line of each request sent through here, so that a test can search the whole
    // log at its end. Calls made straight to Handle do not reach log_.
    Response Send(const Request& request) {
        std::string line;
        Response response = service_.Handle(request, &line);
        log_ += line + "\n";
        return response;
    }
    // Throws on a body that is not JSON, which includes the empty body of a 204 reply, so check
    // the status first where that can happen.
    nlohmann::json Json(const Response& response) { return nlohmann::json::parse(response.body); }

    // Exchanges the first code; returns the access token.
    std::string SignIn() {
        // In a fresh fixture this spends the first code and draws two tokens: "ya29.emu-token1"
        // for access and "1//emu-token2" for refresh. Tests that name token2 rely on this being
        // the first exchange.
        Response response = Send(TokenRequest(CodeGrant("4%2Ffirst-code", kSecret)));
        EXPECT_EQ(response.status, 200);
        return Json(response)["access_token"];
    }

    // 15 January 2027, 08:00 UTC. The expected post URL contains 2027/01 because of it.
    std::time_t now_ = 1800000000;
    int issued_ = 0;
    // Declared after now_ and issued_, so both are initialized before the service that reads them
    // through its callbacks.
    Service service_;
    std::string log_;
};

TEST_F(EmulatedService, IssuesTokensForACodeOnceAndRefreshesThem) {
    Response first = Send(TokenRequest(CodeGrant("4%2Ffirst-code", kSecret)));
    ASSERT_EQ(first.status, 200);
    nlohmann::json tokens = Json(first);
    // The numbers fix the order of the draws: the access token first, then the refresh token.
    EXPECT_EQ(tokens["access_token"], "ya29.emu-token1");
    EXPECT_EQ(tokens["refresh_token"], "1//emu-token2");
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_EQ(tokens["expires_in"], 3599);

    // The identical request again: the code was spent by the first exchange.
    Response reused = Send(TokenRequest(CodeGrant("4%2Ffirst-code", kSecret)));
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(Json(reused)["error"], "invalid_grant");

    Response refreshed = Send(TokenRequest(RefreshGrant("1%2F%2Femu-token2")));
    ASSERT_EQ(refreshed.status, 200);
    // A refresh draws one new token, the third, and returns no refresh token, so the client must
    // keep the one it has.
    EXPECT_EQ(Json(refreshed)["access_token"], "ya29.emu-token3");
    EXPECT_FALSE(Json(refreshed).contains("refresh_token"));
}

TEST_F(EmulatedService, RefusesTokenRequestsAsTheServiceDoes) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* error;
    };
    // The redirect address that the service accepts, in encoded form. The "other redirect" case
    // differs from a valid request in this field alone.
    const std::string oob = "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob";
    for (const Case& c : {
             // Several cases carry the valid second code with one other thing wrong, so they also
             // show that a refusal leaves the code unspent, which the last line of the test relies
             // on.
             Case{"wrong secret", CodeGrant("4%2Fsecond-code", "guess"), 401, "invalid_client"},
             Case{"unknown client",
                  "code=4%2Fsecond-code&client_secret=x&client_id=other" + oob +
                      "&grant_type=authorization_code",
                  401, "invalid_client"},
             Case{"unknown code", CodeGrant("4%2Fmade-up", kSecret), 400, "invalid_grant"},
             Case{"other redirect",
                  std::string("code=4%2Fsecond-code&client_secret=") + kSecret +
                      "&client_id=" + kClientId +
                      "&redirect_uri=http%3A%2F%2Flocalhost&grant_type=authorization_code",
                  400, "redirect_uri_mismatch"},
             Case{"unknown refresh token", RefreshGrant("1%2F%2Fnever-issued"), 400,
                  "invalid_grant"},
             Case{"no grant type", "code=x", 400, "invalid_request"},
             Case{"other grant type", "grant_type=password", 400, "unsupported_grant_type"},
             Case{"malformed form", "code=%zz&grant_type=authorization_code", 400,
                  "invalid_request"},
         }) {
        Response response = Send(TokenRequest(c.body));
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(Json(response)["error"], c.error) << c.name;
    }
    // None of the refusals used up the second code.
    EXPECT_EQ(Send(TokenRequest(CodeGrant("4%2Fsecond-code", kSecret))).status, 200);
}

TEST_F(EmulatedService, PublishesAPostWithAnIssuedTokenAndDeletesItOnce) {
    std::string token = SignIn();
    // The uneven spacing, the leading tab and the trailing line end are all legal JSON and must be
    // accepted as they are.
    Response created = Send(PostRequest(
        "AuthSub token=" + token, kBlog,
        "\t{    \"kind\": \"blogger#post\",    \"blog\": {    \"id\": \"8070105920543249955\"   }"
        ",  \"title\": \"Hi \\\"there\\\"\",   \"content\": \"\\u4f60\\u597d\"  } \n"));
    ASSERT_EQ(created.status, 200) << created.body;
    nlohmann::json post = Json(created);
    EXPECT_EQ(post["kind"], "blogger#post");
    EXPECT_EQ(post["blog"]["id"], kBlog);
    EXPECT_EQ(post["title"], "Hi \"there\"");
    EXPECT_EQ(post["content"], "\xe4\xbd\xa0\xe5\xa5\xbd");
    // The path is made of the year and month of now_ and of the title in lower case, with its
    // quotes dropped and the space turned into a hyphen.
    EXPECT_EQ(post["url"],
              "http://emulated-blog-8070105920543249955.blogspot.com/2027/01/"
              "hi-there.html");
    std::string id = post["id"];
    EXPECT_FALSE(id.empty());

    // The post was created under the AuthSub scheme and is deleted under Bearer: the same token
    // has to work with both.
    EXPECT_EQ(Send(DeleteRequest("Bearer " + token, id)).status, 204);
    Response again = Send(DeleteRequest("Bearer " + token, id));
    EXPECT_EQ(again.status, 404);
    // Here the error is an object with a code, whereas the token endpoint gives a plain string
    // under the same key.
    EXPECT_EQ(Json(again)["error"]["code"], 404);
}

TEST_F(EmulatedService, RefusesPostRequestsWithoutAValidTokenOrBlog) {
    std::string token = SignIn();
    const std::string body = "{\"title\": \"t\", \"content\": \"c\"}";
    struct Case {
        const char* name;
        Request request;
        int status;
    };
    // The first case sends an empty Authorization value rather than leaving the header out. The
    // Basic case carries a valid token, so only its scheme can cause the refusal. The body in the
    // "not JSON" case has an unescaped quote inside its title.
    for (const Case& c : {
             Case{"no authorization", PostRequest("", kBlog, body), 401},
             Case{"unknown token", PostRequest("AuthSub token=ya29.guess", kBlog, body), 401},
             Case{"other scheme", PostRequest("Basic " + token, kBlog, body), 401},
             Case{"unknown blog", PostRequest("AuthSub token=" + token, "42", body), 404},
             Case{"not JSON", PostRequest("AuthSub token=" + token, kBlog, "{\"title\": \"a\"b\"}"),
                  400},
             Case{"delete, unknown token", DeleteRequest("Bearer ya29.guess", "1"), 401},
             Case{"delete, unknown post", DeleteRequest("Bearer " + token, "1"), 404},
         }) {
        Response response = Send(c.request);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_TRUE(Json(response)["error"].is_object()) << c.name;
        if (c.status == 401) {
            // Checked on the serialized text, so the header has to reach the bytes that a client
            // would receive.
            EXPECT_NE(response.Serialize(now_).find("WWW-Authenticate: Bearer"), std::string::npos);
        }
    }
}

TEST_F(EmulatedService, AccessTokensExpireAfterTheirLifetime) {
    std::string token = SignIn();
    const std::string body = "{\"title\": \"t\", \"content\": \"c\"}";
    // The lifetime is 3599 seconds. At 3598 the token still works; one second later, at exactly
    // 3599, it is refused, so the end of the lifetime is exclusive.
    now_ += 3598;
    EXPECT_EQ(Send(PostRequest("AuthSub token=" + token, kBlog, body)).status, 200);
    now_ += 1;
    EXPECT_EQ(Send(PostRequest("AuthSub token=" + token, kBlog, body)).status, 401);
}

TEST_F(EmulatedService, SavedStateRestoresEverythingAndHoldsNoSecret) {
    std::string token = SignIn();
    Response created = Send(
        PostRequest("AuthSub token=" + token, kBlog, "{\"title\": \"t\", \"content\": \"c\"}"));
    std::string id = Json(created)["id"];

    std::string saved = service_.SaveState().dump();
    // The code and the refresh token are searched for without their prefixes, so a match does not
    // depend on how the slashes are written.
    for (const std::string& secret :
         {std::string(kSecret), std::string("first-code"), token, std::string("emu-token2")}) {
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
    }

    // Shares the fixture's clock, so tokens issued before the save are still within their
    // lifetime. Its own generator returns a fixed text.
    Service restored([this] { return now_; }, [] { return std::string("again"); });
    restored.LoadState(nlohmann::ordered_json::parse(saved));
    std::string line;
    EXPECT_EQ(restored.Handle(TokenRequest(CodeGrant("4%2Ffirst-code", kSecret)), &line).status,
              400);  // still used
    // Success needs both the client secret and the refresh token to be recognized after loading,
    // although neither appears in the saved text.
    EXPECT_EQ(restored.Handle(TokenRequest(RefreshGrant("1%2F%2Femu-token2")), &line).status, 200);
    // The access token and the post both date from before the save; the deletion needs both to
    // have been restored.
    EXPECT_EQ(restored.Handle(DeleteRequest("Bearer " + token, id), &line).status, 204);
    Response next = restored.Handle(
        PostRequest("AuthSub token=" + token, kBlog, "{\"title\": \"u\", \"content\": \"d\"}"),
        &line);
    // The earlier post has just been deleted, so its id must stay retired even when no post holds
    // it any more.
    EXPECT_NE(Json(next)["id"], id);  // post ids are not handed out twice

    // The type matters: exceptions of the JSON library do not derive from std::runtime_error, so
    // one that escaped from LoadState would fail this check.
    EXPECT_THROW(restored.LoadState(nlohmann::ordered_json{{"blogs", 1}}), std::runtime_error);
}

TEST_F(EmulatedService, ASetupAppliedOverASavedStateGivesTheClientItsNewSecret) {
    Service restored([this] { return now_; }, [] { return std::string("again"); });
    restored.LoadState(service_.SaveState());
    emulator::Setup changed;
    changed.clients[kClientId] = "new-secret";
    // Names a client but no codes or blogs. The final exchange succeeds only if applying it keeps
    // the codes that were loaded.
    restored.Apply(changed);
    std::string line;
    // The old secret must stop working at once, and this refusal must not spend the code, because
    // the next request uses it.
    EXPECT_EQ(restored.Handle(TokenRequest(CodeGrant("4%2Ffirst-code", kSecret)), &line).status,
              401);
    EXPECT_EQ(
        restored.Handle(TokenRequest(CodeGrant("4%2Ffirst-code", "new-secret")), &line).status,
        200);
}

TEST_F(EmulatedService, LogsEachRequestWithoutItsSecrets) {
    std::string token = SignIn();
    Send(TokenRequest(RefreshGrant("1%2F%2Femu-token2")));
    Send(PostRequest("AuthSub token=" + token, kBlog, "{\"title\": \"t\", \"content\": \"c\"}"));
    Send(DeleteRequest("Bearer " + token, "1"));
    // The last entry is the part shared by all tokens issued here, so it also catches the refresh
    // token and the one drawn by the refresh.
    for (const std::string& secret :
         {std::string(kSecret), std::string("first-code"), token, std::string("emu-token")}) {
        EXPECT_EQ(log_.find(secret), std::string::npos) << secret << " in\n" << log_;
    }
    EXPECT_NE(log_.find("POST /oauth2/v3/token -> 200 (line ends LF)"), std::string::npos) << log_;
    // The scheme may be logged, while the search above shows that the token itself is not.
    EXPECT_NE(log_.find("auth=AuthSub #"), std::string::npos) << log_;
    EXPECT_NE(log_.find("DELETE /blogger/v3/blogs/8070105920543249955/posts/1 -> 404"),
              std::string::npos)
        << log_;
}

TEST_F(EmulatedService, LogsWhatTheClientSentOnOneLineWhateverItHolds) {
    std::string line;
    // %0A decodes to a line feed, and the text after it imitates a log entry of its own. Written
    // raw, it would show up as a second request that never happened. ESC [2J is the terminal
    // sequence that clears the screen.
    service_.Handle(TokenRequest("grant_type=x%0A2026-12-22T00%3A00%3A00Z%20POST%20%2F%20-%3E%20200"
                                 "&client_id=a%0Db%1B%5B2J"),
                    &line);
    // Checks for raw CR, LF and ESC; the next two lines check that each appears as \x and two hex
    // digits while the printable characters around it stay as they are.
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_NE(line.find("grant_type=x\\x0a2026"), std::string::npos) << line;
    EXPECT_NE(line.find("client_id=a\\x0db\\x1b[2J"), std::string::npos) << line;
}

TEST(Response, IsFramedWithCrLfAndCountsItsBody) {
    Response response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = "{}\n";
    // Time 0 gives the epoch as the date. Content-Length is not among the headers set above:
    // Serialize counts it from the body, here two braces and an LF.
    EXPECT_EQ(response.Serialize(0),
              "HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nServer: api-emulator\r\n"
              "Content-Type: application/json\r\nContent-Length: 3\r\n\r\n{}\n");
    Response empty;
    empty.status = 204;
    // A 204 reply has no body, and HTTP forbids a Content-Length in it, so the head ends right
    // after the Server line.
    EXPECT_EQ(empty.Serialize(0),
              "HTTP/1.1 204 No Content\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Server: api-emulator\r\n\r\n");
}

}  // namespace
