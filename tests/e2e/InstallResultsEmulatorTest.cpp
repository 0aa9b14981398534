// What an installation reports must be what happened: each failure that used to pass for success,
// for another failure or for an abort ends with its own result and leaves the records saying what
// is on disk. The engine runs in this process against the store emulator (so a test can shorten
// the link deadline or watch the flushes); orvane-cli runs as a child where two processes meet.
#include "e2e/EngineInstallSupport.h"

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>

#include "common/ClientUserPreferences.h"
#include "serialization/ProductLock.h"
#include "serialization/StorageDBSerializer.h"
#include "subsystems/FileDataSync.h"
#include "support/LogCapture.h"
#include "support/ProblemReportsFinished.h"

using namespace OrvaneClient;
using namespace OrvaneTest;
using OrvaneEmulator::FaultKind;
using OrvaneEmulator::FaultRule;

namespace {

// A folder nothing can be created in or removed from: immutable where the file system and our
// rights allow it (root included), else without write permission. Undone when the guard dies.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path) : m_path(path)
    {
        if (setImmutable(true)) {
            m_immutable = true;
        } else if (::geteuid() != 0 && ::chmod(path.c_str(), 0555) == 0) {
            m_chmodded = true;
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_immutable) setImmutable(false);
        if (m_chmodded) ::chmod(m_path.c_str(), 0755);
    }
    bool isSet() const { return m_immutable || m_chmodded; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    std::string m_path;
    bool m_immutable = false;
    bool m_chmodded = false;
};

// Puts a socket where a file is: it exists, yet opening it fails for everyone (root included).
void ReplaceWithSocket(const std::string& path, int& listener)
{
    ::unlink(path.c_str());
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
}

// The sample game's description with `change` applied, published again under the same game.
bool RepublishSample(OrvaneEmulator::StoreEmulator& emulator, const std::function<void(Poco::JSON::Object&)>& change)
{
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr description =
        parser.parse(ReadFile(SampleFolder() + "/description.json")).extract<Poco::JSON::Object::Ptr>();
    change(*description);
    std::ostringstream text;
    description->stringify(text);
    OrvaneEmulator::Publisher::PublishedProduct published;
    std::string error;
    const bool done = emulator.publishProductJson(text.str(), SampleFolder(), published, error);
    EXPECT_TRUE(done) << error;
    return done;
}

// Adds a generated file to the sample game's compressed assets depot.
void AddGeneratedFile(Poco::JSON::Object& description, const std::string& path, int64_t size, int64_t seed)
{
    Poco::JSON::Array::Ptr depots = description.getArray("depots");
    for (size_t i = 0; i < depots->size(); ++i) {
        Poco::JSON::Object::Ptr depot = depots->getObject(i);
        if (depot->getValue<std::string>("name") != "assets") continue;
        Poco::JSON::Object::Ptr file(new Poco::JSON::Object);
        file->set("path", path);
        file->set("size", size);
        file->set("seed", seed);
        depot->getArray("generated")->add(file);
    }
}

class InstallResultsEmulatorTest : public EngineInstallFixture {
protected:
    void TearDown() override
    {
        FileDataSync::setObserver(nullptr);
        ::unsetenv("ORVANE_LINK_DEADLINE_SECONDS");
        EngineInstallFixture::TearDown();
    }

    // Waits until the emulator answered a request for file content.
    void waitForFirstPart()
    {
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [](const std::vector<OrvaneEmulator::LoggedRequest>& log) {
                for (const auto& e : log)
                    if (e.path.rfind("/cdn/depots/", 0) == 0 && e.status != 0) return true;
                return false;
            },
            std::chrono::seconds(120)));
    }

    LogCapture m_log;
    ProblemReportsFinished m_reports;
};

}  // namespace

TEST_F(InstallResultsEmulatorTest, PathLongerThanARecordIsRefusedWhenTheManifestIsRead)
{
    const std::string longPath = "data/" + std::string(300, 'p') + ".bin";
    ASSERT_TRUE(RepublishSample(m_emulator, [&](Poco::JSON::Object& d) { AddGeneratedFile(d, longPath, 1000, 7); }));
    EXPECT_EQ(install(), IR_ServerProblem);
    EXPECT_EQ(m_log.countContaining("lists a path longer than a file record holds (" +
                                    std::to_string(longPath.size()) + " bytes): " + longPath),
              1u);
    EXPECT_TRUE(fileRequests().empty()) << "nothing is downloaded for a manifest that cannot be recorded";
    EXPECT_NE(indexedState(kSampleGame), PS_Installed);
}

