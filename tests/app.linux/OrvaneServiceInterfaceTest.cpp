/*
 * Tests how OrvaneServiceInterface starts and stops a service through a marker file and sends it a
 * fix-privileges request over loopback. StandInService plays the service: its thread takes one
 * connection at a time, records the request and acts out the scripted Step, while the test thread
 * runs the client. Once the client call returns, the test compares the result, the recorded
 * requests and the captured log, where the retries can be counted. Tests that plant or create a
 * marker do so in a TempDir of their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>

#include "../common/ServiceFrameTestSupport.h"
#include "app.linux/OrvaneServiceInterface.h"
#include "support/TempDir.h"

using namespace OrvaneTest;

namespace {

const Poco::Message::Priority kInfo = Poco::Message::PRIO_INFORMATION;
const Poco::Message::Priority kWarning = Poco::Message::PRIO_WARNING;
const Poco::Message::Priority kError = Poco::Message::PRIO_ERROR;

// The protocol's waits shortened: each read waits a quarter second instead of one, so a service
// that never answers costs about two seconds rather than nine. Long enough for the stand-in's
// pieces (a tenth of a second apart) to arrive within one read.
OrvaneServiceInterface::Timing Quick()
{
    OrvaneServiceInterface::Timing timing;
    // Timespan takes seconds and microseconds, so this is 250 ms. The connect timeout keeps its
    // default.
    timing.readTimeout = Poco::Timespan(0, 250000);
    timing.pauseMilliseconds = 5;
    return timing;
}

// The name holds non-ASCII UTF-8 to show that the directory reaches the service byte for byte. The
// literal is split before "code" because "c" is a hex digit and would join the escape before it.
const std::string kDirectory = "/games/\xC3\x9Cn\xC3\xAF" "code \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";

// What the stand-in service does with one connection after reading the request frame.
struct Step {
    // Only Reply uses the function below; the other kinds are built with a null one, which serve()
    // never calls.
    enum Kind { NeverAnswer, CloseAfterRequest, Reply } kind;
    // For Reply: the pieces to send, built from the request read; sent with a short pause between.
    std::function<std::vector<std::string>(const RawFrame& request)> reply;
};

Step Reply(std::function<std::vector<std::string>(const RawFrame&)> reply) { return {Step::Reply, std::move(reply)}; }

// A service on 127.0.0.1 that reads request frames by hand and treats its connections as its
// script says (the last step repeats). Stops, and closes everything, when destroyed.
class StandInService {
public:
    struct Request {
        unsigned type = 0;
        bool hasOseq = false;
        unsigned oseq = 0;
        // Stays empty when the body does not parse as a fix-privileges request, so comparing it
        // with kDirectory also checks the body's format.
        std::string directory;
    };

    // Port 0 lets the system pick a free port. The listener is bound before the constructor
    // returns, so port() is valid at once and a client can connect even before the thread first
    // polls.
    explicit StandInService(std::vector<Step> script)
        : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0)), m_script(std::move(script)), m_thread([this] { run(); })
    {
    }
    ~StandInService()
    {
        // The flag has to be set before the join. The loops in run() and waitForClientToClose()
        // wake every 50 ms to look at it, so they end soon afterwards.
        m_stop = true;
        m_thread.join();
    }

    uint16_t port() const { return m_listener.address().port(); }
    int connections() const { return m_connections; }
    std::vector<Request> requests() const
    {
        // The service thread may be appending at this moment, so the caller gets a copy made under
        // the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void run()
    {
        // An upper limit on the thread's life, so that a stuck test cannot keep it accepting
        // connections for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            try {
                if (!m_listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
                Poco::Net::StreamSocket connection = m_listener.acceptConnection();
                // The count before this connection is the index, held at the last step: with
                // {close, answer}, connection 0 closes, and 1, 2 and later ones answer. The script
                // must have at least one step, or size() - 1 would wrap around.
                const Step& step = m_script[std::min<size_t>(static_cast<size_t>(m_connections), m_script.size() - 1)];
                // Counted before the request is read, so connections() also includes a connection
                // whose request never arrived whole; requests() does not.
                ++m_connections;
                serve(connection, step);
            } catch (const Poco::Exception&) {
                // The client went away mid-conversation; wait for its next connection.
            }
        }
    }

    void serve(Poco::Net::StreamSocket& connection, const Step& step)
    {
        RawFrame request;
        if (!ReadFrameByHand(connection, request)) return;
        // Recording comes before the step is acted out, so a client that has seen the answer or
        // the close can rely on its request being in requests().
        record(request);
        switch (step.kind) {
        case Step::CloseAfterRequest:
            connection.close();
            return;
        case Step::Reply: {
            const auto pieces = step.reply(request);
            for (size_t i = 0; i < pieces.size(); ++i) {
                // The pause makes the pieces likely to arrive in separate reads instead of being
                // joined on the way.
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                connection.sendBytes(pieces[i].data(), static_cast<int>(pieces[i].size()));
            }
            // The connection is held open after the last piece, so the client has to judge the
            // answer by its bytes and not by the end of the stream.
            waitForClientToClose(connection);
            return;
        }
        case Step::NeverAnswer:
            // Holding the connection open makes the client's reads run into their timeout; closing
            // it would be the CloseAfterRequest case.
            waitForClientToClose(connection);
            return;
        }
    }

    // Runs on the only service thread, so no further connection is accepted until the client
    // closes this one, the stop flag is set or 30 seconds have passed.
    void waitForClientToClose(Poco::Net::StreamSocket& connection)
    {
        char byte;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            if (!connection.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
            // Zero means that the client closed its end. Bytes that still arrive are read one at a
            // time and dropped.
            if (connection.receiveBytes(&byte, 1) <= 0) return;
        }
    }

    void record(const RawFrame& frame)
    {
        Request request;
        request.type = frame.header.type();
        request.hasOseq = frame.header.has_oseq();
        request.oseq = frame.header.oseq();
        service::FixDirectoryPrivilegesRequest body;
        if (body.ParseFromString(frame.body)) request.directory = body.directory();
        // Parsing is finished by now, so the lock covers only the append that requests() could
        // collide with.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }

    Poco::Net::ServerSocket m_listener;
    std::vector<Step> m_script;
    // Written by one thread and read by the other, like the connection count below, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    // Declared last because members are built in this order: run() starts immediately and uses the
    // listener, the script, the flags and the mutex.
    std::thread m_thread;
};

// A loopback port nobody listens on (bound once to learn a free number, then released).
uint16_t UnusedPort()
{
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t port = probe.address().port();
    probe.close();
    return port;
}

// Ties the answer to its request by copying the request's oseq into rseq. The size is left unset,
// so a caller that adds a body has to set it.
pb::Header AnswerHeader(unsigned type, const RawFrame& request, pb::Response::Code code)
{
    pb::Header header;
    header.set_sort(1);
    header.set_type(type);
    header.SetExtension(pb::Response::rseq, request.header.oseq());
    header.SetExtension(pb::Response::code, code);
    return header;
}

struct stat StatOf(const std::string& path)
{
    // The "struct" keyword is needed because the function stat hides the type of the same name.
    // The braces zero the fields, so a failed lstat returns defined values.
    struct stat info {};
    // lstat describes a symbolic link itself and not its target, which the tests with planted
    // links depend on. EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

void SetOldModificationTime(const std::string& path)
{
    // The first entry is the access time, the second the modification time. With
    // AT_SYMLINK_NOFOLLOW a link's own times would be set.
    const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Restores the process umask when the test ends.
struct UmaskScope {
    // umask() sets the new mask and returns the old one in a single call, and the destructor puts
    // that one back. The mask belongs to the whole process, so a leftover value would affect later
    // tests.
    explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous); }
    mode_t previous;
};

}  // namespace

TEST(OrvaneServiceInterfaceTest, DefaultsAreTheSharedMarkerAndLoopbackPort)
{
    OrvaneServiceInterface service;
    EXPECT_EQ(service.markerPath(), "/tmp/orvaneservice.txt");
    EXPECT_EQ(service.port(), 9977);
    // Timespan(1, 0) is one second. Quick() overrides the other two values and leaves this one.
    EXPECT_EQ(service.timing().connectTimeout, Poco::Timespan(1, 0));
    EXPECT_EQ(service.timing().readTimeout, Poco::Timespan(1, 0));
    EXPECT_EQ(service.timing().pauseMilliseconds, 50);
}

TEST(OrvaneServiceInterfaceTest, StartServiceCreatesEmptyMarkerWithMode0777)
{
    TempDir dir;
    // Under this mask a file created with mode 0777 would end up as 0755 (0777 without 022), so
    // finding 0777 below shows that the umask did not decide the mode.
    UmaskScope umask(022);
    LogCapture log;
    // The marker must appear from this call alone; startService() is not called until the end,
    // where it has to succeed on a marker that already exists.
    auto service = OrvaneServiceInterface::initWithServiceStart(dir.file("marker.txt"), UnusedPort());

    const struct stat info = StatOf(dir.file("marker.txt"));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_TRUE(log.contains("Requesting service to start", kInfo));
    EXPECT_TRUE(service->startService());
}

TEST(OrvaneServiceInterfaceTest, StartServiceOnExistingMarkerOnlyChangesItsTime)
{
    TempDir dir;
    const std::string marker = dir.file("marker.txt");
    WriteFile(marker, "left by the service");
    // Deliberately different from the 0777 of a new marker, so that changing the mode of an
    // existing one would be noticed.
    ASSERT_EQ(::chmod(marker.c_str(), 0640), 0);
    SetOldModificationTime(marker);

    OrvaneServiceInterface service(marker, UnusedPort());
    // Five seconds of slack allow for file times that are coarser than the clock. The marker was
    // dated 2001, so an untouched one still fails the check.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    EXPECT_TRUE(service.startService());

    const struct stat info = StatOf(marker);
    EXPECT_EQ(ReadFile(marker), "left by the service");
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_GE(info.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
}

// Whatever else is planted at the marker path is neither followed nor touched.
TEST(OrvaneServiceInterfaceTest, StartServiceLeavesAnythingButARegularFileAlone)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& marker, const std::string& target)> plant;
        // Whether the target exists beforehand: if so it must keep its content and time, if not it
        // must still be absent afterwards.
        bool targetExists;
        // The file type that the marker path must still have after the call.
        mode_t kind;
    };
    const std::vector<Case> cases = {
        {"symbolic link to a file",
         [](const std::string& marker, const std::string& target) {
             WriteFile(target, "victim");
             SetOldModificationTime(target);
             ASSERT_EQ(::symlink(target.c_str(), marker.c_str()), 0);
         },
         true, S_IFLNK},
        {"dangling symbolic link",
         [](const std::string& marker, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), marker.c_str()), 0);
         },
         false, S_IFLNK},
        {"FIFO", [](const std::string& marker, const std::string&) { ASSERT_EQ(::mkfifo(marker.c_str(), 0666), 0); },
         false, S_IFIFO},
        {"directory", [](const std::string& marker, const std::string&) { ASSERT_EQ(::mkdir(marker.c_str(), 0755), 0); },
         false, S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string marker = dir.file("marker.txt");
        const std::string target = dir.file("elsewhere/victim.txt");
        // The target's folder has to exist: without it, following the dangling link could not
        // create the file, and the absence check would pass for the wrong reason.
        Poco::File(dir.file("elsewhere")).createDirectories();
        c.plant(marker, target);

        LogCapture log;
        OrvaneServiceInterface service(marker, UnusedPort());
        // The result is still true when the marker could not be touched; the warning in the log is
        // what tells the two outcomes apart.
        EXPECT_TRUE(service.startService());
        EXPECT_TRUE(log.contains("Failed to modify file's modification date", kWarning));

        EXPECT_EQ(StatOf(marker).st_mode & S_IFMT, c.kind);
        if (c.targetExists) {
            EXPECT_EQ(ReadFile(target), "victim");
            // The content alone would not show that the link was followed, since updating the
            // target's time leaves its text as it was.
            EXPECT_EQ(StatOf(target).st_mtim.tv_sec, 978307200);
        } else {
            EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link was followed and its target created";
        }
    }
}

TEST(OrvaneServiceInterfaceTest, StopServiceRemovesTheMarker)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& marker)> plant;
        bool expected;
    };
    // A missing marker counts as success because the wanted state is already reached. The
    // directory holds a file, so neither unlink nor rmdir can remove it.
    const std::vector<Case> cases = {
        {"regular file", [](const std::string& marker) { WriteFile(marker, ""); }, true},
        {"nothing there", [](const std::string&) {}, true},
        {"directory in the way", [](const std::string& marker) { WriteFile(marker + "/inside", "x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string marker = dir.file("marker.txt");
        c.plant(marker);
        LogCapture log;
        OrvaneServiceInterface service(marker, UnusedPort());
        EXPECT_EQ(service.stopService(), c.expected);
        EXPECT_TRUE(log.contains("Requesting service to stop", kInfo));
        if (c.expected) {
            EXPECT_NE(::access(marker.c_str(), F_OK), 0);
        } else {
            EXPECT_EQ(log.countStartingWith("Failed to remove file "), 1u);
        }
    }
}

// Refused connections: ten attempts, each asking for the service again through the marker file.
TEST(OrvaneServiceInterfaceTest, NoServiceListeningGivesTenAttemptsThenFalse)
{
    TempDir dir;
    const std::string marker = dir.file("marker.txt");
    OrvaneServiceInterface service(marker, UnusedPort(), Quick());
    LogCapture log;

    EXPECT_FALSE(service.requestServiceToFixPrivileges(kDirectory));

    // The start request is repeated with each refused attempt, so both lines have to appear ten
    // times.
    EXPECT_EQ(log.count("Debug exception during requestServiceToFixPrivileges: Connection refused", kInfo), 10u);
    EXPECT_EQ(log.count("Requesting service to start", kInfo), 10u);
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "the marker file was not created";
    EXPECT_EQ(log.countStartingWith("Request for service to fix privileges sent"), 0u);
    const auto lines = log.lines();
    // With fewer than two lines the unsigned size() - 2 below would wrap around and index far
    // outside the vector.
    ASSERT_GE(lines.size(), 2u);
    // The run ends with two lines in a fixed order: an error with the text of the last exception,
    // then the warning that it gives up.
    EXPECT_EQ(lines[lines.size() - 2].priority, kError);
    EXPECT_EQ(lines[lines.size() - 2].text, "Sending data to service failed: Connection refused");
    EXPECT_EQ(lines.back().priority, kWarning);
    EXPECT_EQ(lines.back().text, "Sending data to service failed, aborting");
}

// One connection and nine reads that each wait out their timeout spend the budget of ten.
TEST(OrvaneServiceInterfaceTest, ServiceThatNeverAnswersSpendsTheBudget)
{
    TempDir dir;
    StandInService stand({{Step::NeverAnswer, nullptr}});
    OrvaneServiceInterface service(dir.file("marker.txt"), stand.port(), Quick());
    LogCapture log;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(service.requestServiceToFixPrivileges(kDirectory));
    // Nine reads of 250 ms come to about 2.25 seconds, so this limit leaves plenty of room for a
    // slow machine and still catches a far longer wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    EXPECT_EQ(stand.connections(), 1);
    ASSERT_EQ(stand.requests().size(), 1u);
    EXPECT_EQ(stand.requests()[0].directory, kDirectory);
    // Nine and not ten, because the one connection has already used up a unit of the budget.
    EXPECT_EQ(log.countStartingWith("Exception during ProtobufReader::readWholePacket: "), 9u);
    EXPECT_TRUE(log.contains("Request for service to fix privileges sent, waiting for response...", kInfo));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Sending data to service failed, aborting");
}

// The request carries a fresh sequence number and the directory as sent; any whole frame that
// comes back, whatever its type or code, and however it is cut, is the answer.
TEST(OrvaneServiceInterfaceTest, AnyWholeFrameIsTheAnswer)
{
    struct Case {
        const char* name;
        Step step;
    };
    const std::vector<Case> cases = {
        {"success answer", Reply([](const RawFrame& r) {
             return std::vector<std::string>{MakeFrame(AnswerHeader(8, r, pb::Response::OK))};
         })},
        {"error code", Reply([](const RawFrame& r) {
             return std::vector<std::string>{MakeFrame(AnswerHeader(8, r, pb::Response::INTERNAL_ERROR))};
         })},
        {"unrelated type with a body", Reply([](const RawFrame& r) {
             service::LibraryInfoResponse body;
             body.set_location("/elsewhere");
             pb::Header header = AnswerHeader(2, r, pb::Response::NOT_IMPLEMENTED);
             // AnswerHeader leaves the size unset, so it has to be filled in before the header is
             // framed together with this body.
             header.set_size(static_cast<unsigned>(body.ByteSizeLong()));
             return std::vector<std::string>{MakeFrame(header, body.SerializeAsString())};
         })},
        {"answer in three pieces", Reply([](const RawFrame& r) {
             const std::string frame = MakeFrame(AnswerHeader(8, r, pb::Response::OK));
             // Cut after byte 1 and after byte 5 and sent 100 ms apart, so the client has to keep
             // a partial frame until the rest arrives.
             return std::vector<std::string>{frame.substr(0, 1), frame.substr(1, 4), frame.substr(5)};
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StandInService stand({c.step});
        OrvaneServiceInterface service(dir.file("marker.txt"), stand.port(), Quick());
        LogCapture log;

        EXPECT_TRUE(service.requestServiceToFixPrivileges(kDirectory));

        EXPECT_EQ(stand.connections(), 1);
        const auto requests = stand.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].type, 7u);
        EXPECT_TRUE(requests[0].hasOseq);
        EXPECT_EQ(requests[0].directory, kDirectory);
        EXPECT_TRUE(log.contains("Sending data to service complete response " + std::to_string(requests[0].oseq), kInfo));
    }
}

// A connection that ends without a whole answer costs a connection and a read; the client comes
// back with a new connection and a new sequence number while the budget lasts.
TEST(OrvaneServiceInterfaceTest, ServiceThatClosesFirstGetsTheRequestAgain)
{
    // The explicit length is needed because the first byte is zero: without it the string would
    // end there and be empty.
    const Step garbage = Reply([](const RawFrame&) { return std::vector<std::string>{std::string("\x00\x02\xFF\xFF", 4)}; });
    const Step answer = Reply(
        [](const RawFrame& r) { return std::vector<std::string>{MakeFrame(AnswerHeader(8, r, pb::Response::OK))}; });
    const Step close{Step::CloseAfterRequest, nullptr};
    struct Case {
        const char* name;
        std::vector<Step> script;
        bool expected;
        int connections;
    };
    // Each failed round costs a connection and a read, two of the ten units, so a service that
    // always closes sees 10 / 2 = 5 connections. The other scripts fail once and succeed on the
    // second connection.
    const std::vector<Case> cases = {
        {"closes, then answers", {close, answer}, true, 2},
        {"garbage, then answers", {garbage, answer}, true, 2},
        {"always closes", {close}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StandInService stand(c.script);
        OrvaneServiceInterface service(dir.file("marker.txt"), stand.port(), Quick());
        LogCapture log;

        EXPECT_EQ(service.requestServiceToFixPrivileges(kDirectory), c.expected);

        EXPECT_EQ(stand.connections(), c.connections);
        const auto requests = stand.requests();
        // Checking the count first makes sure that every connection delivered a readable request
        // before the loop examines them.
        ASSERT_EQ(requests.size(), static_cast<size_t>(c.connections));
        std::set<unsigned> sequenceNumbers;
        for (const auto& request : requests) {
            EXPECT_EQ(request.directory, kDirectory);
            sequenceNumbers.insert(request.oseq);
        }
        // A set drops duplicates, so equal sizes mean that every request had its own number.
        EXPECT_EQ(sequenceNumbers.size(), requests.size()) << "a connection reused a sequence number";
        // One warning for each connection without an answer: only the first one in the scripts
        // that succeed, all five when the service always closes.
        EXPECT_EQ(log.count("Receiving response from service failed, retrying", kWarning),
                  static_cast<size_t>(c.expected ? 1 : c.connections));
    }
}
