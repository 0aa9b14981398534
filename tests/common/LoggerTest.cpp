// The logger starts once per process, so this program starts it once, before any test, with its
// own support root, a "Config.json" naming the categories and a UDP socket on 127.0.0.1 standing in
// for the remote collector. Tests tell their lines apart by unique markers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include "common/Logger.h"
#include "common/RecentMemoryBufferChannel.h"
#include "common/ScopeTimer.h"
#include "support/TempDir.h"

using OrvaneClient::Logger;
using OrvaneClient::RecentMemoryBufferChannel;

namespace {

// Passed to Logger::Start, and expected back as the source of every plain line and as both
// APP-NAME and MSGID in the collector's records.
const std::string kAppName = "OrvaneTest";

// Everything the logger takes from its surroundings (support root, time zone, "Config.json",
// collector address) is put in place before Logger::Start runs. A setting added after that call
// would not be seen, because a later Start changes nothing.
class LoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::make_unique<OrvaneTest::TempDir>();
        ::setenv("ORVANE_SUPPORT_ROOT", m_root->path().c_str(), 1);
        // Nine hours off UTC, so a line stamped in UTC instead of local time shows.
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
        // The trailing space in "Endpoints " is deliberate: the category test expects that exact
        // name to be enabled and "Endpoints" without the space to be disabled.
        OrvaneTest::WriteFile(m_root->file("Config.json"),
                              R"({"loggingChannels": ["Timer", "Security", "httptraffic", "Endpoints "],)"
                              R"( "updateChannel": "beta"})");

        // Port 0 lets the system pick a free port, so parallel runs do not collide. The port
        // actually bound is read back below for ORVANE_LOG_HOST.
        m_collector = std::make_unique<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
        // A receive that waits longer than five seconds throws Poco::TimeoutException, so a record
        // that never arrives fails a test instead of hanging it.
        m_collector->setReceiveTimeout(Poco::Timespan(5, 0));
        // Most tests never read the socket, so their records pile up in it. A large buffer makes
        // it less likely that a record a test waits for is dropped.
        m_collector->setReceiveBufferSize(4 * 1024 * 1024);
        const std::string logHost = "127.0.0.1:" + std::to_string(m_collector->address().port());
        ::setenv("ORVANE_LOG_HOST", logHost.c_str(), 1);

        m_logPath = m_root->file("Logs/OrvaneTest.log");
        // The log and its folder must follow the user's umask, the strictest one here.
        const mode_t previous = ::umask(077);
        // The umask belongs to the whole process, so the strict value covers only this call and
        // the earlier one is put back straight after.
        Logger::Start(kAppName, m_logPath);
        ::umask(previous);
    }

    void TearDown() override
    {
        m_collector->close();
        m_root.reset();
    }

    const std::string& root() const { return m_root->path(); }
    const std::string& logPath() const { return m_logPath; }
    Poco::Net::DatagramSocket& collector() { return *m_collector; }

private:
    std::unique_ptr<OrvaneTest::TempDir> m_root;
    std::unique_ptr<Poco::Net::DatagramSocket> m_collector;
    std::string m_logPath;
};

// GoogleTest takes ownership of the environment and deletes it, so this pointer must not be
// deleted here. Registration happens during static initialisation, and SetUp runs later, before
// the first test. The helpers below reach the log path and the socket through this pointer.
LoggerEnvironment* const g_environment =
    static_cast<LoggerEnvironment*>(::testing::AddGlobalTestEnvironment(new LoggerEnvironment));

// The counter keeps markers apart within a process and the process id keeps them apart between
// processes. In process 4711 a first call with "recent" gives "recent-1-4711".
std::string Marker(const std::string& tag)
{
    static std::atomic<int> counter{0};
    return tag + "-" + std::to_string(++counter) + "-" + std::to_string(::getpid());
}

// A final newline adds no empty element: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> BufferLines() { return SplitLines(RecentMemoryBufferChannel::Instance()->getContents()); }

