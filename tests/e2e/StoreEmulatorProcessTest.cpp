// The store-emulator program as the demo and the multi-process tests run it: it publishes the
// sample game, reports its ports in the ready line and the ready file, takes faults through its
// admin route and stops cleanly on SIGTERM.
#include "e2e/StoreEmulatorTestSupport.h"
#include "support/ChildProgram.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <chrono>
#include <set>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

using namespace OrvaneTest;

namespace {

#ifdef ORVANE_STORE_EMULATOR_PATH
// Runs the emulator as a child process and judges it from outside, by its output, the files it
// writes, its HTTP answers and its exit code. A positive m_pid stands for a child that has not
// been reaped yet; TearDown kills what a test leaves behind. The first test goes through launch
// and terminate, the second starts the child itself because it must interrupt it before it is
// ready, and the third uses RunProgram, which leaves m_pid alone. Without a program path SetUp
// skips the tests.
const char* const kProgram = ORVANE_STORE_EMULATOR_PATH;
#else
const char* const kProgram = nullptr;
#endif

std::string SampleGameFolder()
{
    const char* data = std::getenv("ORVANE_TEST_DATA");  // <source>/tests/data, which may not exist
    if (!data) return std::string();
    Poco::Path root(data);
    // Works on the text alone, so the folder need not exist: /src/tests/data becomes
    // /src/tests/data/, then /src/tests/, then /src/. Without makeDirectory, "data" would count as
    // a file name and the first makeParent would remove only that, ending one level too deep.
    root.makeDirectory().makeParent().makeParent();
    return root.toString() + "resources/sample-game";
}

// Waits for the child to end, at most `limit`; -1 when it did not.
int WaitForExit(pid_t pid, std::chrono::seconds limit)
{
    // The steady clock keeps the limit true even when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the loop can watch the deadline. Getting the
        // pid back also reaps the child, after which the number may be given to another process.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // Death by a signal is told apart the way shells do it: SIGTERM (15) gives 143 and SIGKILL
        // (9) gives 137. A program that does not handle SIGTERM thus cannot look like a clean exit
        // with 0.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Exit codes lie between 0 and 255, so -1 cannot be mistaken for one.
    return -1;
}

class StoreEmulatorProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so kProgram is not null wherever a
        // child is started. TearDown still runs and finds m_pid at -1.
        if (!kProgram) GTEST_SKIP() << "the store-emulator program is not built";
        m_certificates = GenerateTestCertificates(m_directory.path());
    }

    void TearDown() override
    {
        // Catches children of tests that a failed assertion ended early. The check matters: kill
        // with pid -1 would signal every process this user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // Reaps the child and makes sure it has ended before m_directory is destroyed under
            // it.
            WaitForExit(m_pid, std::chrono::seconds(10));
        }
    }

    // Starts the program and reads its output up to the ready line; false when it ended first.
    bool launch(const std::vector<std::string>& extra, std::vector<std::string>& lines)
    {
        // No port is asked for here, so tests must take the addresses from the ready line or the
        // ready file.
        std::vector<std::string> arguments = {"--data", m_directory.file("data"), "--cert", m_certificates.serverCertFile,
                                              "--key", m_certificates.serverKeyFile, "--ca", m_certificates.caFile,
                                              "--ready-file", m_directory.file("ready.json"), "--env-file",
                                              m_directory.file("env"), "--quiet"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Poco::Pipe output;
        Poco::ProcessHandle handle = Poco::Process::launch(kProgram, arguments, nullptr, &output, nullptr);
        // Stored before any output is read, so that TearDown can end the child however the reading
        // goes.
        m_pid = handle.id();
        // Kept as a member because terminate reads on from the same stream; a new one would lose
        // what this one has already buffered. The stream shares the pipe's handle, so it outlives
        // the local Poco::Pipe.
        m_output.reset(new Poco::PipeInputStream(output));
        std::string line;
        // The output ends when the program does, so this read cannot wait forever.
        while (std::getline(*m_output, line)) {
            lines.push_back(line);
            // rfind from position 0 can match only at the start, which makes it a prefix test. The
            // ready line has been stored by then and is the last entry of `lines`.
            if (line.rfind("store-emulator ready ", 0) == 0) return true;
        }
        return false;
    }

    // Sends SIGTERM, collects the remaining output up to its end and then waits for the exit code.
    // Emptying the pipe first keeps the child from blocking on a full one while it shuts down.
    int terminate(std::vector<std::string>& lines)
    {
        ::kill(m_pid, SIGTERM);
        std::string line;
        while (std::getline(*m_output, line)) lines.push_back(line);
        const int code = WaitForExit(m_pid, std::chrono::seconds(20));
        // After a timeout m_pid is kept, which leaves the child for TearDown to kill.
        if (code >= 0) m_pid = -1;
        return code;
    }

    TempDir m_directory;
    TestCertificates m_certificates;
    pid_t m_pid = -1;
    std::unique_ptr<Poco::PipeInputStream> m_output;
};

