// The whole round trip of a client update under a private X display: a copy of the built client
// bundle, started without "runWithoutUpdating", hands over to the updater it embeds; the updater
// replaces the one file the store changed and starts the client again, which runs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <Poco/Process.h>

#include "common/BundleInstanceLock.h"
#include "common/CommonConstants.h"
#include "common/EReturnCode.h"
#include "updater/BuiltPrograms.h"
#include "updater/ProgramWindows.h"
#include "support/LocalHttpsServer.h"
#include "updater/UpdaterTestSupport.h"

using namespace OrvaneTest;

namespace {

const char* const kChangedFile = "Contents/Resources/fallbackPage.htm";

size_t Occurrences(const std::string& text, const std::string& line)
{
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
}

class ClientHandOverGuiTest : public UpdaterEmulatorFixture {
protected:
    void SetUp() override
    {
        UpdaterEmulatorFixture::SetUp();
        // The built bundle replaces the fixture's fake one; both programs then trust the test CA
        // from their own bundles, so nothing may point them at another.
        Poco::File(bundlePath()).remove(true);
        const std::string built = BuildFolder() + "/OrvaneClient.app";
        ASSERT_TRUE(Poco::File(built + "/Contents/MacOS/OrvaneClient").exists()) << "build the OrvaneClient target";
        ASSERT_TRUE(Poco::File(built + "/Contents/Resources/OrvaneUpdater.app/Contents/MacOS/OrvaneUpdater").exists())
            << "build the orvane_client_embeds_updater target";
        ASSERT_EQ(0, std::system(("cp -a '" + built + "' '" + installationPath() + "/'").c_str()));
        const std::string ca = ReadFile(UpdaterEnvironment::Get().certificates.caFile);
        WriteFile(bundlePath() + "/Contents/Resources/rootCA.pem", ca);
        WriteFile(updaterBundle() + "/Contents/Resources/rootCA.pem", ca);
        if (const char* bundle = std::getenv("ORVANE_BUNDLE_PATH")) m_previousBundle = bundle;
        ::unsetenv("ORVANE_BUNDLE_PATH");

        const std::string https = m_emulator.httpsAddress();
        const std::string http = "http://" + m_emulator.httpAddress();
        m_environment = {
            {"ORVANE_API_STATUS_ENDPOINT_HOST", https}, {"ORVANE_AUTH_HOST", https},
            {"ORVANE_USERS_HOST", https}, {"ORVANE_PRODUCTS_HOST", https}, {"ORVANE_FILES_HOST", https},
            {"ORVANE_PROBLEM_REPORTER_ENDPOINT", http + "/problem.php"},
            {"ORVANE_CRASH_REPORTER_ENDPOINT", http + "/report.php"}, {"ORVANE_LOG_HOST", "127.0.0.1"},
            {"XDG_CONFIG_HOME", m_xdg.file("config")}, {"XDG_CACHE_HOME", m_xdg.file("cache")},
            {"XDG_RUNTIME_DIR", m_xdg.file("runtime")},
            // Leaks are still looked for in the programs, not in the toolkit's caches.
            {"LSAN_OPTIONS",
             std::string("suppressions=") + ORVANE_SOURCE_DIR + "/tests/updater/lsan-gui-suppressions.txt"},
        };
        for (const char* folder : {"config", "cache", "runtime"}) Poco::File(m_xdg.file(folder)).createDirectories();
        ::chmod(m_xdg.file("runtime").c_str(), 0700);
    }

    void TearDown() override
    {
        // Whatever a failed check left running from this test's bundle.
        for (const std::string& program : {clientProgram(), updaterProgram()}) {
            for (pid_t pid : ProcessesRunning(program)) ::kill(pid, SIGKILL);
        }
        if (!m_previousBundle.empty()) ::setenv("ORVANE_BUNDLE_PATH", m_previousBundle.c_str(), 1);
        UpdaterEmulatorFixture::TearDown();
    }

    std::string updaterBundle() const { return bundlePath() + "/Contents/Resources/OrvaneUpdater.app"; }
    std::string clientProgram() const { return bundlePath() + "/Contents/MacOS/OrvaneClient"; }
    std::string updaterProgram() const { return updaterBundle() + "/Contents/MacOS/OrvaneUpdater"; }
    std::string clientLog() const { return ReadFile(m_support.path() + "/Logs/OrvaneClient.log"); }
    std::string updaterLog() const { return ReadFile(m_support.path() + "/Logs/OrvaneUpdater.log"); }
    // The process holding the client's bundle identifier lock in the programs' runtime folder.
    pid_t lockHolder() const
    {
        EnvScope runtime("XDG_RUNTIME_DIR", m_xdg.file("runtime"));
        return OrvaneClient::BundleInstanceLock::RunningInstance("com.zeq.orvane");
    }

