// The token file: the tokens of the last successful token or refresh call,
// kept for the next calls. It holds secrets, so it is written readable and
// writable by its owner only, in a directory only its owner can enter.
#ifndef TALWICK_CLI_TOKEN_STORE_H
#define TALWICK_CLI_TOKEN_STORE_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace cli {

struct StoredTokens {
    std::string clientId;
    std::string accessToken;
    std::string refreshToken;
    long long expiresAt = 0;  // seconds since the epoch; 0 when unknown
};

// $XDG_CONFIG_HOME/talwick-blogger/tokens.json, or under ~/.config when
// XDG_CONFIG_HOME is unset or not absolute; empty when neither is known.
std::string DefaultTokenFilePath();

// Reads the token file; nothing when it is absent. Throws std::runtime_error
// when it exists but cannot be read or parsed.
std::optional<StoredTokens> LoadTokens(const std::string& path);

// Writes the token file in full, replacing it atomically. Missing directories
// on the way are created with mode 0700. Throws std::runtime_error on failure.
void SaveTokens(const std::string& path, const StoredTokens& tokens);

// Takes the tokens of a successful token endpoint reply into `tokens`: a new
// access token always, a new refresh token when the reply holds one. False
// when the reply holds no access token.
bool TakeTokensFromReply(const nlohmann::json& reply, long long now, StoredTokens* tokens);

}  // namespace cli

#endif