// Everything needed to talk to the child comes from its ready file: the addresses, the client
// settings for the token request and the admin key. The steps then follow a client's path, from
// token to licences, manifest link and product.
TEST_F(StoreEmulatorProcessTest, ServesTheSampleGameReportsItsPortsAndStopsOnSigterm)
{
    const std::string sample = SampleGameFolder();
    ASSERT_FALSE(sample.empty()) << "ORVANE_TEST_DATA is not set";
    std::vector<std::string> lines;
    ASSERT_TRUE(launch({"--store", sample + "/store.json", "--publish", sample + "/description.json"}, lines));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(0u, lines[0].find("published 1700000001 timestamp "));

    Poco::JSON::Object::Ptr ready = ParseObject(ReadFile(m_directory.file("ready.json")));
    ASSERT_TRUE(ready);
    const std::string https = ready->getValue<std::string>("httpsAddress");
    const std::string http = ready->getValue<std::string>("httpAddress");
    EXPECT_EQ("store-emulator ready https=" + https + " http=" + http, lines.back());
    // Port 0 asks the system for any free port, so the program has to report the one it was really
    // given.
    EXPECT_NE("127.0.0.1:0", https);
    Poco::JSON::Object::Ptr settings = ready->getObject("settings");
    EXPECT_EQ(https, settings->getValue<std::string>("ORVANE_AUTH_HOST"));
    EXPECT_EQ("http://" + http + "/problem.php", settings->getValue<std::string>("ORVANE_PROBLEM_REPORTER_ENDPOINT"));
    // The newline makes the match cover the whole value; without it, a port 80 would also be found
    // in a line ending in 8080.
    EXPECT_NE(std::string::npos, ReadFile(m_directory.file("env")).find("ORVANE_PRODUCTS_HOST=" + https + "\n"));

    // The sample account owns both sample games; the product lists two languages and an add-on.
    TestClient client(m_certificates.caFile);
    const std::string tokenUrl = "https://" + https + "/token?client_id=" + settings->getValue<std::string>("ORVANE_CLIENT_ID") +
                                 "&client_secret=" + settings->getValue<std::string>("ORVANE_CLIENT_SECRET") +
                                 "&grant_type=password&username=player&password=sample-player";
    Poco::JSON::Object::Ptr tokens = ParseObject(client.fetch(tokenUrl).body);
    ASSERT_TRUE(tokens && tokens->has("access_token"));
    const std::vector<std::pair<std::string, std::string>> bearer = {
        {"Authorization", "Bearer " + tokens->getValue<std::string>("access_token")}};
    for (const char* game : {"1700000001", "1700000002"}) {
        EXPECT_EQ(200, client.fetch("https://" + https + "/licences?gameId=" + game, "GET", bearer).status) << game;
    }
    Poco::JSON::Object::Ptr link =
        ParseObject(client.fetch("https://" + https + "/games/1700000001/os/osx/rootManifests", "GET", bearer).body);
    ASSERT_TRUE(link);
    // The first answer holds only a link; the product document behind it is fetched without the
    // bearer header.
    Poco::JSON::Object::Ptr product = ParseObject(client.fetch(link->getValue<std::string>("link")).body);
    ASSERT_TRUE(product);
    std::set<std::string> languages;
    std::set<std::string> gameIds;
    Poco::JSON::Array::Ptr depots = product->getObject("product")->getArray("depots");
    for (size_t i = 0; i < depots->size(); ++i) {
        Poco::JSON::Object::Ptr depot = depots->getObject(static_cast<unsigned>(i));
        // Only the first language and the first game of a depot are looked at, and depots without
        // languages add none. The sets fold repeats, so the comparison below does not depend on
        // the order or number of depots.
        if (depot->has("languages")) languages.insert(depot->getArray("languages")->get(0).toString());
        gameIds.insert(depot->getArray("gameIDs")->get(0).toString());
    }
    EXPECT_EQ((std::set<std::string>{"de", "en"}), languages);
    EXPECT_EQ((std::set<std::string>{"1700000001", "1700000002"}), gameIds);

    // Faults through the admin route, which wants the key from the ready file.
    const std::string admin = "http://" + http + "/_emulator/";
    const std::vector<std::pair<std::string, std::string>> key = {{"X-Emulator-Key", ready->getValue<std::string>("adminKey")}};
    // Refused without a key and, on the next line, with a wrong one. With the right key an unknown
    // kind gets 400 instead.
    EXPECT_EQ(403, client.fetch(admin + "requests").status);
    EXPECT_EQ(403, client.fetch(admin + "faults", "POST", {{"X-Emulator-Key", "guess"}}, R"({"kind":"status"})").status);
    EXPECT_EQ(400, client.fetch(admin + "faults", "POST", key, R"({"kind":"explode"})", "application/json").status);
    // Armed for one request only, so of the two fetches of the configuration below the first gets
    // 503 and the second 200.
    const Reply armed = client.fetch(admin + "faults", "POST", key,
                                     R"({"kind":"status","route":"/orvane-client-config.json","status":503,"times":1})",
                                     "application/json");
    ASSERT_EQ(200, armed.status) << armed.body;
    const std::string config = "https://" + https + "/orvane-client-config.json";
    EXPECT_EQ(503, client.fetch(config).status);
    EXPECT_EQ(200, client.fetch(config).status);
    Poco::JSON::Parser parser;
    // The log is an array at the top level, so it is parsed directly and not with ParseObject. Its
    // entries are expected in the order of the requests, which gives {503, 200} below.
    Poco::JSON::Array::Ptr log = parser.parse(client.fetch(admin + "requests", "GET", key).body).extract<Poco::JSON::Array::Ptr>();
    ASSERT_TRUE(log);
    std::vector<int> configStatuses;
    for (size_t i = 0; i < log->size(); ++i) {
        Poco::JSON::Object::Ptr entry = log->getObject(static_cast<unsigned>(i));
        if (entry->getValue<std::string>("path") == "/orvane-client-config.json") {
            configStatuses.push_back(entry->getValue<int>("status"));
        }
        // The log keeps path and query apart, so the path compares equal although the token
        // request carried parameters.
        if (entry->getValue<std::string>("path") == "/token") {
            EXPECT_NE(std::string::npos, entry->getValue<std::string>("query").find("grant_type=password"));
        }
    }
    EXPECT_EQ((std::vector<int>{503, 200}), configStatuses);

    std::vector<std::string> rest;
    // 0 shows that the program handled the signal itself; dying from it would give 143.
    EXPECT_EQ(0, terminate(rest));
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ("store-emulator stopped", rest.back());
    EXPECT_EQ(0, client.fetch(config).status);  // nothing listens any more
}