    TempDir m_xdg;
    TempDir m_game;
    Poco::Process::Env m_environment;
    std::string m_previousBundle;
};

TEST_F(ClientHandOverGuiTest, ClientHandsOverTheUpdaterReplacesTheChangedFileAndTheClientRunsAgain)
{
    const std::map<std::string, std::string> before = ListTree(bundlePath());
    ASSERT_TRUE(before.count(kChangedFile));
    const std::string changed = before.at(kChangedFile) + "<!-- newer client -->\n";
    publishList("0.1.0.374", {{std::string("/OrvaneClient.app/") + kChangedFile, changed, "", ""}});

    Poco::ProcessHandle client = Poco::Process::launch(clientProgram(), {m_game.path(), "1700000001"},
                                                       installationPath(), nullptr, nullptr, nullptr, m_environment);
    EXPECT_EQ(static_cast<int8_t>(client.wait()), OrvaneClient::RC_LAUNCHING_UPDATER) << clientLog();

    // The updater replaces the file and starts the client again, then ends.
    ASSERT_TRUE(WaitFor([&] { return updaterLog().find("Launch params for updated Client") != std::string::npos; }))
        << updaterLog();
    EXPECT_TRUE(WaitFor([&] { return ProcessesRunning(updaterProgram()).empty(); }, 20));
    const std::string updated = updaterLog();
    EXPECT_NE(updated.find("Update complete, total 1 files updated"), std::string::npos) << updated;
    EXPECT_NE(updated.find("--runWithoutUpdating"), std::string::npos) << updated;

    std::map<std::string, std::string> expected = before;
    expected[kChangedFile] = changed;
    const std::map<std::string, std::string> after = ListTree(bundlePath());
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& file : expected) {
        EXPECT_TRUE(after.count(file.first) && after.at(file.first) == file.second) << file.first;
    }
    const auto trashed = ListTree(UpdaterEnvironment::Get().trashFiles());
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed.begin()->second, before.at(kChangedFile));

    // The client started again runs its window.
    const std::string title = "ZEQ Launcher " + OrvaneClient::CLIENT_VERSION_STRING;
    EXPECT_TRUE(WaitFor([&] { return !WindowId(title).empty(); })) << clientLog();
    EXPECT_TRUE(WaitFor([&] { return clientLog().find("Using Mavericks (10.9.x) system") != std::string::npos; }, 20))
        << clientLog();
    // A child the client is starting (its web process) shows the client's program until it execs.
    std::vector<pid_t> running;
    EXPECT_TRUE(WaitFor([&] { return (running = ProcessesRunning(clientProgram())).size() == 1; }, 10));
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(Occurrences(clientLog(), "Launch params"), 2u) << clientLog();
    EXPECT_EQ(lockHolder(), running.front());

    // Stopped the way a session ends it: the core shuts down and the window goes.
    ASSERT_EQ(::kill(running.front(), SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return ProcessesRunning(clientProgram()).empty(); }, 30));
    EXPECT_NE(clientLog().find("Client core shut down"), std::string::npos) << clientLog();
    EXPECT_TRUE(WaitFor([&] { return WindowId(title).empty(); }, 10));
    EXPECT_EQ(lockHolder(), 0);
}

// Another client holding the bundle identifier's lock (one this session bus does not know) keeps
// a second one from running.
TEST_F(ClientHandOverGuiTest, ClientWhoseLockIsHeldEndsWithMinus9WithoutRunning)
{
    EnvScope runtime("XDG_RUNTIME_DIR", m_xdg.file("runtime"));
    OrvaneClient::BundleInstanceLock held("com.zeq.orvane");
    ASSERT_TRUE(held.tryAcquire());
    Poco::ProcessHandle client =
        Poco::Process::launch(clientProgram(), {"runWithoutUpdating", m_game.path(), "1700000001"}, installationPath(),
                              nullptr, nullptr, nullptr, m_environment);
    EXPECT_EQ(static_cast<int8_t>(client.wait()), OrvaneClient::RC_ANOTHER_INSTANCE_RUNNING) << clientLog();
    const std::string log = clientLog();
    EXPECT_NE(log.find("Client is already running, closing..."), std::string::npos) << log;
    EXPECT_EQ(log.find("ClientCore::StartWithGameId"), std::string::npos) << log;
    EXPECT_EQ(OrvaneClient::BundleInstanceLock::RunningInstance("com.zeq.orvane"), ::getpid());
}

}  // namespace