TEST_F(InstallResultsEmulatorTest, ReadOnlyStorageEndsWithTheDiskAccessResultNotUpToDate)
{
    // The lock file exists (an earlier run made it); the folder then refuses every new file, so
    // neither the product database nor the index can be written.
    const std::string storage = StorageDBSerializer::getStoragePath();
    WriteFile(ProductLock::lockPath(kSampleGame), "");
    ReadOnlyFolder readOnly(storage);
    if (!readOnly.isSet()) GTEST_SKIP() << "this file system cannot make " << storage << " read-only";

    EXPECT_EQ(install(), IR_DiskAccessProblem);
    EXPECT_GE(m_log.countStartingWith("Failed to serialize product " + std::string(kSampleGame) + " to DB: "), 1u);
    EXPECT_EQ(m_log.countContaining("install complete"), 0u);
    EXPECT_NE(indexedState(kSampleGame), PS_Installed);
}

TEST_F(InstallResultsEmulatorTest, AuthorizationLostDuringAnUpdateEndsNotAuthorizedWithTheGameStillInstalled)
{
    ASSERT_EQ(install(), IR_UpToDate);
    ASSERT_EQ(indexedState(kSampleGame), PS_Installed);
    // A new version with a large file to fetch, slowly, so the sign-in is lost in the middle.
    ASSERT_TRUE(
        RepublishSample(m_emulator, [](Poco::JSON::Object& d) { AddGeneratedFile(d, "data/new.pak", 16777216, 3); }));
    FaultRule slow = Rule(FaultKind::Delay, kFileObjects, 0);
    slow.delayMs = 1000;
    m_emulator.faults().add(slow);
    m_emulator.requestLog().clear();
    const int result = install(std::chrono::seconds(300), [&] {
        waitForFirstPart();
        HttpManager::Instance()->onAuthLost();
    });
    EXPECT_EQ(result, IR_NotAuthorized);
    // The earlier version is still there and playable: the index says installed, not aborted or
    // in progress.
    EXPECT_EQ(indexedState(kSampleGame), PS_Installed);
    EXPECT_EQ(ReadFile(gameFolder() + "/data/world.pak").size(), 13631488u);
}

TEST_F(InstallResultsEmulatorTest, StoreThatNeverAnswersALinkRequestEndsWithAConnectionProblemByTheDeadline)
{
    ::setenv("ORVANE_LINK_DEADLINE_SECONDS", "2", 1);
    FaultRule silent = Rule(FaultKind::Delay, kSecureLinks, 0);
    silent.delayMs = 600000;
    m_emulator.faults().add(silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(install(std::chrono::seconds(120)), IR_ConnectionProblem);
    // Two seconds of deadline, with generous room for a loaded machine; before, a day.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_GE(m_log.countStartingWith("No answer for the link to binary file"), 1u);
    EXPECT_NE(indexedState(kSampleGame), PS_Installed);
}

// Every file recorded as verified was flushed to the disk before its record was stored, and the
// game's folders before the records of the files moved into them.
TEST_F(InstallResultsEmulatorTest, EveryInstalledFileWasFlushedAndItsFoldersToo)
{
    std::mutex mutex;
    std::set<std::string> data, folders;
    FileDataSync::setObserver([&](FileDataSync::Kind kind, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        (kind == FileDataSync::Kind::FileData ? data : folders).insert(path);
    });
    ASSERT_EQ(install(), IR_UpToDate);
    FileDataSync::setObserver(nullptr);

    const FolderContents installed = ReadFolder(gameFolder());
    ASSERT_FALSE(installed.files.empty());
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& file : installed.files) {
        SCOPED_TRACE(file.first);
        EXPECT_EQ(data.count(downloadsFolder(kSampleGame) + "/" + file.first), 1u);
        const std::string folder = Poco::Path(gameFolder() + "/" + file.first).parent().toString();
        EXPECT_EQ(folders.count(folder.substr(0, folder.size() - 1)), 1u) << folder;
    }
    EXPECT_EQ(folders.count(gameFolder()), 1u);
}

namespace {

// Whether `signal` was sent to the process and is not yet taken (its pending sets in /proc).
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        if (mask & (1ULL << (signal - 1))) return true;
    }
    return false;
}

}  // namespace

// orvane-cli against the same emulator, as a user runs it.
class InstallResultsCliTest : public InstallEmulatorFixture {
protected:
    void SetUp() override
    {
        InstallEmulatorFixture::SetUp();
        if (HasFatalFailure()) return;
        signIn();
    }

    std::vector<std::string> installLine() const
    {
        return {"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn};
    }

    // Every part answered after `delayMs`: the first installation is still at work while another
    // process looks at the game.
    void slowParts(int delayMs = 300)
    {
        FaultRule slow = Rule(FaultKind::Delay, kFileObjects, 0);
        slow.delayMs = delayMs;
        m_slowRule = m_emulator.faults().add(slow);
    }

    void waitForFirstPart()
    {
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [](const std::vector<OrvaneEmulator::LoggedRequest>& log) {
                for (const auto& e : log)
                    if (e.path.rfind("/cdn/depots/", 0) == 0 && e.status != 0) return true;
                return false;
            },
            std::chrono::seconds(120)));
    }

    int m_slowRule = -1;
};

