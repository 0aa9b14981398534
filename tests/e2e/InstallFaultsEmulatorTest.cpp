// Installing the sample game with the engine in this process while the store emulator misbehaves:
// each fault ends with its install result and leaves the disk as a later run needs it. The engine
// is the same one orvane-cli drives; running it here lets a test replace the free-space source.
#include "e2e/EngineInstallSupport.h"

#include <Poco/Process.h>

#include <atomic>
#include <functional>
#include <mutex>

#include <Poco/Delegate.h>

#include "client/ClientCore.h"
#include "common/CommonConstants.h"
#include "common/UserPreferences.h"
#include "subsystems/FreeSpaceSource.h"
#include "subsystems/HttpManager.h"
#include "subsystems/ProductFilesDownloader.h"
#include "support/QuietClientListener.h"
#include "support/FixedFreeSpace.h"

using namespace OrvaneClient;
using namespace OrvaneTest;
using OrvaneEmulator::FaultKind;
using OrvaneEmulator::FaultRule;

namespace {

class InstallFaultsEmulatorTest : public EngineInstallFixture {};


}  // namespace

TEST_F(InstallFaultsEmulatorTest, EachFaultEndsWithItsResultAndAResumableDisk)
{
    struct Case {
        const char* name;
        std::vector<FaultRule> faults;
        int result;
        bool filesInPlace;  // the game as published, downloads folder gone
    };
    FaultRule shortBody = Rule(FaultKind::ShortBody, kFileObjects, 1);
    shortBody.bytesMissing = 1000;
    const Case cases[] = {
        {"403 on the secure link", {Rule(FaultKind::Status, kSecureLinks, 0, 403)}, IR_NotAuthorized, false},
        {"a short part body, once", {shortBody}, IR_UpToDate, true},
        {"a corrupted byte, once", {Rule(FaultKind::CorruptByte, kFileObjects, 1)}, IR_UpToDate, true},
        {"every file always corrupted", {Rule(FaultKind::CorruptByte, kFileObjects, 0)}, IR_ServerProblem, false},
        {"404 on every part", {Rule(FaultKind::Status, kFileObjects, 0, 404)}, IR_ConnectionProblem, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetInstallation();
        for (const FaultRule& rule : c.faults) m_emulator.faults().add(rule);
        EXPECT_EQ(install(), c.result);
        m_emulator.faults().clear();
        if (c.filesInPlace) {
            ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
            EXPECT_FALSE(Poco::File(downloadsFolder(kSampleGame)).exists());
            EXPECT_EQ(indexedState(kSampleGame), PS_Installed);
        } else {
            // Nothing half-written reached the game folder, and the game does not look installed.
            EXPECT_TRUE(ReadFolder(gameFolder()).files.empty());
            EXPECT_NE(indexedState(kSampleGame), PS_Installed);
        }
    }
    // The corrupted file was fetched again until it matched: one corrupt answer, then a good one.
    forgetInstallation();
    m_emulator.faults().add(Rule(FaultKind::CorruptByte, "/cdn/depots/*", 1));
    ASSERT_EQ(install(), IR_UpToDate);
    const auto requests = fileRequests();
    size_t corrupted = 0;
    for (const auto& r : requests) corrupted += r.faults.empty() ? 0 : 1;
    EXPECT_EQ(corrupted, 1u);
}

TEST_F(InstallFaultsEmulatorTest, NotEnoughFreeSpaceAllocatesNothing)
{
    FreeSpaceSource::setCurrent(std::make_shared<FixedFreeSpace>(4 * 1024 * 1024));
    EXPECT_EQ(install(), IR_OutOfDiskSpace);
    EXPECT_EQ(downloadedBytesOnDisk(), 0u);
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_TRUE(ReadFolder(gameFolder()).files.empty());
    // With room again the same installation completes.
    FreeSpaceSource::setCurrent(nullptr);
    EXPECT_EQ(install(), IR_UpToDate);
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
}

TEST_F(InstallFaultsEmulatorTest, StoreUnreachableForTenSecondsThenBack)
{
    // Slow parts keep the download going while the store is away.
    FaultRule slow = Rule(FaultKind::Delay, kFileObjects, 0);
    slow.delayMs = 300;
    m_emulator.faults().add(slow);
    const int result = install(std::chrono::seconds(600), [&] {
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [](const std::vector<OrvaneEmulator::LoggedRequest>& log) {
                for (const auto& e : log)
                    if (e.path.rfind("/cdn/depots/", 0) == 0 && e.status != 0) return true;
                return false;
            },
            std::chrono::seconds(120)));
        // Refused connections for ten seconds; the store keeps its state, as a real one does.
        m_emulator.stop();
        pump([] { return false; }, std::chrono::seconds(10));
        std::string error;
        ASSERT_TRUE(m_emulator.restart(error)) << error;
    });
    EXPECT_EQ(result, IR_UpToDate);
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
}

