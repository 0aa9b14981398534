// orvane-cli sign-out: forgets this account's stored sign-in (its refresh token), leaving other
// accounts' members of the store untouched.
#include <string>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "tasks/RefreshTokenProvider.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "sign-out";

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {}, {});
    // The command takes no options of its own and no operands. positional()[0] is read only when
    // ok() holds, so the list is not empty there.
    if (!options.ok() || !options.positional().empty()) {
        CliOutput::Error(kName, options.ok() ? "unexpected argument " + options.positional()[0] : options.problem());
        return kExitUsage;
    }
    const std::string file = RefreshTokenProvider::GetTokensFilePath();
    std::string token;
    // Asked before the removal, because afterwards there would be nothing left to tell the two
    // cases apart. The answer only selects the message and hadToken; the token's value is not
    // used.
    const bool wasSignedIn = RefreshTokenProvider::get(token);
    std::string failure;
    // Runs even when no token was found, so signing out twice ends with success as long as
    // remove() reports none of its own failures.
    if (!RefreshTokenProvider::remove(failure)) {
        CliOutput::Error(kName, "the stored sign-in could not be removed: " + failure);
        return kExitFailure;
    }
    CliOutput::Event("signed-out", wasSignedIn ? "signed out; refresh token removed from " + file : "no stored sign-in",
                     {{"tokensFile", file}, {"hadToken", wasSignedIn ? "yes" : "no"}});
    return kExitSuccess;
}

}  // namespace

CliCommand SignOutCommand()
{
    return {kName, "forget this account's stored sign-in",
            "usage: orvane-cli sign-out [--json]\n"
            "\n"
            "Removes this account's refresh token from Tokens.json ($XDG_CONFIG_HOME/orvane, else\n"
            "~/.config/orvane). Later commands start signed out until the next sign-in.\n",
            Run};
}

}  // namespace OrvaneCli