TEST_F(InstallResultsCliTest, SecondInstallOfTheSameGameEndsAtOnceNamingTheFirst)
{
    slowParts(5000);
    const std::unique_ptr<ChildProgram> first = startCli(installLine());
    waitForFirstPart();

    const auto start = std::chrono::steady_clock::now();
    const ProgramRun second = runCli(installLine());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(second.exitCode, 75) << second.out << second.err;
    EXPECT_NE(second.err.find("game " + std::string(kSampleGame) + " is busy: process " + std::to_string(first->pid())),
              std::string::npos)
        << second.err;

    // verify waits a moment, then says the game is busy instead of reading records being written.
    const ProgramRun verify = runCli({"verify", kSampleGame});
    EXPECT_EQ(verify.exitCode, 75) << verify.out << verify.err;
    EXPECT_NE(verify.err.find("is busy: process " + std::to_string(first->pid())), std::string::npos) << verify.err;

    m_emulator.faults().remove(m_slowRule);
    const ProgramRun done = first->wait(std::chrono::seconds(300));
    EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
    const ProgramRun intact = runCli({"verify", kSampleGame});
    EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
}

TEST_F(InstallResultsCliTest, SecondCtrlCEndsAtOnceAndTheNextRunCompletes)
{
    slowParts();
    std::map<std::string, std::string> env = cliEnvironment();
    // The second Ctrl-C ends the program at once, on purpose without joining its threads: under
    // ThreadSanitizer that exit must not count as a leak of a thread that happened to be over.
    if (const char* tsan = std::getenv("TSAN_OPTIONS")) env["TSAN_OPTIONS"] = std::string(tsan) + ":report_thread_leaks=0";
    // The first Ctrl-C stops the install in good order, which can be over before a second one is
    // sent: such a run only shows the first, and the scenario is played again (each run resumes
    // the last), a few times at most.
    bool secondLanded = false;
    for (int attempt = 0; attempt < 5 && !secondLanded; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        m_emulator.requestLog().clear();
        const std::unique_ptr<ChildProgram> child(new ChildProgram(ORVANE_CLI_PATH, installLine(), env));
        waitForFirstPart();
        child->signal(SIGINT);
        // Two signals sent before the first is taken would merge into one.
        EXPECT_TRUE(PollUntil([&] { return !SignalPending(child->pid(), SIGINT); }, [] {}, std::chrono::seconds(10)));
        child->signal(SIGINT);
        const ProgramRun run = child->wait(std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
        secondLanded = run.err.find("interrupted again") != std::string::npos;
        if (!secondLanded) {
            EXPECT_NE(run.err.find("aborted; run the command again to resume"), std::string::npos) << run.err;
        }
    }
    EXPECT_TRUE(secondLanded) << "every first Ctrl-C had finished its work before the second was sent";

    m_emulator.faults().remove(m_slowRule);
    const ProgramRun again = runCli(installLine());
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
    EXPECT_EQ(runCli({"verify", kSampleGame}).exitCode, 0);
}

TEST_F(InstallResultsCliTest, VerifySaysWhatItCouldNotCheck)
{
    ASSERT_EQ(runCli(installLine()).exitCode, 0);

    // A file that cannot be opened is named with the reason, not reported as changed.
    const std::string victim = gameFolder() + "/data/strings.txt";
    int listener = -1;
    ReplaceWithSocket(victim, listener);
    const ProgramRun unreadable = runCli({"verify", kSampleGame});
    ::close(listener);
    EXPECT_EQ(unreadable.exitCode, 74) << unreadable.out << unreadable.err;
    EXPECT_NE(unreadable.out.find(victim + ": unreadable (No such device or address)"), std::string::npos)
        << unreadable.out;
    EXPECT_EQ(unreadable.out.find("changed"), std::string::npos) << unreadable.out;

    // Records that list no file say so and fail: never "0 of 0 files intact".
    {
        // This process's own reading of the stores, at the folders orvane-cli uses.
        UserPreferences preferences;
        ClientUserPreferences::Set(&preferences);
        StorageDBSerializer::Start();
        ProductInfo emptied(kSampleGame);
        EXPECT_TRUE(StorageDBSerializer::SerializeProduct(emptied));
        StorageDBSerializer::Shutdown();
        ClientUserPreferences::Set(nullptr);
    }
    const ProgramRun empty = runCli({"verify", kSampleGame});
    EXPECT_EQ(empty.exitCode, 65) << empty.out << empty.err;
    EXPECT_NE(empty.err.find("list no installed file"), std::string::npos) << empty.err;
    EXPECT_EQ(empty.out.find("0 of 0"), std::string::npos) << empty.out;
}
