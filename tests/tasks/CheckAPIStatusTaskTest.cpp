// The status check against an in-test HTTPS configuration host: what each configuration document
// yields (status, hosts, intervals, log lines), and the offline result of every failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Delegate.h>

#include "common/CommonConstants.h"
#include "common/ProblemReporter.h"
#include "http/HostProvider.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tasks/CheckAPIStatusTask.h"

using namespace OrvaneClient;
using namespace std::chrono_literals;
using Poco::Message;

namespace {

// Time stands still until the test moves it, so intervals of many minutes are checked without
// waiting. The value is atomic because the reporter also has a thread of its own.
class SteppedClock : public ProblemReporter::Clock {
public:
    Poco::Timestamp::TimeVal now() const override { return m_now; }
    // Poco time values count microseconds, so 30 seconds is stored as 30000000.
    void setSeconds(int64_t seconds) { m_now = seconds * 1000000; }

private:
    std::atomic<Poco::Timestamp::TimeVal> m_now{0};
};

// Counts the results besides keeping the last one, so a test can tell exactly one result from none
// or from a repeated one.
struct Outcome {
    int results = 0;
    APIStatusResult last;
    void onResult(const void*, APIStatusResult& result)
    {
        ++results;
        last = result;
    }
};

class CheckAPIStatusTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& certificates = OrvaneTest::SharedCertificates();
        m_bundle.reset(new OrvaneTest::TestBundle(certificates.base.caFile));
        m_server.reset(new OrvaneTest::LocalHttpsServer(certificates.base.serverCertFile, certificates.base.serverKeyFile));
        // The endpoint host is a global that outlives the test, so its old value is kept for
        // TearDown() before the local server's address replaces it.
        m_previousHost = API_STATUS_ENDPOINT_HOST;
        API_STATUS_ENDPOINT_HOST = m_server->hostAndPort();
        // Run() keeps the test's own thread inside doWork(), so the HTTP manager's data processing
        // is driven from this separate thread.
        m_poller.reset(new OrvaneTest::PollingThread([] { HttpManager::ProcessDataThread(); }, 50ms));

        ProblemReporter::Options options;
        options.clock = m_clock;
        // Nothing listens on this port, so no report reaches a server. The interval probe needs
        // just the time at which the reporter last tried to send.
        options.endpoint = "http://127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort()) + "/problem.php";
        m_reporter.reset(new ProblemReporter(options));
    }

    void TearDown() override
    {
        // The order matters: the reporter goes first, and the polling thread ends before
        // HttpManager::Shutdown(), so that it cannot call into the manager during or after the
        // shutdown.
        m_reporter.reset();
        m_poller.reset();
        m_server->stop();
        HttpManager::Shutdown();
        API_STATUS_ENDPOINT_HOST = m_previousHost;
    }

    // Runs one check to its end on the calling thread. The outcome is returned as soon as doWork()
    // is back, so a result raised later would not be counted. The outcome is declared before the
    // task because the delegate points at it.
    Outcome Run(bool initial = true)
    {
        Outcome outcome;
        CheckAPIStatusTask::Ptr task(new CheckAPIStatusTask(initial, m_reporter.get()));
        task->resultEvent += Poco::delegate(&outcome, &Outcome::onResult);
        task->doWork();
        return outcome;
    }

    // The complain interval the reporter now applies, found by sending reports on a stepped clock:
    // one at t, then one just before t + interval (dropped) and one at t + interval (sent).
    bool ReporterInterval(unsigned seconds)
    {
        // Each call starts 100000 seconds after the previous one, far beyond the longest interval
        // tested (900), so a report sent by an earlier probe cannot suppress this first one. With
        // 900 on the second call, the reports go out at 2000100000, 2000100899 and 2000100900.
        const int64_t start = 2000000000 + 100000 * (m_probe++);
        m_clock->setSeconds(start);
        m_reporter->sendProblemReport("{}");
        const auto first = m_reporter->lastSendingTime();
        m_clock->setSeconds(start + seconds - 1);
        m_reporter->sendProblemReport("{}");
        // A dropped report leaves the last sending time untouched, which is how the probe tells
        // dropped from sent.
        const bool droppedEarly = m_reporter->lastSendingTime() == first;
        m_clock->setSeconds(start + seconds);
        m_reporter->sendProblemReport("{}");
        // The first report must itself have been sent at the start time; otherwise the two later
        // ones would be measured against some older report and prove nothing about the interval.
        return first == start * 1000000 && droppedEarly && m_reporter->lastSendingTime() != first;
    }

    // Declared first and so destroyed last: the private support root stays in place while the
    // other members are torn down.
    OrvaneTest::SupportRootScope m_root;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    std::unique_ptr<OrvaneTest::LocalHttpsServer> m_server;
    std::unique_ptr<OrvaneTest::PollingThread> m_poller;
    std::shared_ptr<SteppedClock> m_clock = std::make_shared<SteppedClock>();
    std::unique_ptr<ProblemReporter> m_reporter;
    std::string m_previousHost;
    int m_probe = 0;
};

}  // namespace

