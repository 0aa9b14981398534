// A second logger setup: the remote collector's host does not resolve and "Config.json" is not a
// JSON object. The logger starts once per process, so this program starts it once, before any
// test, with that setup.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Logger.h"
#include "common/RecentMemoryBufferChannel.h"
#include "support/TempDir.h"

using OrvaneClient::Logger;
using OrvaneClient::RecentMemoryBufferChannel;

namespace {

// Both environment variables and "Config.json" have to be in place before Logger::Start. The
// top-level domain "invalid" is reserved and never resolves in public DNS, so the failure does not
// depend on the network.
class UnreachableCollectorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::make_unique<OrvaneTest::TempDir>();
        ::setenv("ORVANE_SUPPORT_ROOT", m_root->path().c_str(), 1);
        ::setenv("ORVANE_LOG_HOST", "collector.orvane.invalid", 1);
        // The top level is an array, yet it holds an object with a well-formed "loggingChannels"
        // list. A reader that searched inside the array would wrongly enable "Timer".
        OrvaneTest::WriteFile(m_root->file("Config.json"), R"(["Timer", {"loggingChannels": ["Timer"]}])");
        m_logPath = m_root->file("Logs/OrvaneTest.log");
        Logger::Start("OrvaneTest", m_logPath);
    }
    void TearDown() override { m_root.reset(); }

    const std::string& logPath() const { return m_logPath; }

private:
    std::unique_ptr<OrvaneTest::TempDir> m_root;
    std::string m_logPath;
};

UnreachableCollectorEnvironment* const g_environment = static_cast<UnreachableCollectorEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new UnreachableCollectorEnvironment));

// The text after "]: " of each line.
std::vector<std::string> Texts(const std::string& contents)
{
    std::vector<std::string> texts;
    std::istringstream in(contents);
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find("]: ");
        texts.push_back(start == std::string::npos ? line : line.substr(start + 3));
    }
    return texts;
}

}  // namespace

// Cycles through the four priorities, so each one has to get past the unusable collector 25 times.
TEST(LoggerUnreachableCollectorTest, FileAndBufferStillGetEveryLine)
{
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back("line " + std::to_string(i));
        switch (i % 4) {
            case 0: Logger::LogInfo("%s", sent.back().c_str()); break;
            case 1: Logger::LogWarning("%s", sent.back().c_str()); break;
            case 2: Logger::LogError("%s", sent.back().c_str()); break;
            default: Logger::LogFatal("%s", sent.back().c_str()); break;
        }
    }

    const auto buffered = Texts(RecentMemoryBufferChannel::Instance()->getContents());
    EXPECT_EQ(buffered, std::vector<std::string>(sent.end() - 49, sent.end()));

    // A line longer than the file's write buffer pushes every earlier line to disk.
    Logger::LogInfo("%s", std::string(Logger::kMaxMessageLength, '~').c_str());
    auto inFile = Texts(OrvaneTest::ReadFile(g_environment->logPath()));
    ASSERT_FALSE(inFile.empty());
    EXPECT_EQ(inFile.front(), "Log started. Application version: 0.1.0.373 (2014-07-29 15:06).");
    // Searched for rather than taken at a fixed index, because another test in this process may
    // have logged first.
    const auto first = std::find(inFile.begin(), inFile.end(), sent.front());
    // If the line is missing, first equals end and the difference is 0, so the test stops here
    // before first + 100 could run past the end.
    ASSERT_GE(inFile.end() - first, 100);
    EXPECT_EQ(std::vector<std::string>(first, first + 100), sent);
}

TEST(LoggerUnreachableCollectorTest, ConfigThatIsNotAnObjectEnablesNoCategory)
{
    for (const char* category : {"Timer", "loggingChannels"}) {
        EXPECT_FALSE(Logger::IsChannelEnabled(category)) << category;
        Logger::ChannelContext context;
        EXPECT_FALSE(Logger::GetContext(category, context)) << category;
    }
    // Gives the buffer a known newest line. If the "Timer" call below logged anything, that text
    // would replace "before" in the final check.
    Logger::LogInfo("before");
    Logger::LogChannelInfo("Timer", "not logged");
    const std::string contents = RecentMemoryBufferChannel::Instance()->getContents();
    EXPECT_EQ(contents.substr(contents.rfind("]: ") + 3), "before\n");
}
