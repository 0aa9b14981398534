// The core's state shared between the shell's threads and its task threads: the one instance, the
// signed-in account, and an orderly shutdown that a failing task cannot silence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientCore.h"
#include "common/UserPreferences.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// Counts shutdown answers; everything else is of no interest here.
class ShutdownListener : public IClientListener {
public:
    std::string getCurrentGameId() const override { return "1207658924"; }
    std::string getCurrentGameLocalPath() const override { return std::string(); }
    void onShutdownRequest() override { ++shutdownAnswers; }
    void onSignedIn(SignInResult) override {}
    void onSignInFailed() override {}
    void onSignedOut() override {}
    void onAuthLost() override {}
    void onProductInstallSuccess(ProductPresentationData::Ptr) override {}
    void onProductInstallFailed(ProductPresentationData::Ptr, EInstallResult) override {}
    void onProductInstallAborted(ProductPresentationData::Ptr) override {}
    void onProductStateChanged(std::string, EProductState) override {}
    void handleInstallProgress(ProductPresentationData::Ptr, EInstallStatusCode, float, uint64_t) override {}
    void onManifestUpdateCheckResults(EManifestUpdateCode, std::string) override {}
    void onCoreInitialized(InitializationData&) override {}
    void onAPIStatusChanged(APIStatusResult) override {}
    // Atomic, so the count stays valid whichever thread the core answers on. The tests wait for it
    // to rise above zero.
    std::atomic<int> shutdownAnswers{0};
};

// Polls serviceCalls() on the test thread until `done` holds or ten seconds pass.
template <typename Predicate>
bool ServiceUntil(ClientCore* core, Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Service first and test afterwards, so an answer delivered by this very call ends the
        // wait in the same round.
        core->serviceCalls();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ThrowingTask : public ClientTask {
public:
    std::string GetStrId() const override { return "ThrowingTask"; }
    void doWork() override
    {
        ClientTask::doWork();
        // Set before the throw, so a true flag proves the body was reached, not that the failure
        // was already handled.
        ran = true;
        throw std::runtime_error("the task broke");
    }
    void onAuthLost() override {}
    void abort() override {}
    static std::atomic<bool> ran;
};
// Static because the test hands the task over and keeps no pointer to it. Nothing resets it, so
// another test relying on it has to clear it first.
std::atomic<bool> ThrowingTask::ran{false};

class ClientCoreThreadsTest : public ::testing::Test {
protected:
    // Also runs when an ASSERT left the test early, so a live core does not reach the next test. A
    // test that shut down itself leaves a null instance and skips this. The core has to go here,
    // before the fixture members whose addresses it was given are destroyed.
    void TearDown() override
    {
        if (ClientCore* core = ClientCore::instance()) {
            ClientCore::RequestShutdown();
            ServiceUntil(core, [this] { return listener.shutdownAnswers > 0; });
            ClientCore::Shutdown();
        }
    }

    // Declared first, so it is built before the preferences and the listener and destroyed after
    // them.
    OrvaneTest::SupportRootScope root;
    UserPreferences preferences;
    ShutdownListener listener;
};

}  // namespace

TEST_F(ClientCoreThreadsTest, ConcurrentStartsMakeOneCoreAndShutdownUnpublishesIt)
{
    LogCapture log;
    std::vector<std::thread> starters;
    // Sized before any thread starts: each starter writes its own slot and the vector never
    // reallocates, so no lock is needed.
    std::vector<ClientCore*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The spin on the
        // gate makes the eight starts overlap instead of running one after another.
        starters.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            ClientCore::StartWithGameId(&preferences, &listener, "1207658924", "");
            seen[i] = ClientCore::instance();
        });
    }
    go = true;
    // The joins make the slots written by the starters visible here; reading them earlier would be
    // a race.
    for (auto& starter : starters) starter.join();

    ClientCore* core = ClientCore::instance();
    ASSERT_NE(core, nullptr);
    for (ClientCore* instance : seen) EXPECT_EQ(instance, core);
    // Eight calls but one log line: the starts that found a core already there did not log a start
    // of their own.
    EXPECT_EQ(log.count("ClientCore::StartWithGameId 1207658924"), 1u);

    ClientCore::RequestShutdown();
    ASSERT_TRUE(ServiceUntil(core, [this] { return listener.shutdownAnswers > 0; }));
    ClientCore::Shutdown();
    EXPECT_EQ(ClientCore::instance(), nullptr);
    EXPECT_FALSE(ClientCore::isStarted());
    ClientCore::Shutdown();  // nothing left to destroy
}