TEST_F(StoreEmulatorProcessTest, SigtermStopsALargePublicationAndLeavesNoPartialObject)
{
    // Large enough to take many seconds to write; the program used to ignore SIGTERM meanwhile.
    WriteFile(m_directory.file("product/description.json"),
              R"({"gameId": "7200", "installDirectory": "Large",
                  "depots": [{"name": "d", "gameIDs": ["7200"], "generated": [{"path": "big.bin", "size": 4294967296}]}]})");
    // launch() does not fit here: it reads until the ready line, which follows publishing, while
    // this test has to act in the middle of it. It also needs standard error, where the message is
    // expected.
    const std::vector<std::string> arguments = {"--data", m_directory.file("data"), "--cert", m_certificates.serverCertFile,
                                                "--key", m_certificates.serverKeyFile, "--quiet", "--publish",
                                                m_directory.file("product/description.json")};
    Poco::Pipe errors;
    Poco::ProcessHandle handle = Poco::Process::launch(kProgram, arguments, nullptr, nullptr, &errors);
    m_pid = handle.id();

    // Waits until the object is being written.
    const std::string objects = m_directory.file("data/cdn/depots/7200");
    bool writing = false;
    // At most 400 rounds of 50 ms, about 20 seconds.
    for (int i = 0; i < 400 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The iterator throws while the folder does not exist yet, and a file may vanish between
        // listing and measuring. Either just means trying again in the next round.
        try {
            // A size above zero proves that writing has begun, so the signal arrives during the
            // write and not before it.
            for (Poco::DirectoryIterator it(objects), end; it != end && !writing; ++it) writing = it->getSize() > 0;
        } catch (const Poco::Exception&) {
        }
    }
    ASSERT_TRUE(writing);
    ::kill(m_pid, SIGTERM);
    const int code = WaitForExit(m_pid, std::chrono::seconds(20));
    ASSERT_NE(-1, code) << "still publishing after SIGTERM";
    // The child has been reaped, so TearDown must not signal a number that may belong to another
    // process by now.
    m_pid = -1;
    // Read after the exit, when the child's end of the pipe is closed, so the copy stops at the
    // end of the output.
    Poco::PipeInputStream in(errors);
    std::string message;
    Poco::StreamCopier::copyToString(in, message);
    // 1 is the program's own failure code; an unhandled SIGTERM would show as 143.
    EXPECT_EQ(1, code);
    EXPECT_NE(std::string::npos, message.find("publishing was stopped")) << message;
    // The unfinished object is removed and the product was never published.
    std::vector<std::string> left;
    // The folder itself has to remain, since the iterator throws on a missing one.
    for (Poco::DirectoryIterator it(objects), end; it != end; ++it) left.push_back(it.name());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_FALSE(Poco::File(m_directory.file("data/products/7200/state.json")).exists());
}

