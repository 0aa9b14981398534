// orvane-cli install --limit-rate: the rate a command line gives reaches the downloader for that
// run, and text that is not a rate is a usage error before anything is touched.
#include "e2e/InstallEmulatorSupport.h"

using namespace OrvaneTest;

namespace {

class InstallSpeedLimitEmulatorTest : public InstallEmulatorFixture {};

}  // namespace

TEST_F(InstallSpeedLimitEmulatorTest, TextThatIsNotARateIsAUsageError)
{
    for (const std::string rate : {"junk", "-1", "1.5M", "2G"}) {
        SCOPED_TRACE(rate);
        const ProgramRun run = runCli({"install", "1700000001", "--path", m_library, "--limit-rate", rate});
        EXPECT_EQ(64, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("--limit-rate takes bytes per second")) << run.err;
    }
    EXPECT_FALSE(Poco::File(gameFolder()).exists());
    EXPECT_TRUE(fileRequests().empty());
}

TEST_F(InstallSpeedLimitEmulatorTest, TheRateHoldsForTheRunThatGivesIt)
{
    signIn();
    // The engine's log of each run (kept with --verbose).
    const std::string log = m_root.path() + "/Logs/OrvaneClient.log";
    const ProgramRun limited = runCli({"install", "1700000001", "--path", m_library, "--limit-rate", "40m", "--verbose"});
    ASSERT_EQ(0, limited.exitCode) << limited.err;
    EXPECT_NE(std::string::npos, ReadFile(log).find("Download speed limited to 41943040 bytes per second"));
    ASSERT_EQ(0, runCli({"uninstall", "1700000001"}).exitCode);
    Poco::File(log).remove();
    const ProgramRun free = runCli({"install", "1700000001", "--path", m_library, "--verbose"});
    ASSERT_EQ(0, free.exitCode) << free.err;
    EXPECT_EQ(std::string::npos, ReadFile(log).find("Download speed limited"));
    EXPECT_NE(std::string::npos, ReadFile(log).find("New download in progress"));
}