// An empty buffer gives an empty string, which ParseLine then rejects, so callers fail on their
// own assertion rather than on back() of an empty vector.
std::string LastBufferLine()
{
    const auto lines = BufferLines();
    return lines.empty() ? std::string() : lines.back();
}

// The file branch does not flush after each line. A line longer than the file's write buffer
// pushes everything logged before it to disk.
std::vector<std::string> FileLines()
{
    // This filler line also enters the memory buffer and becomes its newest line. Tests that need
    // their own line from LastBufferLine must fetch it before calling FileLines.
    Logger::LogInfo("%s", std::string(Logger::kMaxMessageLength, '~').c_str());
    return SplitLines(OrvaneTest::ReadFile(g_environment->logPath()));
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// "%Y-%m-%d %H:%M:%S [%s][%p]: %t"
struct Line {
    std::time_t time = 0;  // read as local time
    std::string source;
    std::string priority;
    std::string text;
};

// A line that does not match the whole pattern gives nullopt, so a change to the log format shows
// up as a failed parse and not as wrong fields.
std::optional<Line> ParseLine(const std::string& line)
{
    // The pattern is compiled once and kept. The last group uses [\s\S] because a dot would not
    // match a line break inside the text, and the source group accepts spaces and even an empty
    // name.
    static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) \[([^\]]*)\]\[([A-Za-z]+)\]: ([\s\S]*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) return std::nullopt;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so "2014-07" becomes 114 and 6.
    tm.tm_year = std::stoi(match[1]) - 1900;
    tm.tm_mon = std::stoi(match[2]) - 1;
    tm.tm_mday = std::stoi(match[3]);
    tm.tm_hour = std::stoi(match[4]);
    tm.tm_min = std::stoi(match[5]);
    tm.tm_sec = std::stoi(match[6]);
    // A negative value makes mktime work out daylight saving itself. It reads the fields in the
    // zone that SetUp put in TZ.
    tm.tm_isdst = -1;
    return Line{std::mktime(&tm), match[7], match[8], match[9]};
}

// Throws away what earlier tests left in the socket, so that a following search starts near its
// own record.
void DrainCollector()
{
    auto& socket = g_environment->collector();
    std::vector<char> buffer(70000);
    // Checking available() first keeps receiveBytes from blocking on an empty socket, and the
    // count ends the loop even if records keep arriving. The 70000 byte buffer is larger than any
    // UDP payload over IPv4, so no record is cut.
    for (int i = 0; i < 100000 && socket.available() > 0; ++i) socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
}