TEST_F(CheckAPIStatusTaskTest, ConfigurationDocumentsDecideStatusHostsAndIntervals)
{
    struct Case {
        const char* name;
        const char* document;
        int status;
        bool gamecardFromRegistry;  // false: the result's game card host stays empty
        uint64_t talkInterval;
        unsigned complainInterval;
        std::vector<std::pair<std::string, Message::Priority>> lines;
        std::vector<std::pair<std::string, std::string>> hosts;  // key -> host afterwards
    };
    // The order of the cases matters, since they share one host registry and one reporter. The
    // third expects users.test although its own document gives 42, because the second case set
    // that host. The last expects 3600 and 600 although the case before it applied 7200 and 30:
    // unreadable intervals fall back to the defaults instead of keeping the previous values.
    const std::vector<Case> cases = {
        {"bare online status",
         R"({"status": "online"})",
         1,
         false,
         3600,
         600,
         {{"APIStatus: Error getting channel name from config file.", Message::PRIO_ERROR},
          {"APIStatus: Could not read [talkInterval] from config file.", Message::PRIO_WARNING},
          {"APIStatus: Could not read [complainInterval] from config file", Message::PRIO_WARNING}},
         {}},
        {"every member",
         R"({"status": "online", "channel": "beta", "talkInterval": 120, "complainInterval": 900,
             "end_points": {"products": "products.test:8443", "gamecards": "cards.test/dist/", "users": "users.test"},
             "unknown": [1, 2]})",
         1,
         true,
         120,
         900,
         {{"APIStatus: Using channel: beta", Message::PRIO_INFORMATION}},
         {{"products", "products.test:8443"}, {"gamecards", "cards.test/dist/"}, {"users", "users.test"}}},
        {"an empty end-point value leaves the others applied",
         R"({"status": "online", "channel": "default", "talkInterval": 3600, "complainInterval": 600,
             "end_points": {"auth": "", "files": "files.test", "users": 42}})",
         1,
         true,
         3600,
         600,
         {{"APIStatus:  Empty key [auth] or value [] found in config file.", Message::PRIO_ERROR},
          {"APIStatus:  Empty key [users] or value [] found in config file.", Message::PRIO_ERROR}},
         {{"files", "files.test"}, {"users", "users.test"}}},
        {"another status text is offline but still applies the rest",
         R"({"status": "maintenance", "channel": "default", "talkInterval": 7200, "complainInterval": 30,
             "end_points": {"products": "products2.test"}})",
         2,
         true,
         7200,
         30,
         {},
         {{"products", "products2.test"}}},
        {"status that is not text, intervals that are not unsigned numbers",
         R"({"status": 1, "channel": 5, "talkInterval": -5, "complainInterval": "900"})",
         2,
         false,
         3600,
         600,
         {{"APIStatus: Error getting channel name from config file.", Message::PRIO_ERROR},
          {"APIStatus: Could not read [talkInterval] from config file.", Message::PRIO_WARNING},
          {"APIStatus: Could not read [complainInterval] from config file", Message::PRIO_WARNING}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->routeFixed("/orvane-client-config.json", 200, c.document);
        // A new capture for each case, opened just before the run, so the exact counts below cover
        // this run's lines alone.
        OrvaneTest::LogCapture log;
        const Outcome outcome = Run();
        ASSERT_EQ(1, outcome.results);
        EXPECT_EQ(c.status, outcome.last.status);
        EXPECT_EQ(c.talkInterval, outcome.last.talkInterval);
        // Compared with the registry instead of a literal, because a document without a gamecards
        // entry can still yield the host an earlier case set. The cases marked false expect an
        // empty host even when the registry holds one.
        EXPECT_EQ(c.gamecardFromRegistry ? Http::HostProvider::Instance()->getGamecardHost() : std::string(),
                  outcome.last.gamecardHost);
        for (const auto& line : c.lines) EXPECT_EQ(1u, log.count(line.first, line.second)) << line.first;
        for (const auto& host : c.hosts) {
            const std::string& key = host.first;
            auto* provider = Http::HostProvider::Instance();
            // Any key not named here is read as the auth host, so a case using another key needs
            // its own branch first.
            const std::string actual = key == "products"    ? provider->getProductsHost()
                                       : key == "gamecards" ? provider->getGamecardHost()
                                       : key == "users"     ? provider->getUsersHost()
                                       : key == "files"     ? provider->getFilesHost()
                                                            : provider->getAuthHost();
            EXPECT_EQ(host.second, actual) << key;
        }
        // The interval is judged by the reporter's behaviour: for 30, a report 29 seconds after
        // the first is dropped and one at 30 seconds is sent.
        EXPECT_TRUE(ReporterInterval(c.complainInterval)) << "complain interval " << c.complainInterval;
        // The reports' sender logs from its own thread: let it finish before the capture goes.
        EXPECT_TRUE(m_reporter->flush(20000));
    }
}