TEST_F(InstallFaultsEmulatorTest, StoreGoneForGoodEndsWithConnectionProblemThenAResumeCompletes)
{
    // Short pauses between retries: the hundred failures of a part come within seconds.
    const ProductFilesDownloader::RetryPause usual = ProductFilesDownloader::defaultRetryPause();
    ProductFilesDownloader::RetryPause quick;
    quick.first = std::chrono::milliseconds(5);
    quick.longest = std::chrono::milliseconds(20);
    ProductFilesDownloader::setDefaultRetryPause(quick);
    struct Restore {
        ProductFilesDownloader::RetryPause pause;
        ~Restore() { ProductFilesDownloader::setDefaultRetryPause(pause); }
    } restore{usual};

    FaultRule slow = Rule(FaultKind::Delay, kFileObjects, 0);
    slow.delayMs = 200;
    m_emulator.faults().add(slow);
    const int result = install(std::chrono::seconds(300), [&] {
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [](const std::vector<OrvaneEmulator::LoggedRequest>& log) {
                size_t parts = 0;
                for (const auto& e : log) parts += e.path.rfind("/cdn/depots/", 0) == 0 && e.status == 206;
                return parts >= 4;
            },
            std::chrono::seconds(120)));
        m_emulator.stop();
    });
    EXPECT_EQ(result, IR_ConnectionProblem);
    EXPECT_TRUE(ReadFolder(gameFolder()).files.empty());
    EXPECT_NE(indexedState(kSampleGame), PS_Installed);

    // The store is back: the next run completes and fetches only what was not written before.
    std::string error;
    ASSERT_TRUE(m_emulator.restart(error)) << error;
    m_emulator.faults().clear();
    m_emulator.requestLog().clear();
    ASSERT_EQ(install(), IR_UpToDate);
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
    EXPECT_FALSE(Poco::File(downloadsFolder(kSampleGame)).exists());
    const size_t resumed = fileRequests().size();
    forgetInstallation();
    ASSERT_EQ(install(), IR_UpToDate);
    EXPECT_LT(resumed, fileRequests().size()) << "the parts written before the store went away were kept";
}

TEST_F(InstallFaultsEmulatorTest, GameFileHeldOpenPostponesTheUpdateUntilItIsClosed)
{
    ASSERT_EQ(install(), IR_UpToDate);
    // A new version changes a file a running program holds open.
    TempDir sources;
    const std::string copy = sources.path() + "/sample";
    ASSERT_EQ(Poco::Process::launch("/bin/cp", {"-a", SampleFolder(), copy}).wait(), 0);
    WriteFile(copy + "/common/data/settings.ini", "[video]\nfullscreen=1\n");
    std::string error;
    OrvaneEmulator::Publisher::PublishedProduct republished;
    ASSERT_TRUE(m_emulator.publishProduct(copy + "/description.json", republished, error)) << error;

    // The running program holds the very file the update replaces.
    const std::string held = gameFolder() + "/data/settings.ini";
    const std::string before = ReadFile(gameFolder() + "/data/settings.ini");
    Poco::ProcessHandle holder =
        Poco::Process::launch("/bin/sh", {"-c", "exec 3<\"$0\"; exec sleep 60", held});
    // The holder has the file open once /proc shows it.
    ASSERT_TRUE(PollUntil(
        [&] {
            const std::string fds = "/proc/" + std::to_string(holder.id()) + "/fd/3";
            char target[4096];
            const ssize_t n = ::readlink(fds.c_str(), target, sizeof(target));
            return n > 0 && std::string(target, static_cast<size_t>(n)) == held;
        },
        [] {}, std::chrono::milliseconds(10000)));

    EXPECT_EQ(install(), IR_PostponedGameRunning);
    EXPECT_EQ(ReadFile(gameFolder() + "/data/settings.ini"), before);

    Poco::Process::kill(holder);
    holder.wait();
    m_emulator.requestLog().clear();
    EXPECT_EQ(install(), IR_UpToDate);
    EXPECT_EQ(ReadFile(gameFolder() + "/data/settings.ini"), "[video]\nfullscreen=1\n");
    // The verified download was kept: the rerun fetched no file content.
    EXPECT_TRUE(fileRequests().empty());
}

class ExpiringLinksEmulatorTest : public InstallFaultsEmulatorTest {
protected:
    std::string storeFile() override
    {
        std::string settings = ReadFile(SampleFolder() + "/store.json");
        const std::string from = "\"secureLinkLifetime\": 86400";
        settings.replace(settings.find(from), from.size(), "\"secureLinkLifetime\": 2");
        const std::string path = m_settingsDir.path() + "/store.json";
        WriteFile(path, settings);
        return path;
    }
    TempDir m_settingsDir;
};

TEST_F(ExpiringLinksEmulatorTest, LinksExpiringEveryTwoSecondsAreRenewed)
{
    FaultRule slow = Rule(FaultKind::Delay, kFileObjects, 0);
    slow.delayMs = 400;
    m_emulator.faults().add(slow);
    EXPECT_EQ(install(std::chrono::seconds(600)), IR_UpToDate);
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
    size_t links = 0;
    for (const auto& e : m_emulator.requestLog().entries()) links += FaultRule::GlobMatches(kSecureLinks, e.path);
    EXPECT_GT(links, 3u);
}
