/*
 * Keeps the OAuth tokens in a JSON file between runs. LoadTokens reads them, TakeTokensFromReply
 * updates them in memory from a server reply, and SaveTokens writes them back through a temporary
 * file that is renamed over the old one. File errors are thrown, while an absent file is an
 * ordinary result.
 */
#include "token_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace cli {
namespace {

std::runtime_error FileError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Creates every missing directory of `directory` with mode 0700.
void MakeDirectories(const std::string& directory) {
    // Starting at index 1 skips the root slash. "/home/u/.config" gives "/home", "/home/u" and
    // then, when no slash is left, the whole path. A name that already exists is accepted and
    // keeps its mode.
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string prefix = directory.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            throw FileError("cannot create directory", prefix);
        }
        if (slash == std::string::npos) return;
    }
}

void WriteAll(int descriptor, const std::string& text, const std::string& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        // A signal that interrupts the call before any byte is written is no failure, so the same
        // range is tried again.
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 is treated as an error too; otherwise the loop could run forever without
        // progress.
        if (count <= 0) throw FileError("cannot write", path);
        written += static_cast<std::size_t>(count);
    }
}

// "tokens.json" gives ".", "/tokens.json" gives "/" and "/a/b/tokens.json" gives "/a/b"; the
// result is never empty for these forms.
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string DefaultTokenFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        base = std::string(home) + "/.config";
    }
    return base + "/talwick-blogger/tokens.json";
}

std::optional<StoredTokens> LoadTokens(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) return {};
        throw FileError("cannot read the token file", path);
    }
    // The last argument turns off parse exceptions: malformed text yields a discarded value, which
    // is not an object and so fails the next check.
    nlohmann::json stored = nlohmann::json::parse(file, nullptr, false);
    if (!stored.is_object()) throw std::runtime_error("the token file " + path + " is damaged");
    StoredTokens tokens;
    tokens.clientId = stored.value("client_id", "");
    tokens.accessToken = stored.value("access_token", "");
    tokens.refreshToken = stored.value("refresh_token", "");
    // The type of the default decides the type read. A plain 0 would read an int, too narrow for
    // times after January 2038.
    tokens.expiresAt = stored.value("expires_at", 0LL);
    return tokens;
}

void SaveTokens(const std::string& path, const StoredTokens& tokens) {
    std::string directory = DirectoryOf(path);
    MakeDirectories(directory);
    nlohmann::json stored = {{"client_id", tokens.clientId},
                             {"access_token", tokens.accessToken},
                             {"refresh_token", tokens.refreshToken},
                             {"expires_at", tokens.expiresAt}};
    // The temporary file lies beside the target because rename cannot move a file across file
    // systems.
    std::string temporary = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600 whatever the umask.
    int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) throw FileError("cannot create", temporary);
    try {
        WriteAll(descriptor, stored.dump(2) + "\n", temporary);
        // The data is forced to disk before the rename, so that a crash cannot leave the final
        // name on a file whose contents were never stored.
        if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0 || ::fsync(descriptor) != 0) {
            throw FileError("cannot write", temporary);
        }
    } catch (...) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(descriptor);
    // Until this succeeds the old token file is untouched, so a failure at any earlier step loses
    // no saved tokens.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw FileError("cannot replace the token file", path);
    }
}

bool TakeTokensFromReply(const nlohmann::json& reply, long long now, StoredTokens* tokens) {
    if (!reply.is_object()) return false;
    auto access = reply.find("access_token");
    // These checks come before the first assignment, so a false result leaves the caller's tokens
    // as they were.
    if (access == reply.end() || !access->is_string() || access->get<std::string>().empty()) {
        return false;
    }
    tokens->accessToken = access->get<std::string>();
    auto refresh = reply.find("refresh_token");
    if (refresh != reply.end() && refresh->is_string()) {
        tokens->refreshToken = refresh->get<std::string>();
    }
    auto expiresIn = reply.find("expires_in");
    // With now at 1000 and expires_in at 3600 the expiry is 4600. A missing or non-integer
    // lifetime resets it to 0, so the old token's expiry is not carried over to the new one.
    tokens->expiresAt = (expiresIn != reply.end() && expiresIn->is_number_integer())
                            ? now + expiresIn->get<long long>()
                            : 0;
    return true;
}

}  // namespace cli
