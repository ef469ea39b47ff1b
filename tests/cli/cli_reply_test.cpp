// Reading the response file, the exit statuses, and the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "outcome.h"
#include "reply.h"
#include "talwick_blogger_ssl.h"
#include "token_store.h"

namespace {

TEST(Reply, ReadsStatusHeadersAndBodyWithEitherLineEnd) {
    for (const std::string end : {"\r\n", "\n"}) {
        std::string raw = "HTTP/1.1 404 Not Found" + end + "Content-Type: application/json" + end +
                          "Content-Length: 2" + end + end + "{}";
        std::optional<cli::Reply> reply = cli::ParseReply(raw);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->statusLine, "HTTP/1.1 404 Not Found");
        EXPECT_EQ(reply->status, 404);
        EXPECT_EQ(cli::HeaderValue(*reply, "content-type"), "application/json");
        EXPECT_EQ(reply->body, "{}");
        EXPECT_FALSE(reply->truncated);
        EXPECT_FALSE(cli::IsSuccess(*reply));
    }
}

TEST(Reply, NoContentHasAnEmptyBody) {
    std::optional<cli::Reply> reply = cli::ParseReply("HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(cli::IsSuccess(*reply));
    EXPECT_EQ(reply->body, "");
    EXPECT_FALSE(reply->truncated);
}

TEST(Reply, RemovesTheChunkedCoding) {
    std::optional<cli::Reply> reply = cli::ParseReply(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\n{\"a\"\r\n3;ext=1\r\n:1}\r\n0\r\n\r\n");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "{\"a\":1}");
    EXPECT_FALSE(reply->truncated);
}

TEST(Reply, TellsWhenTheOneReceiveCutTheBodyShort) {
    struct Case {
        const char* raw;
        const char* body;
    };
    for (const Case& c : {
             Case{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"id\":", "{\"id\":"},
             Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n{\"id\":", "{\"id\":"},
             Case{"HTTP/1.1 200 OK\r\nContent-Ty", ""},
         }) {
        std::optional<cli::Reply> reply = cli::ParseReply(c.raw);
        ASSERT_TRUE(reply.has_value()) << c.raw;
        EXPECT_TRUE(reply->truncated) << c.raw;
        EXPECT_EQ(reply->body, c.body) << c.raw;
        EXPECT_EQ(reply->status, 200);
    }
}

TEST(Reply, RefusesWhatIsNoHttpResponse) {
    for (const char* raw : {"", "garbage\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n", "HTTP/2 200\r\n\r\n",
                            "HTTP/1.1 200", "HTTP/1.1 2000 OK\r\n\r\n"}) {
        EXPECT_FALSE(cli::ParseReply(raw).has_value()) << raw;
    }
}

TEST(ExitStatus, SetsApartRefusalsSetupFailuresAndSuccess) {
    struct Case {
        std::int32_t result;
        cli::ExitStatus status;
    };
    for (const Case& c : {Case{TALWICK_EXCHANGE_DONE, cli::kExitSuccess},
                          Case{TALWICK_ARGUMENT_REFUSED, cli::kExitRefused},
                          Case{TALWICK_NO_NETWORK, cli::kExitSetupFailure},
                          Case{TALWICK_NO_SECURE_SOCKET, cli::kExitSetupFailure},
                          Case{TALWICK_NO_CERTIFICATE_HOOK, cli::kExitSetupFailure},
                          Case{TALWICK_NO_RESPONSE_FILE, cli::kExitSetupFailure},
                          Case{12345, cli::kExitSetupFailure}}) {
        EXPECT_EQ(cli::ExitStatusForResult(c.result), c.status) << c.result;
        EXPECT_FALSE(cli::ExplainResult(c.result).empty());
    }
}

class TokenFile : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/token-file-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + directory_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
    std::string directory_;
};

TEST_F(TokenFile, IsOwnerOnlyInOwnerOnlyDirectoriesWhateverTheUmask) {
    mode_t previous = ::umask(0);
    std::string path = directory_ + "/config/talwick-blogger/tokens.json";
    cli::SaveTokens(path, {"client", "ya29.access", "1//refresh", 1000});
    ::umask(previous);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(directory_ + "/config/talwick-blogger"), 0700u);
    EXPECT_EQ(ModeOf(directory_ + "/config"), 0700u);

    std::optional<cli::StoredTokens> loaded = cli::LoadTokens(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->clientId, "client");
    EXPECT_EQ(loaded->accessToken, "ya29.access");
    EXPECT_EQ(loaded->refreshToken, "1//refresh");
    EXPECT_EQ(loaded->expiresAt, 1000);
}

TEST_F(TokenFile, ReplacesAReadableFileWithAnOwnerOnlyOne) {
    std::string path = directory_ + "/tokens.json";
    std::ofstream(path) << "{\"access_token\": \"old\"}";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    cli::SaveTokens(path, {"client", "new", "", 0});
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(cli::LoadTokens(path)->accessToken, "new");
}

TEST_F(TokenFile, AbsentIsNothingAndDamagedIsAnError) {
    EXPECT_FALSE(cli::LoadTokens(directory_ + "/none.json").has_value());
    std::string path = directory_ + "/damaged.json";
    std::ofstream(path) << "{\"access_token\": ";
    EXPECT_THROW(cli::LoadTokens(path), std::runtime_error);
}

TEST_F(TokenFile, DefaultsToTheXdgConfigDirectory) {
    struct SavedVariable {
        explicit SavedVariable(const char* name) : name(name) {
            const char* value = std::getenv(name);
            present = value != nullptr;
            if (present) saved = value;
        }
        ~SavedVariable() {
            if (present) {
                ::setenv(name, saved.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        const char* name;
        bool present;
        std::string saved;
    } config("XDG_CONFIG_HOME"), home("HOME");
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(cli::DefaultTokenFilePath(), "/somewhere/config/talwick-blogger/tokens.json");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
    ::setenv("HOME", "/home/user", 1);
    EXPECT_EQ(cli::DefaultTokenFilePath(), "/home/user/.config/talwick-blogger/tokens.json");
}

TEST(TokensFromReply, RefreshKeepsTheRefreshTokenItDidNotReplace) {
    cli::StoredTokens tokens{"client", "old-access", "old-refresh", 0};
    ASSERT_TRUE(cli::TakeTokensFromReply(
        nlohmann::json{{"access_token", "new-access"}, {"expires_in", 3599}}, 100, &tokens));
    EXPECT_EQ(tokens.accessToken, "new-access");
    EXPECT_EQ(tokens.refreshToken, "old-refresh");
    EXPECT_EQ(tokens.expiresAt, 3699);

    ASSERT_TRUE(cli::TakeTokensFromReply(
        nlohmann::json{{"access_token", "a"}, {"refresh_token", "r"}}, 100, &tokens));
    EXPECT_EQ(tokens.refreshToken, "r");
    EXPECT_EQ(tokens.expiresAt, 0);

    for (const nlohmann::json& reply :
         {nlohmann::json::array(), nlohmann::json{{"access_token", ""}},
          nlohmann::json{{"access_token", 5}}, nlohmann::json{{"error", "invalid_grant"}}}) {
        EXPECT_FALSE(cli::TakeTokensFromReply(reply, 0, &tokens)) << reply.dump();
    }
    EXPECT_EQ(tokens.accessToken, "a");
}

}  // namespace