// Sign-in results arrive on a task thread while the shell reads the account; the reader sees one
// whole sign-in or the other, never a mix (and ThreadSanitizer sees no race).
TEST_F(ClientCoreThreadsTest, AccountIsWrittenBySignInAndReadFromOtherThreads)
{
    ClientCore::StartWithGameId(&preferences, &listener, "1207658924", "");
    ClientCore* core = ClientCore::instance();
    ASSERT_NE(core, nullptr);

    SignInResult first;
    first.resultCode = 0;
    first.userName = "Ada";
    first.avatarPath = "/avatars/ada.png";
    SignInResult second = first;
    second.userName = "Grace Hopper, a much longer name than the first";
    second.avatarPath = "/avatars/grace.png";
    SignInResult failed = first;
    failed.resultCode = 1;
    // A name no successful sign-in uses, so reading it back would show that a failed result was
    // stored.
    failed.userName = "Mallory";

    std::atomic<bool> done{false};
    std::thread signIns([&] {
        for (int i = 0; i < 200; ++i) {
            core->handleSignInResult(this, i % 2 ? second : first);
            core->handleSignInResult(this, failed);  // a failed sign-in changes nothing
        }
        // Fixes the final state whatever the loop count is, so the checks after the join know
        // which account to expect.
        core->handleSignInResult(this, second);
        done = true;
    });
    int mixed = 0;
    while (!done) {
        // Name and picture come from two calls, and a sign-in may land between them, so each is
        // checked by itself: "Ada" followed by grace.png is legitimate. Empty values are accepted
        // because the first sign-in may not have happened yet.
        const std::wstring name = core->userName();
        const std::wstring avatar = core->avatarPath();
        if (name == L"Mallory") ++mixed;
        if (!name.empty() && name != L"Ada" && name != L"Grace Hopper, a much longer name than the first") ++mixed;
        if (!avatar.empty() && avatar != L"/avatars/ada.png" && avatar != L"/avatars/grace.png") ++mixed;
    }
    signIns.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(core->userName(), L"Grace Hopper, a much longer name than the first");
    EXPECT_EQ(core->avatarPath(), L"/avatars/grace.png");
}

TEST_F(ClientCoreThreadsTest, ShutdownIsAnsweredAfterATaskThrewOnTheInstallerThread)
{
    ClientCore::StartWithGameId(&preferences, &listener, "1207658924", "");
    ClientCore* core = ClientCore::instance();
    ASSERT_NE(core, nullptr);
    LogCapture log;

    ASSERT_TRUE(core->installerSubsystem().pushUniqueTask(ClientTask::Ptr(new ThrowingTask)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the log line rather than the flag, since the flag is set before the exception is
    // caught and reported.
    while (log.countContaining("task ThrowingTask (game '') failed: the task broke") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(ThrowingTask::ran);
    ASSERT_EQ(log.count("SubSystem installer: task ThrowingTask (game '') failed: the task broke"), 1u);

    ClientCore::RequestShutdown();
    EXPECT_TRUE(ServiceUntil(core, [this] { return listener.shutdownAnswers > 0; }));
    EXPECT_EQ(listener.shutdownAnswers, 1);
    // The core's threads end before the log capture does: its start-up batch may still be logging.
    ClientCore::Shutdown();
}
