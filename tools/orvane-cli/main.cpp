// orvane-cli: a headless front end over the client engine. It starts the core for one game, prints
// every notification the core delivers, and stops the core in order.
//
//   orvane-cli --gameId=<id> --path=<game folder>
//
// With ORVANE_CLI_USERNAME and ORVANE_CLI_PASSWORD in the environment (never on the command line,
// where other accounts could read them) it also signs in and checks that the account owns the game.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>

#include "common/ApplicationEnvironment.h"
#include "client/ClientCore.h"
#include "common/CmdlineOptions.h"
#include "subsystems/HttpManager.h"
#include "common/Logger.h"
#include "common/UserPreferences.h"
#include "common/Utilities.h"

using namespace OrvaneClient;

namespace {

std::string Narrow(const std::wstring& wide)
{
    std::string out;
    for (wchar_t c : wide) {
        const uint32_t cp = static_cast<uint32_t>(c);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Prints each notification as one line on standard output.
class ConsoleListener : public IClientListener {
public:
    ConsoleListener(std::string gameId, std::string path) : m_gameId(std::move(gameId)), m_path(std::move(path)) {}

    void onSignedIn(SignInResult result) override { say("signed in as " + result.userName); }
    void onSignInFailed() override { say("sign-in failed"); }
    void onSignedOut() override { say("signed out"); }
    void onAuthLost() override { say("authorization lost"); }
    std::string getCurrentGameId() const override { return m_gameId; }
    std::string getCurrentGameLocalPath() const override { return m_path; }
    void onProductInstallSuccess(ProductPresentationData::Ptr product) override { say("installed " + product->gid); }
    void onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result) override
    {
        say("installation of " + product->gid + " failed with result " + std::to_string(result));
    }
    void onProductInstallAborted(ProductPresentationData::Ptr product) override
    {
        say("installation of " + product->gid + " aborted");
    }
    void onProductStateChanged(std::string gameId, EProductState state) override
    {
        say("product " + gameId + " is " + ProductStateName(state));
    }
    void handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode status, float progress,
                               uint64_t totalBytes) override
    {
        char line[160];
        std::snprintf(line, sizeof(line), "progress %s phase %d %.1f%% of %llu bytes", product->gid.c_str(),
                      static_cast<int>(status), progress * 100.0, static_cast<unsigned long long>(totalBytes));
        say(line);
    }
    void onManifestUpdateCheckResults(EManifestUpdateCode code, std::string gameId) override
    {
        say("manifest check for " + gameId + ": " + std::to_string(code));
    }
    void onCoreInitialized(InitializationData& data) override
    {
        initialized = true;
        say("core initialized: result " + std::to_string(data.resultCode) + ", game " + data.selectedGameId +
            ", user '" + Narrow(data.userName) + "', API status " + std::to_string(data.apiStatus));
    }
    void onShutdownRequest() override
    {
        shutdownHeard = true;
        say("shutdown");
    }
    void onAPIStatusChanged(APIStatusResult result) override
    {
        say(std::string("store is ") + (result.status == 1 ? "online" : "offline") + ", talk interval " +
            std::to_string(result.talkInterval) + " s");
    }

    bool initialized = false;
    bool shutdownHeard = false;

private:
    static void say(const std::string& line) { std::cout << "[orvane] " << line << std::endl; }
    std::string m_gameId;
    std::string m_path;
};

// Calls serviceCalls() every 10 ms until `done` holds or the time runs out.
template <typename Predicate>
bool Pump(Predicate done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        ClientCore::instance()->serviceCalls();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits for the outcome of a password sign-in, which the core's loop thread delivers.
class SignInWaiter {
public:
    SignInWaiter() { HttpManager::Instance()->signInResultEvent += Poco::delegate(this, &SignInWaiter::onResult); }
    ~SignInWaiter() { HttpManager::Instance()->signInResultEvent -= Poco::delegate(this, &SignInWaiter::onResult); }

    // True when the sign-in succeeded within `limit`.
    bool signIn(const std::string& username, const std::string& password, std::chrono::seconds limit)
    {
        HttpManager::Instance()->signInWithPassword(username, password);
        const bool answered = Pump([this] { return m_done.load(); }, limit);
        return answered && m_succeeded;
    }

private:
    void onResult(const void*, const SignInResult& result)
    {
        m_succeeded = result.resultCode == 0;
        m_done = true;
    }
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_succeeded{false};
};

void SignInAndCheckOwnership(const std::string& gameId)
{
    const char* username = std::getenv("ORVANE_CLI_USERNAME");
    const char* password = std::getenv("ORVANE_CLI_PASSWORD");
    if (!username || !password) return;
    std::cout << "[orvane] signing in as " << username << std::endl;
    SignInWaiter waiter;
    if (!waiter.signIn(username, password, std::chrono::seconds(30))) {
        const Http::HttpFailure failure = HttpManager::Instance()->getLastSignInFailure();
        if (failure) {
            std::cout << "[orvane] sign-in failed: " << failure.text << std::endl;
        } else {
            std::cout << "[orvane] sign-in failed: check the user name and password, and that the store is reachable"
                      << std::endl;
        }
        return;
    }
    std::cout << "[orvane] signed in, user id " << HttpManager::Instance()->getUserId() << std::endl;
    const bool owned = ClientCore::instance()->checkUserOwnGame(gameId);
    std::cout << "[orvane] account " << (owned ? "owns" : "does not own") << " game " << gameId << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    CmdlineOptions options(arguments);
    if (!options.getGameId().has_value() || !options.getGamePath().has_value()) {
        std::cerr << "usage: orvane-cli --gameId=<id> --path=<game folder>\n";
        if (!options.getParseProblems().empty()) std::cerr << options.getParseProblems() << "\n";
        return 2;
    }

    Logger::Start("OrvaneClient", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));

    UserPreferences preferences;
    ConsoleListener listener(*options.getGameId(), *options.getGamePath());
    ClientCore::StartWithGameId(&preferences, &listener, listener.getCurrentGameId(), std::string());

    const bool initialized = Pump([&] { return listener.initialized; }, std::chrono::seconds(60));
    if (!initialized) std::cerr << "the core did not finish starting within 60 seconds\n";
    if (initialized) SignInAndCheckOwnership(listener.getCurrentGameId());

    ClientCore::RequestShutdown();
    Pump([&] { return listener.shutdownHeard; }, std::chrono::seconds(30));
    ClientCore::Shutdown();
    return initialized ? 0 : 1;
}
