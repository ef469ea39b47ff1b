// talwick-blogger: the four operations of the library from the command line.
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "outcome.h"

namespace {

// Binds the client id and both sources of the client secret for the token and refresh commands.
// CLI11 keeps references to the targets and writes to them during parse, so the pointed-to objects
// must outlive app.parse; main keeps them as locals for that reason. The id's help text is a
// parameter because only refresh can also fall back on the token file.
void AddClientOptions(CLI::App* command, std::string* clientId, cli::SecretSource* secret,
                      const char* clientIdHelp) {
    command->add_option("--client-id", *clientId, clientIdHelp);
    auto* file = command->add_option("--client-secret-file", secret->file,
                                     "read the client secret from this file "
                                     "(default: $TALWICK_CLIENT_SECRET)");
    auto* input = command->add_flag("--client-secret-stdin", secret->fromStandardInput,
                                    "read the client secret from the first line of standard input");
    // CLI11 records an exclusion on both options, so this one call refuses the pair in either
    // order on the command line. The clash is a parse error and ends with status 2.
    file->excludes(input);
}

// The defaults in the help text are not applied here: without the option the string stays empty,
// and the run function has to look further.
void AddAccessTokenOption(CLI::App* command, std::string* file) {
    command->add_option("--access-token-file", *file,
                        "read the access token from this file (default: $TALWICK_ACCESS_TOKEN, "
                        "then the token file)");
}

// These numbers repeat the values of ExitStatus in outcome.h by hand, so a change there must be
// made here too.
constexpr char kExitStatuses[] =
    "Exit status: 0 the server answered 2xx; 1 the tool failed locally; 2 bad usage or input; "
    "3 the library refused an argument; 4 the library could not set up the exchange; 5 no reply "
    "arrived; 6 the server answered with an error.";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Works with Google's Blogger service through the TALWICKBLOGGERSSL library.",
                 "talwick-blogger"};
    app.footer(kExitStatuses);
    // Exactly one subcommand must be given. The choice of the run function after parsing relies on
    // this: when the first three were not parsed, the fourth was.
    app.require_subcommand(1);
    // --token-file and --response-file may also follow the subcommand.
    app.fallthrough();
    cli::CommonOptions common;
    app.add_option("--token-file", common.tokenFile,
                   "the token file (default: $XDG_CONFIG_HOME/talwick-blogger/tokens.json)");
    app.add_option("--response-file", common.responseFile,
                   "keep the server's raw reply in this file (default: a temporary file)");

    cli::TokenOptions token;
    // A subcommand copies the fallthrough setting of its parent at the moment it is added, so
    // every add_subcommand has to come after app.fallthrough().
    auto* tokenCommand = app.add_subcommand(
        "token", "exchange an authorization code (out-of-band redirect) for tokens and save them");
    // Neither this option nor --code-file is required, because the code may come from the
    // environment.
    auto* code = tokenCommand->add_option(
        "--code", token.code, "the authorization code (default: $TALWICK_AUTHORIZATION_CODE)");
    tokenCommand
        ->add_option("--code-file", token.codeFile,
                     "read the authorization code from "
                     "this file")
        ->excludes(code);
    AddClientOptions(tokenCommand, &token.clientId, &token.clientSecret,
                     "OAuth client id (default: $TALWICK_CLIENT_ID)");

    cli::RefreshOptions refresh;
    auto* refreshCommand =
        app.add_subcommand("refresh", "obtain a new access token with the saved refresh token");
    refreshCommand->add_option("--refresh-token-file", refresh.refreshTokenFile,
                               "read the refresh token from this file (default: "
                               "$TALWICK_REFRESH_TOKEN, then the token file)");
    AddClientOptions(refreshCommand, &refresh.clientId, &refresh.clientSecret,
                     "OAuth client id (default: $TALWICK_CLIENT_ID, then the token file)");

    cli::PostOptions post;
    auto* postCommand = app.add_subcommand("post", "publish a post on a blog");
    postCommand->add_option("--blog", post.blogId, "the blog id")->required();
    postCommand->add_option("--title", post.title, "the title (UTF-8)")->required();
    // Content is not marked required, unlike the blog and the title, so a command line with
    // neither content option still parses and reaches RunPost.
    auto* content = postCommand->add_option("--content", post.content, "the content (UTF-8)");
    postCommand->add_option("--content-file", post.contentFile, "read the content from this file")
        ->excludes(content);
    AddAccessTokenOption(postCommand, &post.accessTokenFile);

    cli::DeleteOptions remove;
    auto* deleteCommand = app.add_subcommand("delete", "delete a post from a blog");
    deleteCommand->add_option("--blog", remove.blogId, "the blog id")->required();
    deleteCommand->add_option("--post", remove.postId, "the post id")->required();
    AddAccessTokenOption(deleteCommand, &remove.accessTokenFile);

    // With an empty filter get_subcommands returns all the subcommands added so far. Called
    // without an argument it would return only those parsed, and none has been parsed yet.
    for (CLI::App* command : app.get_subcommands({})) command->footer(kExitStatuses);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit prints the help or the error message. It returns 0 for a help request and CLI11's
        // own codes, from 100 up, for errors; those are folded into 2 so that the documented
        // statuses hold.
        int status = app.exit(error);
        return status == 0 ? cli::kExitSuccess : cli::kExitUsage;
    }

    cli::Console console{std::cin, std::cout, std::cerr};
    // A subcommand converts to true once it was seen on the command line.
    int status = *tokenCommand     ? cli::RunToken(common, token, console)
                 : *refreshCommand ? cli::RunRefresh(common, refresh, console)
                 : *postCommand    ? cli::RunPost(common, post, console)
                                   : cli::RunDelete(common, remove, console);
    // What was shown (a new post's id, say) may be all the user gets: losing
    // it is no success.
    if (!std::cout.flush() && status == cli::kExitSuccess) {
        std::cerr << "talwick-blogger: cannot write to standard output\n";
        return cli::kExitLocalFailure;
    }
    // A run that had already failed keeps its own status even if the flush failed as well, so a 6
    // is not hidden behind a 1.
    return status;
}
