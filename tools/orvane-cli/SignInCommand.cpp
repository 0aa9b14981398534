// orvane-cli sign-in: signs this account in with a user name and password, or with the login
// page's authorization code, and keeps the refresh token so that later commands start signed in.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include <Poco/Delegate.h>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "EngineLogTail.h"
#include "NetworkPump.h"
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "http/HostProvider.h"
#include "subsystems/HttpManager.h"
#include "tasks/GetTokenAndUserDetailsTask.h"
#include "tasks/RefreshTokenProvider.h"
#include "tasks/SignInUserTask.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

// Prefix for the command's error lines and also the name SignInCommand() registers.
const char* const kName = "sign-in";
// Bounds only the wait for the password answer. The message in WithPassword spells the limit out
// as "60 s", so the two have to change together.
const auto kPasswordAnswerLimit = std::chrono::seconds(60);

// Collects the outcome of a password sign-in, which the pump thread delivers.
class PasswordOutcome {
public:
    // Subscribing in the constructor lets WithPassword create the object before it sends the
    // request, so an answer that comes back at once is still recorded.
    PasswordOutcome() { HttpManager::Instance()->signInResultEvent += Poco::delegate(this, &PasswordOutcome::onResult); }
    // The delegate holds a plain pointer to this object, which lives on WithPassword's stack, so
    // it has to be taken off the event before the object goes.
    ~PasswordOutcome() { HttpManager::Instance()->signInResultEvent -= Poco::delegate(this, &PasswordOutcome::onResult); }

    // 0 signed in, 1 refused, -1 no outcome within the limit.
    int wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested under the lock before any sleep, so a result that arrived before
        // wait() returns immediately, and a spurious wakeup does not end the wait early.
        if (!m_changed.wait_for(lock, kPasswordAnswerLimit, [this] { return m_code >= 0; })) return -1;
        return m_code;
    }

private:
    void onResult(const void*, const SignInResult& result)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Every non-zero result becomes 1. A negative result code such as -3 therefore cannot
            // be mistaken for the -1 that means no answer yet.
            m_code = result.resultCode == 0 ? 0 : 1;
        }
        // Notified after the inner block has released the mutex, so the woken waiter can take it
        // straight away.
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Stays negative until onResult runs; wait() relies on real outcomes being 0 or above.
    int m_code = -1;
};

// Receives the result event of a task run on the calling thread. The raised flag tells a task that
// never raised its event from one that did, so callers need not rely on the resultCode of an
// untouched result.
struct TaskOutcome {
    bool raised = false;
    SignInResult result;
    // Takes no lock: callers read both fields right after doWork() returns, which requires the
    // event to be raised before then.
    void onResult(const void*, SignInResult& raisedResult)
    {
        raised = true;
        result = raisedResult;
    }
};

// The code alone, also when the whole redirect address was pasted.
std::string CodeFrom(const std::string& given)
{
    const size_t marker = given.find("code=");
    // Searching backwards from position 0 is a prefix test. Text without the scheme is returned
    // whole, so a bare code that happens to contain "code=" is not cut.
    if (given.rfind("orvaneclient://", 0) != 0 || marker == std::string::npos) return given;
    const std::string code = given.substr(marker + 5);
    return code.substr(0, code.find('&'));
}

// Last step of both ways to sign in. The token is stored before the event is printed, so
// "signed-in" is reported only when set() succeeded; a storage failure makes the command fail
// although the store accepted the sign-in.
int Finish(const SignInResult& result)
{
    std::string failure;
    const std::string file = RefreshTokenProvider::GetTokensFilePath();
    if (!RefreshTokenProvider::set(result.refreshToken, failure)) {
        CliOutput::Error(kName, "signed in, but the refresh token could not be stored: " + failure);
        return kExitFailure;
    }
    CliOutput::Event("signed-in",
                     "signed in as " + result.userName + " (user " + result.userId + "); refresh token stored in " + file,
                     {{"userName", result.userName}, {"userId", result.userId}, {"avatar", result.avatarPath},
                      {"tokensFile", file}});
    return kExitSuccess;
}

int WithCode(const std::string& code)
{
    // Declared first so that it is destroyed last and covers the task's whole life.
    NetworkPump pump;
    GetTokenAndUserDetailsTask::Ptr task(new GetTokenAndUserDetailsTask);
    task->setAuthorizationCode(code);
    TaskOutcome outcome;
    task->resultEvent += Poco::delegate(&outcome, &TaskOutcome::onResult);
    task->doWork();
    // A missing event and a non-zero code are both failures, and the task's own reason explains
    // either one.
    if (!outcome.raised || outcome.result.resultCode != 0) {
        CliOutput::Error(kName, "the authorization code was not exchanged: " + task->failureReason());
        return kExitFailure;
    }
    // Code 0 together with a reason is a partial success. The line is printed as an error, yet the
    // token is still stored and the exit status is Finish's.
    if (!task->failureReason().empty()) CliOutput::Error(kName, "signed in without the user's name: " + task->failureReason());
    return Finish(outcome.result);
}

