// orvane-cli run (also what a bare "orvane-cli --gameId=... --path=..." does): starts the engine
// for one game, prints every notification, and stops the engine in order. With
// ORVANE_CLI_USERNAME and ORVANE_CLI_PASSWORD in the environment it also signs in with them and
// checks that the account owns the game.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <Poco/Delegate.h>

#include "CliCommand.h"
#include "CliOutput.h"
#include "EngineSession.h"
#include "client/ClientCore.h"
#include "common/ApplicationEnvironment.h"
#include "common/CmdlineOptions.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "subsystems/HttpManager.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

// Serves both as the name in the command table and as the command named in error messages.
const char* const kName = "run";

// Waits for the outcome of a password sign-in, which the core's loop thread delivers.
class SignInWaiter {
public:
    // The handler is attached before signIn sends anything and detached when the waiter goes out
    // of scope, which is while the session still exists.
    SignInWaiter() { HttpManager::Instance()->signInResultEvent += Poco::delegate(this, &SignInWaiter::onResult); }
    ~SignInWaiter() { HttpManager::Instance()->signInResultEvent -= Poco::delegate(this, &SignInWaiter::onResult); }

    bool signIn(EngineSession& session, const std::string& username, const std::string& password)
    {
        HttpManager::Instance()->signInWithPassword(username, password);
        // The session does the waiting, for at most 30 seconds, and polls m_done through the
        // predicate.
        const bool answered = session.pumpUntil([this] { return m_done.load(); }, std::chrono::seconds(30));
        return answered && m_succeeded;
    }

private:
    void onResult(const void*, const SignInResult& result)
    {
        // Stored before m_done, because the waiting side reads m_succeeded as soon as it sees
        // m_done. In the reverse order a successful sign-in could be taken for a failed one.
        m_succeeded = result.resultCode == 0;
        m_done = true;
    }
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_succeeded{false};
};

// Reports its outcome through events and error messages alone. It returns nothing, so a failed
// sign-in or a game not owned leaves the exit status of Run as it was.
void SignInAndCheckOwnership(EngineSession& session, const std::string& gameId)
{
    const char* username = std::getenv("ORVANE_CLI_USERNAME");
    const char* password = std::getenv("ORVANE_CLI_PASSWORD");
    // Both variables are needed; with either one missing this step is skipped without a message,
    // as the sign-in is optional.
    if (!username || !password) return;
    CliOutput::Event("signing-in", std::string("signing in as ") + username, {{"userName", username}});
    SignInWaiter waiter;
    if (!waiter.signIn(session, username, password)) {
        CliOutput::Error(kName, "sign-in failed: check the user name and password, and that the store is reachable");
        return;
    }
    // The user id and the ownership check come after the sign-in has succeeded, since both concern
    // the account just signed in.
    const std::string userId = std::to_string(HttpManager::Instance()->getUserId());
    CliOutput::Event("signed-in", "signed in, user id " + userId, {{"userId", userId}});
    const bool owned = ClientCore::instance()->checkUserOwnGame(gameId);
    CliOutput::Event("ownership", "account " + std::string(owned ? "owns" : "does not own") + " game " + gameId,
                     {{"gameId", gameId}, {"owned", owned ? "yes" : "no"}});
}

int Run(const std::vector<std::string>& arguments)
{
    // `arguments` holds no program name, so one is put in front to give CmdlineOptions the usual
    // shape of a command line, with the program at index 0.
    std::vector<std::string> commandLine = {"orvane-cli"};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    CmdlineOptions options(commandLine);
    // Checked before the logger and the engine start, so a usage error has nothing to stop. Parse
    // problems are added in brackets, since a mistyped option may be why a value is absent.
    if (!options.getGameId().has_value() || !options.getGamePath().has_value()) {
        std::string problem = "needs --gameId=<id> and --path=<game folder>";
        if (!options.getParseProblems().empty()) problem += " (" + options.getParseProblems() + ")";
        CliOutput::Error(kName, problem);
        return kExitUsage;
    }

    Logger::Start("OrvaneClient", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));

    // Both optionals were checked above, so they can be dereferenced. The session is a local
    // object and is destroyed on return, after the sign-in step has finished with it.
    EngineSession session(*options.getGameId(), *options.getGamePath());
    // Waits until the listener's `initialized` flag is set or 60 seconds have passed; that result
    // alone decides the exit status.
    const bool initialized =
        session.pumpUntil([&] { return session.listener().initialized.load(); }, std::chrono::seconds(60));
    if (!initialized) CliOutput::Error(kName, "the core did not finish starting within 60 seconds");
    // Skipped when the core did not start, because the ownership check goes through ClientCore.
    // The game id is the one the listener holds, not the command-line value.
    if (initialized) SignInAndCheckOwnership(session, session.listener().getCurrentGameId());
    return initialized ? kExitSuccess : kExitFailure;
}

}  // namespace

CliCommand RunCommand()
{
    return {kName, "start the engine for one game and print what it reports",
            "usage: orvane-cli [run] --gameId=<id> --path=<game folder> [--json]\n"
            "\n"
            "Starts the client engine for the game (signed in when a sign-in is stored), prints\n"
            "every notification it delivers and stops it in order. With ORVANE_CLI_USERNAME and\n"
            "ORVANE_CLI_PASSWORD in the environment it also signs in with them and checks that the\n"
            "account owns the game.\n",
            Run};
}

}  // namespace OrvaneCli
