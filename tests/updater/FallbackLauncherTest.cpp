// Starting programs from the updater: the client again, and the newly downloaded updater when
// this one could not move the files.
#include "updater/FallbackLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/BundleInstanceLock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "updater/BuiltPrograms.h"
#include "updater/AppLauncher.h"

using namespace OrvaneClient;
using namespace OrvaneTest;

namespace {

class FallbackLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Kept apart from the value, so that TearDown can tell a variable that was unset from one
        // that was empty. The value itself is copied, as setenv may invalidate the pointer getenv
        // returned.
        m_hadRuntime = runtime != nullptr;
        if (runtime) m_previousRuntime = runtime;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        ::setenv("ORVANE_STANDIN_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadRuntime) {
            ::setenv("XDG_RUNTIME_DIR", m_previousRuntime.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        ::unsetenv("ORVANE_STANDIN_RECORD");
    }

    // The record once the started program has finished writing it.
    std::string waitForRecord()
    {
        // The empty line that ends a record shows up as two newlines in a row. Gives up after 200
        // rounds of 50 ms, about 10 seconds, and returns what is there, so the caller's comparison
        // fails and shows it.
        for (int i = 0; i < 200 && ReadFile(m_record).find("\n\n") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ReadFile(m_record);
    }

    TempDir m_folder;
    TempDir m_runtime;
    // Built from m_folder, so it has to be declared after it.
    std::string m_record = m_folder.file("record");
    std::string m_previousRuntime;
    bool m_hadRuntime = false;
};

// Takes the launcher through three states: program missing, program present but not in the
// verified list, and present and listed. Only the last may start it.
TEST_F(FallbackLauncherTest, StartsTheDownloadedUpdaterOnlyWhenItWasVerified)
{
    const std::string downloads = m_folder.file("Downloads/OrvaneClient");
    // Begins with a slash and is relative to the downloads folder; the verified list names files
    // in this form.
    const std::string entry = "/OrvaneClient.app/Contents/Resources/OrvaneUpdater.app/Contents/MacOS/OrvaneUpdater";
    const std::vector<std::string> arguments = {"--fallbackRun", "--gameId=1"};
    LogCapture log;
    {
        FallbackLauncher launcher(downloads, "OrvaneUpdater.app", arguments, {entry});
        EXPECT_FALSE(launcher.run());
        EXPECT_EQ(log.countStartingWith("File '" + downloads +
                                        "/OrvaneClient.app/Contents/Resources/OrvaneUpdater.app' does not exist."),
                  1u);
    }
    InstallStandIn(downloads + entry);
    {
        FallbackLauncher unverified(downloads, "OrvaneUpdater.app", arguments, {});
        EXPECT_FALSE(unverified.run());
        EXPECT_EQ(log.countContaining("was not verified against the file list"), 1u);
    }
    {
        FallbackLauncher launcher(downloads, "OrvaneUpdater.app", arguments, {entry});
        EXPECT_TRUE(launcher.run());
        EXPECT_EQ(waitForRecord(), "--fallbackRun\n--gameId=1\n\n");
        EXPECT_EQ(log.countStartingWith("Started process: '"), 1u);
    }
}

TEST_F(FallbackLauncherTest, RunningClientIsAskedToEndBeforeTheFallbackStarts)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child plays the running client: it takes the lock, reports through the pipe and sleeps
    // until a signal ends it, so it never returns into the test framework.
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        BundleInstanceLock lock(AppLauncher::CLIENT_BUNDLE_IDENTIFIER);
        const char byte = lock.tryAcquire() ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        while (true) ::pause();
    }
    char byte = 0;
    // Blocks until the child has tried for the lock. Without this the launcher could look for a
    // running client before there is one.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    EXPECT_EQ(BundleInstanceLock::RunningInstance(AppLauncher::CLIENT_BUNDLE_IDENTIFIER), client);

    FallbackLauncher launcher(m_folder.file("none"), "OrvaneUpdater.app", {}, {});
    // There is nothing to start in "none", so run() fails, yet the client must have been told to
    // end by then.
    EXPECT_FALSE(launcher.run());
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    // SIGTERM in particular: the client is asked to end, not killed outright.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(FallbackLauncherTest, ClientBundleStartsWithItsArgumentsUnchanged)
{
    const std::string bundle = m_folder.file("Apps/OrvaneClient.app");
    EXPECT_EQ(AppLauncher::BundleExecutable(bundle + "/"), bundle + "/Contents/MacOS/OrvaneClient");
    EXPECT_FALSE(AppLauncher::launchUpdatedApp("", {}));
    EXPECT_FALSE(AppLauncher::launchUpdatedApp(bundle, {"--runWithoutUpdating"}));  // nothing there yet
    InstallStandIn(bundle + "/Contents/MacOS/OrvaneClient");
    // The space and the semicolon would break the argument apart if a shell were involved; the
    // record must show it as one line.
    EXPECT_TRUE(AppLauncher::launchUpdatedApp(bundle, {"--path=/games/a b;c", "--runWithoutUpdating"}));
    EXPECT_EQ(waitForRecord(), "--path=/games/a b;c\n--runWithoutUpdating\n\n");
}

}  // namespace