// Works in two stages: the password request answers through signInResultEvent, then a task reads
// the user's details. The refresh token that gets stored comes from the second result, so a
// failure there ends the command with nothing stored.
int WithPassword(const std::string& username, const std::string& password)
{
    NetworkPump pump;
    const std::string host = Http::HostProvider::Instance()->getAuthHost();
    {
        // The block limits the subscription to the password request; it is gone before the details
        // task starts.
        PasswordOutcome outcome;
        HttpManager::Instance()->signInWithPassword(username, password);
        const int code = outcome.wait();
        if (code < 0) {
            CliOutput::Error(kName, "no answer from the authentication host " + host + " within 60 s");
            return kExitFailure;
        }
        if (code != 0) {
            // The token answer itself stays inside the network stack; its reason reached the log.
            // The store's own refusal ("error=invalid_grant") says more than the transport's.
            std::string reason = EngineLogTail::Last("Failed to get token");
            const Http::HttpFailure failure = HttpManager::Instance()->getLastSignInFailure();
            // Each fallback applies only while no reason has been found: the token log line first,
            // then the transport failure, then the latest log line, and finally the fixed text in
            // the message.
            if (reason.empty() && failure) reason = failure.text;
            if (reason.empty()) reason = EngineLogTail::Last();
            CliOutput::Error(kName, "the authentication host " + host + " did not sign in " + username +
                                        (reason.empty() ? std::string(" (wrong user name or password, or no usable answer)")
                                                        : ": " + reason));
            return kExitFailure;
        }
    }
    // The session is in place; what is left is reading who it belongs to.
    SignInUserTask::Ptr task(new SignInUserTask(std::string(), ULS_SignedIn));
    TaskOutcome outcome;
    task->resultEvent += Poco::delegate(&outcome, &TaskOutcome::onResult);
    task->doWork();
    if (!outcome.raised || outcome.result.resultCode != 0) {
        CliOutput::Error(kName, "signed in, but the user's details could not be read: " + task->failureReason());
        return kExitFailure;
    }
    return Finish(outcome.result);
}

int Run(const std::vector<std::string>& arguments)
{
    // The first list holds the options read with a value, the second the plain switches.
    const CliArguments options(arguments, {"username", "code"}, {"password-stdin", "verbose"});
    if (!options.ok() || !options.positional().empty()) {
        // positional()[0] is read only when ok() holds, and then the condition above guarantees
        // there is at least one entry.
        CliOutput::Error(kName, options.ok() ? "unexpected argument " + options.positional()[0] : options.problem());
        return kExitUsage;
    }
    if (options.has("verbose")) {
        Logger::Start("OrvaneClient", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));
    } else {
        EngineLogTail::Install();
    }
    if (options.has("code")) {
        // Only the options conflict with --code. The environment variables are not looked at on
        // this path, so having them set does no harm.
        if (options.has("username") || options.has("password-stdin")) {
            CliOutput::Error(kName, "--code signs in without user name and password");
            return kExitUsage;
        }
        const std::string code = CodeFrom(options.value("code"));
        // Catches an empty value as well as an address that ends right after "code=".
        if (code.empty()) {
            CliOutput::Error(kName, "--code needs the authorization code");
            return kExitUsage;
        }
        return WithCode(code);
    }

    const char* envUser = std::getenv("ORVANE_CLI_USERNAME");
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the empty default. --username wins over the environment.
    const std::string username = options.value("username", envUser ? envUser : "");
    if (username.empty()) {
        CliOutput::Error(kName, "no user name: give --username or set ORVANE_CLI_USERNAME (or sign in with --code)");
        return kExitUsage;
    }
    std::string password;
    // The switch decides the source by itself: an empty first line does not fall back to
    // ORVANE_CLI_PASSWORD.
    if (options.has("password-stdin")) {
        std::getline(std::cin, password);
        // getline drops the '\n' but keeps the '\r' of a CRLF line, so "secret\r\n" would
        // otherwise be sent with a trailing '\r'.
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (const char* envPassword = std::getenv("ORVANE_CLI_PASSWORD")) {
        password = envPassword;
    }
    // Reached for an unset or empty variable, an empty line and an input that ends at once.
    if (password.empty()) {
        CliOutput::Error(kName, "no password: set ORVANE_CLI_PASSWORD or use --password-stdin");
        return kExitUsage;
    }
    return WithPassword(username, password);
}

}  // namespace

CliCommand SignInCommand()
{
    return {kName, "sign in to the store and keep the sign-in for later commands",
            "usage: orvane-cli sign-in [--username NAME] [--password-stdin] [--verbose] [--json]\n"
            "       orvane-cli sign-in --code CODE [--verbose] [--json]\n"
            "\n"
            "Signs this account in to the store and keeps the refresh token in Tokens.json\n"
            "($XDG_CONFIG_HOME/orvane, else ~/.config/orvane; private to the account), so that\n"
            "later commands start signed in.\n"
            "\n"
            "  --username NAME    the store account (default: $ORVANE_CLI_USERNAME)\n"
            "  --password-stdin   read the password from the first line of standard input\n"
            "                     (default: $ORVANE_CLI_PASSWORD); it is never taken from the\n"
            "                     command line, where other accounts could read it\n"
            "  --code CODE        the login page's authorization code: the text after \"code=\" in\n"
            "                     orvaneclient://login_success?code=..., or that whole address\n"
            "  --verbose          also write the engine's log lines to standard error\n"
            "  --json             print one JSON object per event\n",
            Run};
}

}  // namespace OrvaneCli
