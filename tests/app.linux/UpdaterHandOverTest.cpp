/*
 * Runs the updater hand-over against a throwaway bundle whose updater is a shell script, so a test
 * can read back the exact command line the updater received. The fixture builds the bundle, Run
 * starts the script, and updaterArguments waits for the file the script leaves behind. The
 * decision about bundles the user cannot write is tested apart from that, in a forked child that
 * gives up root and returns its findings as bits of its exit status.
 */
#include "app.linux/UpdaterHandOver.h"

#include "common/EReturnCode.h"

#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using OrvaneTest::ReadFile;
using OrvaneTest::WriteFile;

// A client bundle whose embedded updater is a script that writes its arguments, one a line.
class UpdaterHandOverTest : public ::testing::Test {
protected:
    UpdaterHandOverTest()
    {
        m_bundle = m_dir.file("apps/OrvaneClient.app");
        const std::string updater = UpdaterHandOver::UpdaterBundlePath(m_bundle);
        const std::string program = updater + "/Contents/MacOS/OrvaneUpdater";
        // The script fills args.tmp and then renames it to args. A rename within one folder is
        // atomic, so whoever sees args finds all its lines there and never a half-written list.
        WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + m_dir.file("args.tmp") + "'\nmv '" +
                               m_dir.file("args.tmp") + "' '" + m_dir.file("args") + "'\n");
        ::chmod(program.c_str(), 0755);
        // Both numbers come back in the log line "Version: 2.0.1 (77)", which the first test waits
        // for.
        WriteFile(updater + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE plist>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleShortVersionString</key><string>2.0.1</string>"
                  "<key>CFBundleVersion</key><string>77</string></dict></plist>\n");
    }

    // The updater's argument lines once it has written them.
    std::vector<std::string> updaterArguments()
    {
        const std::string file = m_dir.file("args");
        // The script runs as a process of its own, so its file may appear after Run has returned.
        // The wait is 500 rounds of 10 ms, about five seconds; after that the stream fails to open
        // and the empty result makes the caller's comparison fail instead of hanging.
        for (int i = 0; i < 500 && ::access(file.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    OrvaneTest::TempDir m_dir;
    OrvaneTest::SupportRootScope m_root;
    std::string m_bundle;
};

TEST_F(UpdaterHandOverTest, ThePositionalFormIsHandedOverWithBundleGameAndInstallationPathsInOptionOrder)
{
    OrvaneTest::TestLog::Start();
    const int result = UpdaterHandOver::Run({"/x/OrvaneClient", "/games/Sample", "1700000001"}, m_bundle);
    EXPECT_EQ(OrvaneClient::RC_LAUNCHING_UPDATER, result);
    // The installation path is the folder that holds the bundle: for <dir>/apps/OrvaneClient.app
    // it is <dir>/apps. The second positional argument comes back as --path and the third as
    // --gameId.
    const std::vector<std::string> expected = {"--bundlePath=" + m_bundle, "--gameId=1700000001",
                                               "--installationPath=" + m_dir.file("apps"), "--path=/games/Sample"};
    EXPECT_EQ(expected, updaterArguments());
    EXPECT_TRUE(OrvaneTest::TestLog::WaitForCount("Version: 2.0.1 (77)", 1, std::chrono::seconds(1)));
}

TEST_F(UpdaterHandOverTest, TheBetaChannelOfConfigJsonComesBetweenBundlePathAndGameId)
{
    struct Case {
        const char* config;
        bool beta;
    };
    // Just the string "beta" adds the option. A value of another type, or a file that is not JSON,
    // gives the same command line as "stable" and does not stop the hand-over.
    const Case cases[] = {
        {"{\"updateChannel\": \"beta\"}", true},
        {"{\"updateChannel\": \"stable\"}", false},
        {"{\"updateChannel\": 1}", false},
        {"not json", false},
    };
    for (const Case& c : cases) {
        // The args file of the previous round has to go before Run, or updaterArguments would find
        // it at once and return the old lines.
        SCOPED_TRACE(c.config);
        ::unlink(m_dir.file("args").c_str());
        WriteFile(m_root.path() + "/Config.json", c.config);
        ASSERT_EQ(OrvaneClient::RC_LAUNCHING_UPDATER,
                  UpdaterHandOver::Run({"/x/OrvaneClient", "--gameId=5", "--path=/g"}, m_bundle));
        const std::vector<std::string> arguments = updaterArguments();
        // Stops here when the script wrote nothing in time, because the two index accesses below
        // need both elements.
        ASSERT_GE(arguments.size(), 2u);
        EXPECT_EQ("--bundlePath=" + m_bundle, arguments[0]);
        EXPECT_EQ(c.beta ? "--channel=beta" : "--gameId=5", arguments[1]);
    }
}

// What a start decides about a bundle, judged as an ordinary user: root may write anywhere, so a
// test run as root asks as "nobody" in a child process. Bit 0: writable; bit 1: skipped; bit 2:
// the skip's log line was written.
int DecisionAsUser(const std::string& bundle)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // setresuid changes the real, effective and saved ids together, and in the child alone.
        // Exit code 100 lies outside the range 0 to 7 that the bits can form, so a failed change
        // of user is not mistaken for a decision.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
        OrvaneTest::TestLog::Clear();
        int bits = UpdaterHandOver::BundleIsWritable(bundle) ? 1 : 0;
        if (UpdaterHandOver::SkipForReadOnlyBundle(bundle)) bits |= 2;
        if (OrvaneTest::TestLog::Count("Client bundle " + bundle + " is not writable by this user; not handing over") == 1)
            bits |= 4;
        ::_exit(bits);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which matches none of the expected bit patterns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UpdaterHandOverTest, ABundleTheUserCannotChangeIsLeftToThePackageManagerWithOneLine)
{
    OrvaneTest::TestLog::Start();
    // The folders a user must reach: the test's own folder is private to its owner.
    ::chmod(m_dir.path().c_str(), 0755);
    ::chmod(m_dir.file("apps").c_str(), 0755);
    const std::string bundle = m_dir.file("apps/Installed.app");
    for (const char* folder : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
        ASSERT_EQ(0, ::mkdir((bundle + folder).c_str(), 0755)) << folder;
    }
    const bool root = ::geteuid() == 0;
    // Root switches the folders' owner between 65534, the id the child takes on, and root itself;
    // the mode stays 0755, so a non-owner can read but not write. An ordinary user cannot give
    // files away and drops the write bits instead.
    auto giveToUser = [&](bool mine) {
        for (const char* folder : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
            const std::string path = bundle + folder;
            if (root)
                ASSERT_EQ(0, ::chown(path.c_str(), mine ? 65534 : 0, mine ? 65534 : 0));
            else
                ASSERT_EQ(0, ::chmod(path.c_str(), mine ? 0755 : 0555));
        }
    };
    giveToUser(true);
    EXPECT_EQ(1, DecisionAsUser(bundle)) << "a bundle the user owns is handed over";
    giveToUser(false);
    // 2 | 4 is 6: bit 0 is clear because the bundle is not writable, and the skip was logged
    // exactly once.
    EXPECT_EQ(2 | 4, DecisionAsUser(bundle)) << "a system-wide bundle is skipped with its line";
    // One folder the user cannot change is enough: the updater could not replace files there.
    giveToUser(true);
    if (root)
        ASSERT_EQ(0, ::chown((bundle + "/Contents/MacOS").c_str(), 0, 0));
    else
        ASSERT_EQ(0, ::chmod((bundle + "/Contents/MacOS").c_str(), 0555));
    EXPECT_EQ(2 | 4, DecisionAsUser(bundle));
    giveToUser(true);  // lets the temporary folder go
}

TEST_F(UpdaterHandOverTest, AnUpdaterThatCannotBeStartedEndsWithMinusTen)
{
    EXPECT_EQ(OrvaneClient::RC_UPDATER_IS_RUNNING,
              UpdaterHandOver::Run({"/x/OrvaneClient", "/g", "1"}, m_dir.file("no-such.app")));
}

}  // namespace