TEST_F(CheckAPIStatusTaskTest, EveryFailureEndsInOneOfflineResult)
{
    struct Case {
        const char* name;
        int httpStatus;  // 0: nothing listens
        const char* body;
        const char* line;
    };
    // The 503 case carries a body that would mean online in a 200 answer, so it shows that the
    // HTTP status overrules the document.
    const std::vector<Case> cases = {
        {"not JSON", 200, "<html>down</html>", "APIStatus: Could not deserialize orvane config json file."},
        {"JSON but not an object", 200, "[1, 2]", "APIStatus: Could not deserialize orvane config json file."},
        {"an error answer that claims to be online", 503, R"({"status": "online"})",
         "APIStatus: Configuration request answered with status 503."},
        {"no answer", 0, "", "APIStatus: Probably a timeout occurred on CheckAPIStatusTask."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.httpStatus == 0) {
            API_STATUS_ENDPOINT_HOST = "127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort());
        } else {
            // Set again for each answered case, so that one placed after a case without an answer
            // would still reach the server.
            API_STATUS_ENDPOINT_HOST = m_server->hostAndPort();
            m_server->routeFixed("/orvane-client-config.json", c.httpStatus, c.body);
        }
        OrvaneTest::LogCapture log;
        const Outcome outcome = Run();
        ASSERT_EQ(1, outcome.results);
        // Status 2 is the offline result. The talk interval still has its default of 3600, so a
        // receiver gets a usable value after a failure too.
        EXPECT_EQ(2, outcome.last.status);
        EXPECT_EQ("", outcome.last.gamecardHost);
        EXPECT_EQ(3600u, outcome.last.talkInterval);
        EXPECT_EQ(1u, log.count(c.line, Message::PRIO_WARNING));
    }
}

TEST_F(CheckAPIStatusTaskTest, AnAbortedTaskReachesNobody)
{
    m_server->routeFixed("/orvane-client-config.json", 200, R"({"status": "online"})");
    Outcome outcome;
    CheckAPIStatusTask::Ptr task(new CheckAPIStatusTask(false, m_reporter.get()));
    // The subscription is made as in Run(), so a count of zero comes from the abort and not from a
    // missing listener.
    task->resultEvent += Poco::delegate(&outcome, &Outcome::onResult);
    // Aborting before doWork() makes the outcome independent of timing. The request counted below
    // shows that the abort suppresses the result, not the check.
    task->abort();
    task->doWork();
    EXPECT_EQ(0, outcome.results);
    EXPECT_EQ(1u, m_server->countTo("/orvane-client-config.json")) << "the check itself still ran";
}
