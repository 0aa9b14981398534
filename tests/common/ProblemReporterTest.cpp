/*
 * Runs the problem reporter against a small HTTP server on the loopback interface and checks what
 * it sends, logs and stores. A raised report is held against an interval measured on a clock the
 * tests move by hand, goes out as a form POST, and is kept by the server's handlers in a state
 * they share with the test. The usual order is to raise a report, flush until sending is over, and
 * then wait for the request, because a handler may store it a little after flush returns.
 * Throttling tests look at the log instead, since a discarded report leaves nothing on the wire.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Base64Decoder.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include "support/LogCapture.h"
#include "common/ProblemReportRunner.h"
#include "common/ProblemReporter.h"
#include "common/RecentMemoryBufferChannel.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::ReadFile;
using OrvaneTest::SupportRootScope;
using OrvaneTest::WriteFile;

namespace {

// Poco timestamps count microseconds, so a second is 1,000,000 of them.
const Poco::Timestamp::TimeVal kSecond = 1000000;
const Poco::Timestamp::TimeVal kStart = 1700000000LL * kSecond;
// Upper bound for a wait on the sink. A request that never comes then shows as a wrong count
// instead of a test that hangs.
const std::chrono::seconds kWait(20);

// Time stands still until advance() is called, so the seconds named in the discard lines come out
// exact however slowly the machine runs. The value is atomic because several threads may read it
// at once, as when eight of them raise reports together.
class FakeClock : public ProblemReporter::Clock {
public:
    explicit FakeClock(Poco::Timestamp::TimeVal start) : m_now(start) {}
    Poco::Timestamp::TimeVal now() const override { return m_now.load(); }
    void advance(Poco::Timestamp::TimeVal by) { m_now += by; }

private:
    std::atomic<Poco::Timestamp::TimeVal> m_now;
};

// Plain copies of what a handler saw. Poco's request object ends with the connection's handling,
// while the test reads these fields later from its own thread.
struct ReceivedRequest {
    std::string method;
    std::string uri;
    std::string contentType;
    std::string body;
};

// A report endpoint on 127.0.0.1 that keeps every request it receives.
class ReportSink {
public:
    // Port 0 lets the kernel pick a free port, so test programs can run side by side. The member
    // order matters: the factory needs the state and the server needs the socket, so both are
    // built before the server. The server takes ownership of the factory and the parameters.
    ReportSink()
        : m_state(std::make_shared<State>()),
          m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
          m_server(new Factory(m_state), m_socket, new Poco::Net::HTTPServerParams)
    {
        m_server.start();
    }
    // Passing true shuts the client connections down instead of letting their requests finish, so
    // a slow peer can't hold up the end of a test.
    ~ReportSink() { m_server.stopAll(true); }

    std::string endpoint() const
    {
        // Asks the bound socket for its port, because the address given to the constructor held
        // only 0.
        return "http://127.0.0.1:" + std::to_string(m_socket.address().port()) + "/problem.php";
    }

    // Waits, within a bound, until `count` requests have arrived; returns them.
    std::vector<ReceivedRequest> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        // The predicate is checked under the lock before the first wait, so requests that came
        // earlier count too. After the time limit the call goes on just the same and returns
        // however many there are, so callers must check the size.
        m_state->arrived.wait_for(lock, kWait, [&] { return m_state->requests.size() >= count; });
        // Returns the whole list, not the first `count` entries, so an extra request that has
        // already arrived makes an exact size check fail.
        return m_state->requests;
    }

    // A snapshot without waiting, for tests that expect nothing to have been sent.
    std::vector<ReceivedRequest> received()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->requests;
    }

private:
    // Shared with the handlers: the reporter does not wait for the answer, so a handler may still
    // be storing its request when the test (and the sink) ends.
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        // Guarded by `mutex`; handlers append to it from the server's threads, so it holds
        // requests in the order they were stored.
        std::vector<ReceivedRequest> requests;
    };

    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
        {
            ReceivedRequest received{request.getMethod(), request.getURI(), request.getContentType(), ""};
            // The body is read to its end before the request is stored, so a waiting test never
            // sees a request with half a body.
            Poco::StreamCopier::copyToString(request.stream(), received.body);
            {
                // Held just for the append. It is released before notify_all, so a woken waiter
                // doesn't run straight into a lock that is still taken.
                std::lock_guard<std::mutex> lock(m_state->mutex);
                m_state->requests.push_back(received);
            }
            m_state->arrived.notify_all();
            // The empty answer goes out after the request is stored. A client that did read the
            // answer could rely on the request being in the list.
            response.setContentLength(0);
            response.send();
        }

    private:
        std::shared_ptr<State> m_state;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        // The server deletes the handler after use, so the handler holds no state of its own apart
        // from its share in the common one.
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    // Declared before the socket and the server because the constructor hands it to the factory.
    // The factory and each handler hold a share as well, which keeps the mutex alive past the
    // sink's end.
    std::shared_ptr<State> m_state;
    Poco::Net::ServerSocket m_socket;
    Poco::Net::HTTPServer m_server;
};

struct FormField {
    std::string name;
    std::string value;
};

// The fields of a URL-encoded form body, in the order they were sent.
std::vector<FormField> ParseForm(const std::string& body)
{
    std::vector<FormField> fields;
    // Splits before decoding, so an encoded "&" inside a value can't be taken for a separator. The
    // body "url=a%26b&x" gives {"url", "a&b"} and {"x", ""}.
    Poco::StringTokenizer pairs(body, "&");
    for (const auto& pair : pairs) {
        // Just the first "=" separates name from value; "k=a=b" gives the value "a=b", which
        // matters for Base64 padding sent unencoded.
        const auto equals = pair.find('=');
        FormField field;
        // When there is no "=", `equals` is npos and substr takes the whole pair as the name. By
        // default Poco's decode leaves a "+" alone instead of turning it into a space, so a Base64
        // "+" survives.
        Poco::URI::decode(pair.substr(0, equals), field.name);
        if (equals != std::string::npos) Poco::URI::decode(pair.substr(equals + 1), field.value);
        fields.push_back(field);
    }
    return fields;
}

Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    Poco::JSON::Parser parser;
    // Throws when the text is not JSON or its root is not an object, and the exception fails the
    // calling test.
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The report JSON of a received form.
Poco::JSON::Object::Ptr ReportOf(const ReceivedRequest& request)
{
    // Looks the field up by name, not by place, and gives a null pointer when the form has none.
    for (const auto& field : ParseForm(request.body)) {
        if (field.name == "problem_message") return ParseObject(field.value);
    }
    return nullptr;
}

std::string DecodeBase64(const std::string& encoded)
{
    std::istringstream in(encoded);
    // Poco's decoder skips CR and LF, so the encoded lines need no joining first.
    Poco::Base64Decoder decoder(in);
    std::string decoded;
    Poco::StreamCopier::copyToString(decoder, decoded);
    return decoded;
}

void AddRecentLine(const std::string& text)
{
    // Hands the message straight to the shared buffer, without passing through a logger or its
    // level. The buffer is a single instance, so lines added by one test can still be there in the
    // next.
    RecentMemoryBufferChannel::Instance()->log(Poco::Message("OrvaneClient", text, Poco::Message::PRIO_INFORMATION));
}

std::string DiscardLine(int seconds)
{
    // The seconds are whole and must match the reporter's text to the letter, because the tests
    // look for this line as proof that a report was dropped.
    return "Discarding problem report because " + std::to_string(seconds) + "s elapsed since last sending";
}

// The program's name, which its threads inherit, shortened to fifteen characters would read as
// the reporter's own thread; every thread made from here on is called otherwise.
const bool g_threadsRenamed = ::prctl(PR_SET_NAME, "reporter-tests") == 0;

// Threads of this process with the given name, from /proc.
size_t ThreadsNamed(const std::string& name)
{
    size_t count = 0;
    // Linux keeps one folder per thread here, whose "comm" file holds the thread's name. The
    // kernel cuts names to fifteen characters, so a longer `name` would never match.
    for (Poco::DirectoryIterator it(std::string("/proc/self/task")), end; it != end; ++it) {
        std::ifstream comm(it->path() + "/comm");
        std::string line;
        // A thread that ends between the listing and the opening of its file makes the read fail
        // and isn't counted, which is right, since it is gone. getline also drops the newline that
        // follows the name.
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// Gives each test its own root, log capture, clock and sink. Reporters are locals of the tests, so
// they end before these members do.
class ProblemReporterTest : public ::testing::Test {
protected:
    // Each call builds a fresh reporter on the same clock, sink and root. A second reporter
    // therefore behaves like the next run of the program and starts from what the settings file
    // holds.
    std::unique_ptr<ProblemReporter> makeReporter()
    {
        ProblemReporter::Options options;
        options.clock = m_clock;
        options.endpoint = m_sink.endpoint();
        return std::make_unique<ProblemReporter>(options);
    }

    std::string configPath() const { return m_root.path() + "/Config.json"; }

    // Members are destroyed in reverse order: the server stops first, and the root goes last, when
    // nothing of the fixture is left to use it.
    SupportRootScope m_root;
    LogCapture m_log;
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>(kStart);
    ReportSink m_sink;
};

}  // namespace

TEST_F(ProblemReporterTest, PostsTheReportAndTheRecentLinesAsAForm)
{
    // This text has 113 characters. One encoded line of 72 characters holds 54 bytes, so the
    // snippet is sure to need several lines.
    AddRecentLine("Installing 1207658924: " + std::string(90, 'x'));
    AddRecentLine("File bin/game.bin failed its hash check");
    // Make the snippet's length not a multiple of 3, so its encoding ends with padding.
    while (RecentMemoryBufferChannel::Instance()->getContents().size() % 3 == 0) AddRecentLine("x");
    // Read back instead of rebuilt, because the buffer may hold lines from earlier tests and
    // formats its contents itself. Nothing may be added between here and the sending, or the
    // comparison below fails.
    const std::string snippet = RecentMemoryBufferChannel::Instance()->getContents();

    auto reporter = makeReporter();
    // The quotes need JSON escaping, and the "&" and "=" need form encoding on top of that. If
    // either layer were missed, the form would fall into more than two fields or its JSON would
    // not parse.
    reporter->persistentHashMismatch("1207658924", "Game \"One\"", "bin/game.bin", "https://cdn.example/f?a=1&b=2");
    ASSERT_TRUE(reporter->flush(20000));
    // flush says that sending is over, not that the handler has stored the request, so the test
    // still waits here.
    const auto requests = m_sink.waitFor(1);
    ASSERT_EQ(requests.size(), 1u);

    const ReceivedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.uri, "/problem.php");
    EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");

    const auto fields = ParseForm(request.body);
    ASSERT_EQ(fields.size(), 2u) << request.body;
    EXPECT_EQ(fields[0].name, "problem_message");
    EXPECT_EQ(fields[1].name, "log_snippet");

    const auto report = ParseObject(fields[0].value);
    EXPECT_EQ(report->getValue<std::string>("ProblemReport"), "Hash-Mismatch");
    const auto arguments = report->getObject("Arguments");
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->getValue<std::string>("gameName"), "Game \"One\"");
    EXPECT_EQ(arguments->getValue<std::string>("probableSourceUrl"), "https://cdn.example/f?a=1&b=2");
    EXPECT_EQ(arguments->getValue<std::string>("clientVersion"), "0.1.0.373");
    EXPECT_EQ(arguments->getValue<std::string>("os"), "osx");
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // depends on the machine.
    EXPECT_EQ(arguments->getValue<std::string>("osIdentification").rfind("osx: ", 0), 0u);
    // Compares with the decoded field, so the log has to show exactly the JSON that went out.
    EXPECT_TRUE(m_log.contains("Sending problem report: " + fields[0].value, Poco::Message::PRIO_INFORMATION));

    // Base64 in lines of 72 characters joined by CR LF, the last one padded.
    const std::string& encoded = fields[1].value;
    EXPECT_EQ(encoded, ProblemReportRunner::EncodeSnippet(snippet));
    // Decoding with Poco checks the content independently; the comparison above uses the
    // reporter's own encoder and would accept an error made in both places.
    EXPECT_EQ(DecodeBase64(encoded), snippet);
    // Splitting on LF leaves the CR at the end of each line but the last, hence 73 characters
    // there and at most 72 in the last.
    Poco::StringTokenizer lines(encoded, "\n");
    ASSERT_GT(lines.count(), 1u);
    for (size_t i = 0; i + 1 < lines.count(); ++i) {
        EXPECT_EQ(lines[i].size(), 73u) << "line " << i;  // 72 characters and the CR
        EXPECT_EQ(lines[i].back(), '\r') << "line " << i;
    }
    EXPECT_LE(lines[lines.count() - 1].size(), 72u);
    EXPECT_EQ(encoded.back(), '=');
}

TEST_F(ProblemReporterTest, ReportInsideTheIntervalIsDiscardedWithTheSecondsPassed)
{
    auto reporter = makeReporter();
    reporter->redistDefinitionNotFound("1", "vcredist");
    ASSERT_TRUE(reporter->flush(20000));
    ASSERT_EQ(m_sink.waitFor(1).size(), 1u);
    // The time recorded is the clock's, which hasn't moved since the start.
    EXPECT_EQ(reporter->lastSendingTime(), kStart);

    m_clock->advance(10 * kSecond);
    reporter->redistDefinitionNotFound("2", "vcredist");
    // No flush comes first: the decision and its log line are expected by the time the raising
    // call returns.
    EXPECT_TRUE(m_log.contains(DiscardLine(10), Poco::Message::PRIO_INFORMATION));
    // A discarded report must not move the time. If it did, steady failures would keep restarting
    // the interval and no report would ever pass again.
    EXPECT_EQ(reporter->lastSendingTime(), kStart);

    // The interval is 600 s by default; at exactly 600 s the next report passes.
    m_clock->advance(589 * kSecond);
    // 10 s and 589 s make 599 s since the first report, one short of the interval.
    reporter->redistDefinitionNotFound("3", "vcredist");
    EXPECT_TRUE(m_log.contains(DiscardLine(599), Poco::Message::PRIO_INFORMATION));
    m_clock->advance(1 * kSecond);
    reporter->redistDefinitionNotFound("4", "vcredist");
    ASSERT_TRUE(reporter->flush(20000));
    const auto requests = m_sink.waitFor(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ReportOf(requests[0])->getObject("Arguments")->getValue<std::string>("gid"), "1");
    // The second request is report 4, which shows that 2 and 3 were dropped for good and not
    // queued for later.
    EXPECT_EQ(ReportOf(requests[1])->getObject("Arguments")->getValue<std::string>("gid"), "4");
    // The file holds microseconds as decimal text, here "1700000600000000".
    EXPECT_EQ(ParseObject(ReadFile(configPath()))->getValue<std::string>("lastReportTime"),
              std::to_string(kStart + 600 * kSecond));
}

TEST_F(ProblemReporterTest, IntervalZeroLetsEveryReportThrough)
{
    auto reporter = makeReporter();
    // The clock doesn't move in this test, so each later report comes 0 s after the one before,
    // and 0 s is enough for an interval of 0.
    reporter->setComplainInterval(0);
    for (size_t i = 1; i <= 3; ++i) {
        reporter->redistDefinitionNotFound(std::to_string(i), "directx");
        // Each report is finished before the next is raised, so `i` is also the number of requests
        // the sink must hold.
        ASSERT_TRUE(reporter->flush(20000));
        ASSERT_EQ(m_sink.waitFor(i).size(), i);
    }
    EXPECT_EQ(m_log.countContaining("Discarding problem report"), 0u);
}

TEST_F(ProblemReporterTest, ReportsRaisedTogetherLetOnlyOneThrough)
{
    auto reporter = makeReporter();
    const int kThreads = 8;
    // Serves as a starting gate: the threads block on the future until set_value releases them
    // together, which makes their calls overlap as much as possible.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // `i` is captured by value, since the loop changes it while the threads are starting; the
        // other locals outlive the joins and can be captured by reference.
        threads.emplace_back([&, i] {
            start.wait();
            reporter->redistDefinitionNotFound(std::to_string(i), "race");
        });
    }
    go.set_value();
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(reporter->flush(20000));

    EXPECT_EQ(m_sink.waitFor(1).size(), 1u);
    // The clock stands still, so the seven losers each see 0 s elapsed. One request and seven
    // discard lines account for the eight calls. Checking the interval and claiming the time must
    // be one step, or two threads could pass on the same old value.
    EXPECT_EQ(m_log.count(DiscardLine(0)), static_cast<size_t>(kThreads - 1));
}

// What the engine's shutdown relies on: once finishSending says the report went out, no sending
// thread is left to meet the static objects the process tears down next. A later report still
// goes out.
TEST_F(ProblemReporterTest, FinishSendingEndsTheSendingThread)
{
    auto reporter = makeReporter();
    reporter->setComplainInterval(0);
    // With nothing under way it must succeed at once, even with no time allowed for waiting.
    EXPECT_TRUE(reporter->finishSending(0)) << "nothing being sent";
    // This and the next check give the later zeros their meaning: the test's own threads don't
    // carry the reporter's name, and none with that name exists before the first report.
    ASSERT_TRUE(g_threadsRenamed);
    ASSERT_EQ(ThreadsNamed("ProblemReporter"), 0u);
    // The second round shows that finishing one report doesn't close the reporter for the next.
    for (size_t i = 1; i <= 2; ++i) {
        reporter->redistDefinitionNotFound(std::to_string(i), "directx");
        ASSERT_TRUE(reporter->finishSending(20000));
        // Counted right after finishSending returns. Waiting for the sink first would give a
        // lingering thread time to end by itself and hide it.
        EXPECT_EQ(ThreadsNamed("ProblemReporter"), 0u);
        EXPECT_EQ(m_sink.waitFor(i).size(), i);
    }
}

// The settings file and the root's folders follow the umask (077 here): never writable, or even
// readable, by other accounts of the machine.
TEST_F(ProblemReporterTest, FreshRootGetsAConfigHoldingOnlyTheTime)
{
    // The support root itself does not exist yet on a fresh install.
    const std::string root = m_root.path() + "/fresh/root";
    ::setenv("ORVANE_SUPPORT_ROOT", root.c_str(), 1);
    // Built after the variable is changed, so from its start on the reporter finds the new root,
    // two folder levels of which are still to be created.
    auto reporter = makeReporter();
    {
        // The umask belongs to the whole process, so it also covers files written from another
        // thread. It stays in force until flush returns, because the writing may happen at any
        // point up to then.
        OrvaneTest::UmaskScope mask(077);
        reporter->autoUpdateFailedHashMismatch("Contents/MacOS/OrvaneClient");
        ASSERT_TRUE(reporter->flush(20000));
    }
    ASSERT_EQ(m_sink.waitFor(1).size(), 1u);

    const std::string path = root + "/Config.json";
    const auto settings = ParseObject(ReadFile(path));
    // A fresh file holds the time and no defaults for other settings.
    EXPECT_EQ(settings->size(), 1u);
    EXPECT_EQ(settings->getValue<std::string>("lastReportTime"), std::to_string(kStart));
    // The usual modes less the mask: 0666 without 077 is 0600 for the file, and 0777 without 077
    // is 0700 for the folder.
    EXPECT_EQ(OrvaneTest::ModeOf(path.c_str()), 0600u);
    EXPECT_EQ(OrvaneTest::ModeOf(root.c_str()), 0700u);
    // No half-way file may be left beside the config once the report is out.
    EXPECT_FALSE(Poco::File(path + ".temporary").exists());
}

TEST_F(ProblemReporterTest, OtherKeysOfTheConfigAreKept)
{
    WriteFile(configPath(), R"({"loggingChannels":["HttpTraffic","Endpoints"],"updateChannel":"beta","lastReportTime":"5"})");
    auto reporter = makeReporter();
    // The stored "5" is five microseconds after the epoch, so the interval is long over and the
    // report below passes without changing the interval.
    EXPECT_EQ(reporter->lastSendingTime(), 5);
    reporter->redistDefinitionNotFound("1", "x");
    ASSERT_TRUE(reporter->flush(20000));

    const auto settings = ParseObject(ReadFile(configPath()));
    // Still three keys: the time was replaced in place, and none was added or lost.
    EXPECT_EQ(settings->size(), 3u);
    EXPECT_EQ(settings->getValue<std::string>("updateChannel"), "beta");
    // The array must come through the rewrite as an array with its order kept, not as text.
    const auto channels = settings->getArray("loggingChannels");
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 2u);
    EXPECT_EQ(channels->getElement<std::string>(0), "HttpTraffic");
    EXPECT_EQ(channels->getElement<std::string>(1), "Endpoints");
    EXPECT_EQ(settings->getValue<std::string>("lastReportTime"), std::to_string(kStart));
}

TEST_F(ProblemReporterTest, DamagedConfigIsReplaced)
{
    // The first isn't JSON, the next two are valid JSON whose root is no object, and the last is
    // an empty file. The reporter must treat the four alike.
    const char* damaged[] = {"{not json", "[1, 2]", "\"just text\"", ""};
    for (const char* contents : damaged) {
        // Written anew in each round, because the round before left a good file behind.
        WriteFile(configPath(), contents);
        // A capture for this round alone, so the count below doesn't add up over the four cases.
        LogCapture log;
        auto reporter = makeReporter();
        reporter->setComplainInterval(0);
        reporter->redistDefinitionNotFound("1", "x");
        ASSERT_TRUE(reporter->flush(20000));

        // Once when the reporter starts, once when the report's time is stored.
        EXPECT_EQ(log.count("Unable to read json contents from " + configPath()), 2u) << contents;
        const auto settings = ParseObject(ReadFile(configPath()));
        EXPECT_EQ(settings->size(), 1u) << contents;
        EXPECT_EQ(settings->getValue<std::string>("lastReportTime"), std::to_string(kStart)) << contents;
    }
}

TEST_F(ProblemReporterTest, LastSendingTimeIsReadWhenTheReporterStarts)
{
    // `value` is raw JSON placed after the key, so text cases carry their own quotes. Values that
    // can't be read as a number give 0, which counts as long ago and so holds no report back.
    const struct {
        std::string value;
        Poco::Timestamp::TimeVal expected;
    } cases[] = {
        {"\"1,700,000,000,000,000\"", 1700000000000000LL},  // thousands separators allowed
        {"\"1699999999000000\"", 1699999999000000LL},
        {"1699999999000000", 1699999999000000LL},  // a number instead of text
        {"\"soon\"", 0},
        {"\"\"", 0},
        {"[1]", 0},
    };
    for (const auto& c : cases) {
        WriteFile(configPath(), "{\"lastReportTime\":" + c.value + "}");
        // A new reporter for each case, because the value is read when one starts.
        EXPECT_EQ(makeReporter()->lastSendingTime(), c.expected) << c.value;
    }

    // The stored time throttles across runs.
    WriteFile(configPath(), "{\"lastReportTime\":\"" + std::to_string(kStart - 5 * kSecond) + "\"}");
    auto reporter = makeReporter();
    reporter->redistDefinitionNotFound("1", "x");
    EXPECT_TRUE(m_log.contains(DiscardLine(5), Poco::Message::PRIO_INFORMATION));
    // The discard line is already logged at this point, so the decision has fallen and there is no
    // need to wait for a request.
    EXPECT_TRUE(m_sink.received().empty());
}

TEST_F(ProblemReporterTest, EveryReportOperationNamesItsProblemAndArguments)
{
    using HTTPStatus = Poco::Net::HTTPResponse::HTTPStatus;
    // `arguments` lists what to look for, not the full set: a report may carry more, such as the
    // client version checked for each case below.
    const struct {
        std::function<void(ProblemReporter&)> raise;
        std::string type;
        std::vector<std::pair<std::string, std::string>> arguments;  // values as their JSON text
    } cases[] = {
        {[](ProblemReporter& r) { r.autoUpdateFailedParsing("https://config/x.json", "\"--gameId\" \"1\""); },
         "AutoUpdate-Parsing-Failed",
         {{"jsonUrl", "\"https://config/x.json\""}, {"params", "\"\\\"--gameId\\\" \\\"1\\\"\""}}},
        {[](ProblemReporter& r) { r.autoUpdateFailedHashMismatch("a/b"); }, "AutoUpdate-Hash-Mismatch",
         {{"filepath", "\"a/b\""}}},
        {[](ProblemReporter& r) { r.autoUpdateFailedLocking("a/c", "p"); }, "AutoUpdate-Failed-Locking",
         {{"filepath", "\"a/c\""}, {"params", "\"p\""}}},
        {[](ProblemReporter& r) { r.miniManifestFailedParsing("7", "Seven", "line 3"); }, "MiniManifest-Failed-Parsing",
         {{"gid", "\"7\""}, {"gameName", "\"Seven\""}, {"errorBuffer", "\"line 3\""}}},
        {[](ProblemReporter& r) { r.redistDefinitionNotFound("7", "dx"); }, "Redist-Definition-Not-Found",
         {{"gid", "\"7\""}, {"redistName", "\"dx\""}}},
        {[](ProblemReporter& r) {
             r.depotManifestUrlFailed("7", "Seven", "u", HTTPStatus::HTTP_NOT_FOUND, true, ProblemReporter::FETCH_FAILED);
         },
         "Depot-Manifest-Url-Fetch-Failed",
         {{"gid", "\"7\""}, {"gameName", "\"Seven\""}, {"url", "\"u\""}, {"httpStatus", "404"}, {"isRedist", "true"}}},
        {[](ProblemReporter& r) {
             r.depotManifestUrlFailed("7", "Seven", "u", HTTPStatus::HTTP_OK, false, ProblemReporter::PARSING_FAILED);
         },
         "Depot-Manifest-Url-Parsing-Failed",
         {{"httpStatus", "200"}, {"isRedist", "false"}}},
        {[](ProblemReporter& r) {
             // A value that is neither of the two named problems must still produce a report, with
             // "?" in place of the problem's name.
             r.depotManifestUrlFailed("7", "Seven", "u", HTTPStatus::HTTP_OK, false,
                                      static_cast<ProblemReporter::ManifestFetchingProblem>(7));
         },
         "Depot-Manifest-Url-?",
         {{"gid", "\"7\""}}},
        {[](ProblemReporter& r) {
             r.permanentDownloadFailure("7", "Seven", "bin/x", "u", HTTPStatus::HTTP_FORBIDDEN, 12);
         },
         "Permanent-Download-Failure",
         {{"filePath", "\"bin/x\""}, {"url", "\"u\""}, {"httpStatus", "403"}, {"downloadErrorCount", "12"}}},
        {[](ProblemReporter& r) { r.persistentHashMismatch("7", "Seven", "bin/x", "u"); }, "Hash-Mismatch",
         {{"filePath", "\"bin/x\""}, {"probableSourceUrl", "\"u\""}}},
        {[](ProblemReporter& r) { r.failedGettingFileUrl("7", "Seven", "bin/x", "u", HTTPStatus::HTTP_SERVICE_UNAVAILABLE); },
         "Failed-Getting-File-Url",
         {{"gid", "\"7\""}, {"filePath", "\"bin/x\""}, {"url", "\"u\""}, {"httpStatus", "503"}}},
    };

    auto reporter = makeReporter();
    reporter->setComplainInterval(0);
    size_t expected = 0;
    for (const auto& c : cases) {
        c.raise(*reporter);
        ASSERT_TRUE(reporter->flush(20000)) << c.type;
        // The sink keeps earlier requests, so the expected count grows by one per case. As each
        // report is awaited before the next is raised, the last entry is always the current one.
        const auto requests = m_sink.waitFor(++expected);
        ASSERT_EQ(requests.size(), expected) << c.type;

        const auto report = ReportOf(requests.back());
        ASSERT_TRUE(report) << c.type;
        EXPECT_EQ(report->getValue<std::string>("ProblemReport"), c.type);
        const auto arguments = report->getObject("Arguments");
        ASSERT_TRUE(arguments) << c.type;
        EXPECT_EQ(arguments->getValue<std::string>("clientVersion"), "0.1.0.373") << c.type;
        for (const auto& argument : c.arguments) {
            ASSERT_TRUE(arguments->has(argument.first)) << c.type << " " << argument.first;
            std::ostringstream rendered;
            // Comparing JSON text also compares the type: text comes out with quotes, numbers and
            // booleans without. A status sent as "404" in quotes would fail against 404.
            Poco::JSON::Stringifier::stringify(arguments->get(argument.first), rendered);
            EXPECT_EQ(rendered.str(), argument.second) << c.type << " " << argument.first;
        }
    }
}

TEST_F(ProblemReporterTest, UnreachableEndpointIsLoggedAndForgotten)
{
    // A port that was free a moment ago: nothing listens there.
    std::string endpoint;
    {
        // The probe is closed at the end of this block, which frees its port; connecting there is
        // then refused at once.
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        endpoint = "http://127.0.0.1:" + std::to_string(probe.address().port()) + "/problem.php";
    }
    ProblemReporter::Options options;
    options.clock = m_clock;
    options.endpoint = endpoint;
    ProblemReporter reporter(options);
    // Without this the second report would be discarded, since the clock doesn't move.
    reporter.setComplainInterval(0);
    reporter.redistDefinitionNotFound("1", "x");
    // True although the report was lost: flush tells that sending has ended, not that it
    // succeeded.
    ASSERT_TRUE(reporter.flush(20000));
    EXPECT_TRUE(m_log.contains("Error during sending problem report: Connection refused", Poco::Message::PRIO_WARNING));

    // The reporter goes on working.
    reporter.redistDefinitionNotFound("2", "x");
    ASSERT_TRUE(reporter.flush(20000));
    // One line per report, so a failed report is not tried again.
    EXPECT_EQ(m_log.count("Error during sending problem report: Connection refused"), 2u);
}