TEST_F(StoreEmulatorProcessTest, RefusesIncompleteOrBrokenInvocations)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
    };
    // Code 2 stands for a command line that is refused, 1 for a valid one whose files cannot be
    // used. The second and third rows name certificate files that are never created and still
    // expect 2, so options must be checked before files are read. 70000 lies above the highest
    // port, 65535.
    const std::vector<Case> cases = {
        {"no certificate", {"--data", m_directory.file("data")}, 2},
        {"unknown option", {"--data", m_directory.file("data"), "--cert", "a", "--key", "b", "--bogus", "1"}, 2},
        {"bad port", {"--data", m_directory.file("data"), "--cert", "a", "--key", "b", "--https-port", "70000"}, 2},
        {"unreadable certificate", {"--data", m_directory.file("data"), "--cert", m_directory.file("none.pem"), "--key",
                                    m_certificates.serverKeyFile}, 1},
        {"unpublishable product", {"--data", m_directory.file("data"), "--cert", m_certificates.serverCertFile, "--key",
                                   m_certificates.serverKeyFile, "--publish", m_directory.file("none.json")}, 1},
    };
    for (const Case& c : cases) {
        // An invocation accepted by mistake would go on serving, so the run is limited to 20
        // seconds.
        const ProgramRun run = RunProgram(kProgram, c.arguments, {}, std::string(), std::chrono::seconds(20));
        EXPECT_EQ(c.code, run.exitCode) << c.name;
        EXPECT_NE(std::string::npos, run.err.find("store-emulator")) << c.name << ": " << run.err;
    }
}

}  // namespace