// The first record holding `marker`, or nothing after 5 seconds without one.
std::optional<std::string> ReceiveRecordWith(const std::string& marker)
{
    auto& socket = g_environment->collector();
    std::vector<char> buffer(70000);
    // Records without the marker are consumed and lost to later searches. The timeout applies to
    // each receive, so an unrelated record starts the wait again; the limit of 1000 records bounds
    // the whole search.
    for (int i = 0; i < 1000; ++i) {
        try {
            const int size = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            std::string record(buffer.data(), static_cast<size_t>(size));
            if (record.find(marker) != std::string::npos) return record;
        } catch (const Poco::TimeoutException&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// Only the first line of the file is checked, so the test holds whichever tests have logged before
// it.
TEST(LoggerTest, StartWritesTheVersionLineToAFileThatFollowsTheUmask)
{
    const auto lines = FileLines();
    ASSERT_FALSE(lines.empty());
    const auto first = ParseLine(lines.front());
    ASSERT_TRUE(first) << lines.front();
    EXPECT_EQ(first->source, kAppName);
    EXPECT_EQ(first->priority, "Information");
    EXPECT_EQ(first->text, "Log started. Application version: 0.1.0.373 (2014-07-29 15:06).");

    // Started under a umask of 077: only the user may read or write the log and its folder.
    struct stat info {};
    ASSERT_EQ(::stat(g_environment->logPath().c_str(), &info), 0);
    // A file created with the usual 0666 under umask 077 ends up as 0600, and a folder created
    // with 0777 ends up as 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((g_environment->root() + "/Logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Follows one line per priority through all three outputs: the memory buffer first, then the file,
// then the UDP record.
TEST(LoggerTest, EveryPriorityReachesFileBufferAndCollector)
{
    struct Case {
        std::function<void(const char*)> log;
        std::string priority;
        int severity;  // RFC 5424, facility "user" (1)
    };
    const std::vector<Case> cases = {
        {[](const char* text) { Logger::LogInfo("%s", text); }, "Information", 6},
        {[](const char* text) { Logger::LogWarning("%s", text); }, "Warning", 4},
        {[](const char* text) { Logger::LogError("%s", text); }, "Error", 3},
        {[](const char* text) { Logger::LogFatal("%s", text); }, "Fatal", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        DrainCollector();
        const std::string marker = Marker("priority " + c.priority);
        c.log(marker.c_str());

        // Taken before FileLines is called below, since its filler line would otherwise be the
        // newest one in the buffer.
        const std::string line = LastBufferLine();
        const auto parsed = ParseLine(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->source, kAppName);
        EXPECT_EQ(parsed->priority, c.priority);
        EXPECT_EQ(parsed->text, marker);
        // With the zone set nine hours from UTC, a line stamped in UTC would be 32400 seconds off,
        // far beyond the 5 seconds allowed for a slow run.
        EXPECT_LE(std::abs(std::difftime(parsed->time, std::time(nullptr))), 5.0) << "line time must be local: " << line;
        // The file must hold the very same line as the buffer, timestamp included, not just the
        // same text.
        EXPECT_TRUE(Contains(FileLines(), line));

        // <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID STRUCTURED-DATA MSG
        const auto record = ReceiveRecordWith(marker);
        ASSERT_TRUE(record) << "no record reached the collector";
        // Extraction splits at white space, which works because none of the seven header fields
        // contains a space. The message itself may, so it is checked separately at the end of the
        // record.
        std::istringstream fields(*record);
        std::string head, timestamp, host, app, pid, msgid, data;
        fields >> head >> timestamp >> host >> app >> pid >> msgid >> data;
        // The number is facility times 8 plus severity: 1 * 8 + 6 gives "<14>1" for Information,
        // and 1 * 8 + 1 gives "<9>1" for Fatal.
        EXPECT_EQ(head, "<" + std::to_string(8 + c.severity) + ">1");
        EXPECT_TRUE(std::regex_match(timestamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))")))
            << timestamp;
        EXPECT_FALSE(host.empty());
        EXPECT_EQ(app, kAppName);
        EXPECT_EQ(pid, std::to_string(::getpid()));
        EXPECT_EQ(msgid, kAppName);
        EXPECT_EQ(data, "-");
        // Comparing the tail of the record also proves that nothing, not even a newline, follows
        // the message.
        EXPECT_EQ(record->substr(record->size() - marker.size() - 1), " " + marker);
    }
}

// Sends 60 lines, more than the buffer holds, so the result does not depend on what earlier tests
// left there.
TEST(LoggerTest, MemoryBufferKeepsExactlyTheLast49Lines)
{
    std::vector<std::string> sent;
    for (int i = 1; i <= 60; ++i) {
        sent.push_back(Marker("recent") + " #" + std::to_string(i));
        Logger::LogInfo("%s", sent.back().c_str());
    }
    const std::string contents = RecentMemoryBufferChannel::Instance()->getContents();
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back(), '\n');
    const auto lines = SplitLines(contents);
    ASSERT_EQ(lines.size(), 49u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto parsed = ParseLine(lines[i]);
        ASSERT_TRUE(parsed) << lines[i];
        // Of 60 lines the oldest 11 are gone: index 0 must hold sent[11], which ends in "#12", and
        // index 48 must hold sent[59], which ends in "#60".
        EXPECT_EQ(parsed->text, sent[11 + i]);
        EXPECT_EQ(parsed->source, kAppName);
    }
}

// The limit applies to the finished text, not to each argument. With the format "id-%s", 3
// characters go to the prefix and 16380 remain for the argument, 16383 together.
TEST(LoggerTest, LongTextsAreCutTo16383Characters)
{
    const std::string big(20000, 'x');
    struct Case {
        std::string description;
        std::function<void()> log;
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"whole argument", [&big] { Logger::LogInfo("%s", big.c_str()); }, kAppName, std::string(16383, 'x')},
        {"cut counts the format's own text", [&big] { Logger::LogWarning("id-%s", big.c_str()); }, kAppName,
         "id-" + std::string(16380, 'x')},
        {"exactly the limit", [&big] { Logger::LogInfo("%s", big.substr(0, 16383).c_str()); }, kAppName,
         std::string(16383, 'x')},
        {"category call", [&big] { Logger::LogChannelError("Security", "%s", big.c_str()); }, "Security",
         std::string(16383, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        c.log();
        const auto parsed = ParseLine(LastBufferLine());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->source, c.source);
        // Comparing the sizes as well gives a short, readable failure next to the one that prints
        // thousands of characters.
        EXPECT_EQ(parsed->text.size(), c.expected.size());
        EXPECT_EQ(parsed->text, c.expected);
    }
}

TEST(LoggerTest, FormatCharactersInArgumentsAppearLiterally)
{
    const std::string marker = Marker("literal");
    // The first argument is full of directives. They must come out unchanged, which fails if the
    // finished text is ever used as a format again, in the buffer or in the file.
    Logger::LogInfo("value: %s %s", "100%s done %d %n %%", marker.c_str());
    const std::string line = LastBufferLine();
    const auto parsed = ParseLine(line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, "value: 100%s done %d %n %% " + marker);
    EXPECT_TRUE(Contains(FileLines(), line));
}

// Matching is by whole name, with case and spaces counted: "timer", "Time" and "Endpoints" stay
// disabled although each resembles a configured name.
TEST(LoggerTest, CategoriesAreTheConfiguredNamesExactly)
{
    struct Case {
        std::string category;
        bool enabled;
    };
    // "Config.json" lists "Timer", "Security", "httptraffic" and "Endpoints ".
    const std::vector<Case> cases = {
        {"Timer", true},      {"Security", true},    {"httptraffic", true}, {"Endpoints ", true},
        {"timer", false},     {"SECURITY", false},   {"HttpTraffic", false}, {"Endpoints", false},
        {"Browser", false},   {"", false},           {"Time", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("category \"" + c.category + "\"");
        EXPECT_EQ(Logger::IsChannelEnabled(c.category.c_str()), c.enabled);
        Logger::ChannelContext context;
        EXPECT_EQ(Logger::GetContext(c.category, context), c.enabled);
        if (c.enabled) {
            EXPECT_EQ(context.name, c.category);
            EXPECT_TRUE(context.enabled);
        }

        const std::string marker = Marker("category");
        Logger::LogChannelWarning(c.category.c_str(), "%s", marker.c_str());
        // For a disabled category this is still the line of an earlier case, which exists because
        // the enabled categories come first. The text is therefore compared with the marker
        // instead of expecting an empty buffer.
        const auto parsed = ParseLine(LastBufferLine());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->text == marker, c.enabled) << "line logged only for an enabled category";
        if (c.enabled) {
            EXPECT_EQ(parsed->source, c.category);
            EXPECT_EQ(parsed->priority, "Warning");
        }
    }
    // Kept out of the table because its category field is a std::string, which must not be built
    // from a null pointer.
    EXPECT_FALSE(Logger::IsChannelEnabled(nullptr));
}

// The second call gets a different name, path and collector host, so if any of them took effect,
// one of the checks below would show it.
TEST(LoggerTest, SecondStartChangesNothing)
{
    const std::string otherLog = g_environment->root() + "/Other/Other.log";
    ::setenv("ORVANE_LOG_HOST", "collector.orvane.invalid", 1);
    Logger::Start("Other", otherLog);

    const std::string marker = Marker("after second start");
    DrainCollector();
    Logger::LogInfo("%s", marker.c_str());
    // Read before FileLines adds its filler line, as in the priority test.
    const std::string line = LastBufferLine();
    const auto parsed = ParseLine(line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source, kAppName);
    EXPECT_EQ(parsed->text, marker);
    EXPECT_TRUE(Contains(FileLines(), line));
    // Even the folder for the second log must not appear, so the call has to stop before it
    // touches the disk.
    EXPECT_FALSE(Poco::File(g_environment->root() + "/Other").exists());
    EXPECT_TRUE(ReceiveRecordWith(marker)) << "the first collector stays in use";
    EXPECT_TRUE(Logger::IsChannelEnabled("Timer"));
}

TEST(LoggerTest, ScopeTimerLogsStartAndWholeMilliseconds)
{
    // Taken before the timer is built and compared after it is destroyed, so this span encloses
    // the one the timer measures.
    const auto before = std::chrono::steady_clock::now();
    {
        OrvaneClient::ScopeTimer timer(std::string("Load products"));
        // Must be read inside the scope: leaving it logs the closing line, which would then be the
        // newest.
        const auto started = ParseLine(LastBufferLine());
        ASSERT_TRUE(started);
        EXPECT_EQ(started->source, "Timer");
        EXPECT_EQ(started->priority, "Information");
        EXPECT_EQ(started->text, "Load products started...");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const auto outer = std::chrono::steady_clock::now() - before;

    const auto ended = ParseLine(LastBufferLine());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->source, "Timer");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(ended->text, match, std::regex(R"(Load products took (\d+) milliseconds)"))) << ended->text;
    const long reported = std::stol(match[1]);
    // The sleep lasts at least 3 milliseconds, which gives the lower bound. The outer span
    // contains the timer's span and is cut to whole milliseconds too, so it is a sound upper
    // bound.
    EXPECT_GE(reported, 3);
    EXPECT_LE(reported, std::chrono::duration_cast<std::chrono::milliseconds>(outer).count());

    {
        OrvaneClient::ScopeTimer quick("Quick");  // the C-text constructor
    }
    const auto lines = BufferLines();
    ASSERT_GE(lines.size(), 2u);
    // The scope logs exactly two lines, so the start is the last but one and the duration is the
    // last.
    EXPECT_EQ(ParseLine(lines[lines.size() - 2])->text, "Quick started...");
    EXPECT_TRUE(std::regex_match(ParseLine(lines.back())->text, std::regex(R"(Quick took \d+ milliseconds)")));
}

TEST(LoggerTest, LinesFromManyThreadsAllReachTheFile)
{
    const std::string marker = Marker("threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &marker] {
            for (int i = 0; i < 50; ++i) Logger::LogInfo("%s %d.%d", marker.c_str(), t, i);
        });
    }
    // All threads must have finished before FileLines logs its filler, because only lines logged
    // before the filler are sure to be pushed to disk.
    for (auto& thread : threads) thread.join();

    int found = 0;
    for (const auto& line : FileLines()) {
        const auto parsed = ParseLine(line);
        // Searching backwards from position 0 is a prefix test. The space after the marker keeps a
        // longer marker with the same beginning from being counted.
        if (parsed && parsed->text.rfind(marker + " ", 0) == 0) ++found;
    }
    // 4 threads with 50 lines each give 200. A line torn or mixed with another would fail to parse
    // or lose its prefix, and the count would drop.
    EXPECT_EQ(found, 200);
    EXPECT_EQ(BufferLines().size(), 49u);
}
