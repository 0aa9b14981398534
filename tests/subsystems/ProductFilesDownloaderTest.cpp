// The product files downloader and real files. Against the store emulator on 127.0.0.1 where the
// store's own answers are what is tested: the sample game fetched and verified, links that are
// refused or expire, damaged and missing answers, a file that never matches its hash, a store away
// for a while. On a store held in memory behind a fake transport (no emulator, no sign-in): the
// same faults as scripted answers, a download resumed from the parts an earlier run recorded,
// records that no longer match, and a disk without room. Each test drives the four steps as the
// synchronizer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "client/DepotDefinition.h"
#include "client/ProductIdentification.h"
#include "client/ProductInfo.h"
#include "common/Status.h"
#include "common/Utilities.h"
#include "e2e/EngineSignIn.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "serialization/JsonSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "store-emulator/StoreLayout.h"
#include "store-emulator/ZipWriter.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/HttpManager.h"
#include "subsystems/ProductFilesDownloader.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"
#include "subsystems/PartTransport.h"
#include "subsystems/SyncHTTPRequest.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/ProblemReportsFinished.h"
#include "support/TempDir.h"
#include "support/FixedFreeSpace.h"

using namespace OrvaneClient;
using namespace OrvaneEmulator;
using namespace OrvaneTest;
using namespace std::chrono_literals;

namespace {

// These three must belong together: SetUp() registers the account under this id, and signIn()
// sends the name and password. Changing one of them alone in either place would make the sign-in
// fail before any test body runs.
const char* const kUserId = "48628349957132247";
const char* const kUsername = "player";
const char* const kPassword = "sample-player";
// A 64-bit value, so that offsets and sizes multiplied from it in the tests are computed in 64
// bits and need no casts.
const uint64_t MiB = 1048576;

std::string SampleFolder() { return std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game"; }

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new EngineTestEnvironment);

// Stands in for the install task: keeps what the downloader asked to store and the phases.
class RecordingCallback : public ProductFilesSynchronizerCallbackInterface {
public:
    // The product's own description and the records of installed files are ignored. The tests here
    // look at the records of files being downloaded, the progress and the status codes.
    void serializeProductInfo() override {}
    void serializeProductInfoToIndex() override {}
    void serializeFileState(InstalledFileInfo::Ptr) override {}
    void serializeFilesStates(const InstalledFileList&) override {}
    // Paths go into a set, so a file stored many times while its state changes still counts once.
    // A test that expects count() to be 1 learns that the file was stored, not how often or in
    // which state.
    void serializeFileState(DownloadingFileInfo::Ptr file) override { stored.insert(file->getFileInfo().getPath()); }
    void serializeFilesStates(const DownloadingFileList& files) override
    {
        for (const auto& file : files) stored.insert(file->getFileInfo().getPath());
    }
    void postNotification_Progress() override { ++progress; }
    void postNotification_StatusCode(EInstallStatusCode code) override { codes.push_back(code); }

    std::set<std::string> stored;
    size_t progress = 0;
    std::vector<EInstallStatusCode> codes;
};

// Every regular file below `root`, by relative path.
void CollectFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>& files)
{
    // The relative path is kept with forward slashes and turned into a native one here. The map's
    // keys therefore have the form the manifests use, such as "data/world.pak", whatever the
    // platform's separator is.
    Poco::Path folder(root);
    if (!relative.empty()) folder.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    for (Poco::DirectoryIterator it(folder.makeDirectory()), end; it != end; ++it) {
        const std::string child = relative.empty() ? it.name() : relative + "/" + it.name();
        // Links are passed over before the directory check, because that check would follow them.
        // A link to a folder would then be walked as if it were part of the tree, and a link to a
        // parent would never end.
        if (it->isLink()) continue;
        if (it->isDirectory()) {
            CollectFiles(root, child, files);
        } else {
            // Assignment replaces an earlier entry, so when several roots are collected into one
            // map, the root collected last wins for a path they share.
            files[child] = ReadFile(it->path());
        }
    }
}

// Runs the downloader against a real emulator over the process-wide HttpManager. Each test
// publishes a game, builds m_product from the published manifests and drives downloader() and
// run(). What went over the wire is read from the emulator's request log, counted from a mark
// taken with lastSequence().
class ProductFilesDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The network stack is shared by the whole process, so one left running by an earlier test
        // is ended first. It is started again only once the settings below are in place.
        HttpManager::Shutdown();
        std::string error;
        ASSERT_TRUE(m_emulator.start(EmulatorOptionsFor(m_data.path(), SharedCertificates().base), error)) << error;
        ASSERT_TRUE(m_emulator.accounts().addAccount({kUserId, kUsername, kPassword, "", {"*"}, {}}));
        // Each setting lives as an EnvScope owned by the fixture. They are held until the fixture
        // is destroyed, which is after TearDown(), so the environment stays in force until the
        // network stack has been shut down.
        for (const auto& setting : m_emulator.clientSettings()) {
            m_settings.emplace_back(new EnvScope(setting.first, setting.second));
        }
        // A fresh network stack reading the settings that point at this emulator.
        HttpManager::Start();
        // Pumps the network stack every 20 ms on its own thread. The tests block inside the
        // downloader and could not do it themselves, and signIn() below already runs with the pump
        // going.
        m_poller.reset(new PollingThread([] { HttpManager::ProcessDataThread(); }, 20ms));
        signIn();
    }

    void TearDown() override
    {
        // The order matters. The downloader goes first, as it uses the network stack and refers to
        // the callback and the product. The polling thread has to end before Shutdown(), since it
        // keeps calling into HttpManager.
        m_downloader.reset();
        m_emulator.stop();
        m_poller.reset();
        HttpManager::Shutdown();
    }

    void signIn() { SignInEngineAtEmulator(m_emulator, kUsername, kPassword); }

    // Publishes `description` (JSON) and gives the product every file of its depots, as the
    // depot selector would.
    void publish(const std::string& description, const std::string& sourceRoot)
    {
        Publisher::PublishedProduct published;
        std::string error;
        ASSERT_TRUE(m_emulator.publishProductJson(description, sourceRoot, published, error)) << error;
        makeProduct(published, {});
    }

    // The files of every published depot but those at the `skipped` positions.
    void makeProduct(const Publisher::PublishedProduct& published, const std::set<size_t>& skipped)
    {
        // Builds a new product on each call, so nothing of a previous one, such as its downloading
        // records, carries over. Game files and downloads get separate folders under the same
        // temporary library.
        m_product = new ProductInfo(published.gameId);
        m_product->setLocalPath(m_library.path() + "/game");
        m_product->setDownloadsPath(m_library.path() + "/downloads");
        m_product->setRemoteIdentification(
            new ProductIdentification(published.gameId, published.timestamp, tRevisionList{published.gameId}, "en"));
        // The manifests are read straight from the emulator's data folder instead of over HTTP.
        // That leaves no manifest requests in the log and keeps these tests independent of the
        // code that fetches manifests.
        const StoreLayout layout(m_data.path());
        for (size_t i = 0; i < published.depotManifests.size(); ++i) {
            if (skipped.count(i)) continue;
            const std::string& manifest = published.depotManifests[i];
            Poco::JSON::Object::Ptr document;
            DepotDefinition::Ptr depot(new DepotDefinition(manifest));
            ASSERT_TRUE(JsonSerializer().readFromBuffer(document, ReadFile(layout.productManifestFile(published.gameId, manifest))));
            ASSERT_TRUE(depot->deserializeFromVersion(document, ISerializable::FetchVersion(document))) << manifest;
            // The files of all chosen depots end up in one list keyed by path. Two depots that
            // hold the same path, such as two languages, would clash here, which is why the caller
            // can skip positions.
            for (const auto& file : depot->files) m_product->getFiles().addRemoteFileInfo(file);
        }
    }

    ProductFilesDownloader& downloader(FreeSpaceSource::Ptr freeSpace = nullptr)
    {
        // A new signal for each downloader. A signal set by an earlier failing case would
        // otherwise stop the next download before it began, and the checks of isSet() would see
        // the old failure.
        m_abort = new AbortSignal;
        // Short pauses keep the retry tests quick; their growth is the same.
        ProductFilesDownloader::RetryPause pause;
        pause.first = 20ms;
        pause.longest = 200ms;
        // The default pause is shared by the whole process. It is changed just for the
        // construction below and put back afterwards, so downloaders made elsewhere keep the usual
        // pauses.
        const ProductFilesDownloader::RetryPause saved = ProductFilesDownloader::defaultRetryPause();
        ProductFilesDownloader::setDefaultRetryPause(pause);
        // The new downloader is built before reset() destroys the old one. A test that makes
        // several must therefore reset m_downloader itself between them, or two would be alive at
        // once on the same product.
        m_downloader.reset(new ProductFilesDownloader(m_product, m_callback, m_abort, std::move(freeSpace)));
        ProductFilesDownloader::setDefaultRetryPause(saved);
        return *m_downloader;
    }

    // The four steps as the synchronizer runs them; empty when all succeeded.
    OptionalInstallResult run(ProductFilesDownloader& downloader)
    {
        downloader.scanDownloadedFiles();
        downloader.chooseFilesNeededForUpdate();
        // The steps build on each other: the scan settles what the records are worth, the choice
        // needs that, and room is allocated for what was chosen. The first step to fail ends the
        // run with the result the downloader holds.
        if (!downloader.allocateDiskSpace()) return downloader.getInstallResult();
        if (!downloader.downloadNeededFiles()) return downloader.getInstallResult();
        return std::nullopt;
    }

    // Reads from the downloads folder, not from the game's folder: the four steps leave the files
    // there, and moving them into the library is not part of these tests.
    std::string downloaded(const std::string& path) const { return ReadFile(m_product->getDownloadsPath() + "/" + path); }

    // File requests (to the CDN's depot objects) and link requests since `mark`.
    std::vector<LoggedRequest> requestsSince(uint64_t mark, const std::string& prefix) const
    {
        // Keeps entries with a sequence above the mark, so a mark of 12 starts at entry 13, and
        // whose path begins with the prefix. The cast lets this const helper reach requestLog() on
        // the emulator.
        std::vector<LoggedRequest> found;
        for (const auto& entry : const_cast<StoreEmulator&>(m_emulator).requestLog().entries()) {
            if (entry.sequence > mark && entry.path.compare(0, prefix.size(), prefix) == 0) found.push_back(entry);
        }
        return found;
    }
    // Requests for the stored object of the file at `path`, since `mark`.
    std::vector<LoggedRequest> fileRequests(uint64_t mark, const std::string& path) const
    {
        const RemoteFileDefinition::Ptr definition = m_product->getFiles().findRemoteFileInfo(path);
        if (!definition) return {};
        // Takes the last segment of the stored url with its slash, so "depots/main/ab12" gives
        // "/ab12". With the slash, an object whose name merely ends in the same letters does not
        // match.
        const std::string key = "/" + definition->url.substr(definition->url.rfind('/') + 1);
        std::vector<LoggedRequest> found;
        for (const auto& request : requestsSince(mark, "/cdn/depots/")) {
            // An ends-with test. The length is checked first because the subtraction is unsigned:
            // for a path shorter than the key it would wrap to a huge position, and compare()
            // would throw.
            if (request.path.size() >= key.size() && request.path.compare(request.path.size() - key.size(), key.size(), key) == 0) {
                found.push_back(request);
            }
        }
        return found;
    }
    // The folder and records of an earlier case gone.
    void resetDownloads()
    {
        // The folder is checked first since remove() throws when there is nothing to remove. The
        // records have to go with it: a record left behind would make the next scan treat the case
        // as a resumed download. The list of remote files stays, so the same product can be
        // downloaded again.
        if (Poco::File(m_product->getDownloadsPath()).exists()) Poco::File(m_product->getDownloadsPath()).remove(true);
        m_product->getFiles().downloading().clear();
    }
    // The stored object of the file at `path`, as a route of the CDN.
    std::string objectRoute(const std::string& path) const
    {
        // The star stands for the depot's folder, leaving the object's name to select the file.
        // The product must have been published before this is called, because the object's name
        // comes from its manifest.
        const RemoteFileDefinition::Ptr definition = m_product->getFiles().findRemoteFileInfo(path);
        return definition ? "/cdn/depots/*/" + definition->url.substr(definition->url.rfind('/') + 1) : std::string();
    }
    uint64_t lastSequence()
    {
        // Taken just before the step under test, this gives the mark for requestsSince() and
        // fileRequests(). Sign-in and publishing come earlier and so stay out of the counts.
        const auto entries = m_emulator.requestLog().entries();
        return entries.empty() ? 0 : entries.back().sequence;
    }

    // Members are destroyed in reverse order, so the temporary folders declared first outlive the
    // emulator that serves from m_data and the downloader that writes below m_library.
    TempDir m_data;
    TempDir m_library;
    TempDir m_source;
    StoreEmulator m_emulator;
    std::vector<std::unique_ptr<EnvScope>> m_settings;
    std::unique_ptr<PollingThread> m_poller;
    ProductInfo::Ptr m_product;
    RecordingCallback m_callback;
    AbortSignal::Ptr m_abort;
    std::unique_ptr<ProductFilesDownloader> m_downloader;
};

// A game of one generated plain file and one small one, for the fault cases.
std::string SmallGame(uint64_t bigSize)
{
    // The contents follow from size and seed alone, so a test gets the expected bytes from
    // Publisher::GeneratedContent(bigSize, 11) and GeneratedContent(700, 12). The seeds and the
    // 700 here must stay in step with those calls.
    return R"({"gameId": "1700000101", "installDirectory": "Small Game",
               "gameIDs": [{"gameID": "1700000101", "standalone": true, "name": {"en": "Small"}}],
               "depots": [{"name": "main", "gameIDs": ["1700000101"],
                           "generated": [{"path": "data/big.bin", "size": )" +
           std::to_string(bigSize) + R"(, "seed": 11},
                                         {"path": "data/small.txt", "size": 700, "seed": 12}]}]})";
}

}  // namespace

TEST(ProductFilesDownloaderClassTest, StatusesAreClassifiedAsCompleteRetriedOrFinal)
{
    struct Case {
        int32_t status;
        int32_t errorClass;
    };
    // Class 0 accepts the answer, 1 has the part fetched again, and 3 ends the download. Being in
    // the 200s is not enough: 203 is retried. A 404 or a 503 is final, while 0, which stands for
    // no status at all, is retried.
    const std::vector<Case> cases = {
        {200, 0}, {201, 0}, {202, 0}, {204, 0}, {205, 0}, {206, 0},
        {203, 1}, {300, 1}, {305, 1}, {307, 1}, {400, 1}, {401, 1}, {403, 1}, {405, 1}, {416, 1}, {417, 1},
        {100, 3}, {101, 3}, {404, 3}, {500, 3}, {503, 3}, {505, 3},
        {306, 1}, {418, 1}, {429, 1}, {506, 1}, {0, 1},
    };
    LogCapture log;
    ProblemReportsFinished reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(c.errorClass, classifyHttpResponse(c.status));
    }
    // Only statuses outside the table are worth a warning.
    EXPECT_EQ(1u, log.count("Unhandled error code 429"));
    // 403 falls in the same class as 429 but is a status the table knows, so it is classified
    // without a warning. The pair of counts tells a known retry from the fallback.
    EXPECT_EQ(0u, log.count("Unhandled error code 403"));
}

TEST_F(ProductFilesDownloaderTest, TheSampleGameArrivesVerifiedWithTwoPartsAtMostInFlight)
{
    Publisher::PublishedProduct published;
    std::string error;
    ASSERT_TRUE(m_emulator.publishProduct(SampleFolder() + "/description.json", published, error)) << error;
    // Expected contents of the base game in English and of the add-on, by path.
    std::map<std::string, std::string> expected;
    // The expected files come from the sample's source folders, collected independently of the
    // published manifests. The add-on is collected into the same map because its files join the
    // same product.
    CollectFiles(SampleFolder() + "/common", "", expected);
    CollectFiles(SampleFolder() + "/lang-en", "", expected);
    CollectFiles(SampleFolder() + "/addon", "", expected);
    // This file is not in the source folders: the publisher generates it from size and seed.
    // 13631488 bytes are exactly 13 MiB.
    expected["data/world.pak"] = Publisher::GeneratedContent(13631488, 1700000001);
    // Depots: common, assets, english, german, add-on. The German one shares paths with the
    // English one; the selector takes one of them.
    makeProduct(published, {3});
    // Catches a wrong skipped position early. If a depot were left out or the German one let in
    // with paths of its own, the counts would differ before anything is downloaded.
    ASSERT_EQ(expected.size(), m_product->getFiles().remote().size());
    const uint64_t mark = lastSequence();

    LogCapture log;
    ProblemReportsFinished reports;
    ProductFilesDownloader& files = downloader();
    const OptionalInstallResult result = run(files);
    ASSERT_FALSE(result.has_value()) << *result;

    size_t empty = 0;
    for (const auto& file : expected) {
        SCOPED_TRACE(file.first);
        EXPECT_EQ(file.second, downloaded(file.first));
        const DownloadingFileInfo::Ptr record = m_product->getFiles().findDownloadingFileInfo(file.first);
        ASSERT_TRUE(record);
        EXPECT_EQ(DFS_DownloadedAndVerified, record->getState());
        EXPECT_EQ(Md5(file.second), record->getFileInfo().getHash());
        EXPECT_EQ(1u, m_callback.stored.count(file.first));
        // Empty files are counted to prove that the sample covers them. They have no bytes to
        // fetch, so no part passes through the hash stream and the line about hashing while
        // downloading must be missing for them.
        empty += file.second.empty() ? 1 : 0;
        // Fetched whole in this run: hashed on the way to disk, not read back.
        EXPECT_EQ(file.second.empty() ? 0u : 1u, log.count("File " + file.first + " hashed while downloading"));
    }
    EXPECT_GE(empty, 1u) << "the sample game should hold an empty file";
    EXPECT_EQ(ISC_CheckingDownloadedFiles, m_callback.codes.front());
    EXPECT_GT(m_callback.progress, 0u);

    // The 13 MiB file came in its three zip parts, each a byte range of its object.
    const auto world = fileRequests(mark, "data/world.pak");
    // Compressed files are cut into parts of 6 MiB of content, so 13 MiB give parts of 6, 6 and 1
    // MiB. Exactly three requests also mean that no part was fetched twice.
    EXPECT_EQ(3u, world.size());
    for (const auto& part : requestsSince(mark, "/cdn/depots/")) {
        EXPECT_EQ(206, part.status) << part.path;
        EXPECT_FALSE(part.header("Range").empty()) << part.path;
    }
    // A request is in flight from its start until its answer is taken, which comes before the
    // downloader can start another in that slot (the next part may go out before the answered one
    // is written): two may overlap, never three.
    int inFlight = 0;
    // Replays the log in order: a start line adds one and an answer line takes one away, so the
    // highest value reached is the most that overlapped. Start lines are known by their first 25
    // characters, answer lines by " bytes of " together with the ending " downloaded.". Changing
    // the wording of those log lines breaks this count.
    int most = 0;
    for (const auto& line : log.lines()) {
        if (line.text.compare(0, 25, "New download in progress:") == 0) most = std::max(most, ++inFlight);
        if (line.text.find(" bytes of ") != std::string::npos && line.text.size() > 12 &&
            line.text.compare(line.text.size() - 12, 12, " downloaded.") == 0) {
            --inFlight;
        }
    }
    // Equality checks both sides: a 3 would break the limit, and a 1 would mean that the two slots
    // were not used at the same time.
    EXPECT_EQ(2, most);
}

TEST_F(ProductFilesDownloaderTest, ACompressedPartThatLiesAboutItsSizesIsFetchedAgain)
{
    Publisher::PublishedProduct published;
    std::string error;
    ASSERT_TRUE(m_emulator.publishProduct(SampleFolder() + "/description.json", published, error)) << error;
    makeProduct(published, {3});
    // Byte 22 of a part is the first byte of its entry's inflated size: once, a part of the
    // 13 MiB file arrives declaring content the manifest does not give it.
    FaultRule lie;
    lie.kind = FaultKind::CorruptByte;
    lie.route = objectRoute("data/world.pak");
    // The rule strikes one answer and is then used up. The second fetch of the same part arrives
    // unharmed, so the download can succeed.
    lie.times = 1;
    lie.byteOffset = 22;
    m_emulator.faults().add(lie);
    const uint64_t mark = lastSequence();
    LogCapture log;
    ProblemReportsFinished reports;

    const OptionalInstallResult result = run(downloader());
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(Publisher::GeneratedContent(13631488, 1700000001), downloaded("data/world.pak"));
    // Whichever of its parts the store answered first.
    EXPECT_EQ(1u, log.countContaining(" failed: the entry declares "));
    size_t failures = 0;
    for (const auto& line : log.lines()) {
        if (line.text.find("File 'data/world.pak' part ") == 0 &&
            line.text.find(" download failed: 1; downloadErrorCount: 1") != std::string::npos) {
            ++failures;
        }
    }
    EXPECT_EQ(1u, failures);
    // Three parts plus the one fetched again. A fifth request would mean that the refusal also
    // cost parts that had arrived intact.
    EXPECT_EQ(4u, fileRequests(mark, "data/world.pak").size());
    m_emulator.faults().clear();
}

TEST_F(ProductFilesDownloaderTest, FaultsAreRetriedRenewedOrEndTheDownloadWithTheirResult)
{
    const uint64_t bigSize = 7 * MiB + 10;  // eight parts: long enough for a one-second link to expire
    publish(SmallGame(bigSize), m_source.path());
    const std::string big = Publisher::GeneratedContent(bigSize, 11);
    const std::string small = Publisher::GeneratedContent(700, 12);
    // One stored object for each of the two files, and one link serves all parts of an object. Two
    // link requests are therefore the least a download needs, and more than two show that a link
    // was renewed.
    const size_t objects = 2;

    // With times set to 0 a rule does not wear out and stays in force until it is removed.
    // Otherwise it strikes that many matching requests.
    auto rule = [](FaultKind kind, const std::string& route, int times) {
        FaultRule fault;
        fault.kind = kind;
        fault.route = route;
        fault.times = times;
        return fault;
    };
    auto status = [&](int code, const std::string& route, int times) {
        FaultRule fault = rule(FaultKind::Status, route, times);
        fault.status = code;
        return fault;
    };
    // Makes links run out in the middle of the download. The eight parts of the big file need at
    // least four rounds over two slots, and four rounds of 700 ms take 2.8 seconds, well beyond a
    // lifetime of one second.
    FaultRule slow = rule(FaultKind::Delay, "/cdn/depots/*", 0);
    slow.delayMs = 700;

    struct Case {
        const char* name;
        std::vector<FaultRule> faults;
        int64_t linkLifetime;  // 0: the store's default
        OptionalInstallResult result;
        const char* logged;      // a line fragment the fault must cause
        bool linksRenewed;       // more link requests than stored objects
    };
    // The number after "download failed:" tells the kind of failure: 1 is retried, 2 is a
    // connection that gave no answer, 3 is final. The corrupted file is the small one because it
    // is a single part, so each mismatch costs exactly one request.
    const std::vector<Case> cases = {
        {"a short part body is retried", {rule(FaultKind::ShortBody, "/cdn/depots/*", 1)}, 0, std::nullopt,
         "Only ", false},
        {"a dropped connection is retried after a pause", {rule(FaultKind::DropConnection, "/cdn/depots/*", 3)}, 0,
         std::nullopt, "download failed: 2;", false},
        {"a corrupted byte is fetched again after the hash mismatch",
         {rule(FaultKind::CorruptByte, objectRoute("data/small.txt"), 1)}, 0, std::nullopt, "Hashing error", false},
        {"a file that is always corrupted ends with a server problem",
         {rule(FaultKind::CorruptByte, objectRoute("data/small.txt"), 0)}, 0, IR_ServerProblem, "Hashing error", false},
        {"404 on a part ends with a connection problem", {status(404, "/cdn/depots/*", 1)}, 0, IR_ConnectionProblem,
         "download failed: 3;", false},
        {"403 on the link ends as not authorized", {status(403, "/games/*", 1)}, 0, IR_NotAuthorized, "forbidden",
         false},
        {"403 on a part drops its link so the next attempt gets a new one", {status(403, "/cdn/depots/*", 3)}, 0,
         std::nullopt, "ResponseCode 403", true},
        {"links that expire during the download are renewed", {slow}, 1, std::nullopt, "ResponseCode 403", true},
        {"a link answer without a link is asked again", {status(200, "/games/*", 2)}, 0, std::nullopt,
         "Parsing link for file", false},
    };
    const StoreSettings defaults = m_emulator.settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDownloads();
        m_emulator.faults().clear();
        StoreSettings settings = defaults;
        // Settings start from the saved defaults in each case, so a short link lifetime does not
        // leak into the next one.
        if (c.linkLifetime > 0) settings.secureLinkLifetime = c.linkLifetime;
        m_emulator.setSettings(settings);
        for (const FaultRule& fault : c.faults) m_emulator.faults().add(fault);
        const uint64_t mark = lastSequence();
        LogCapture log;
        ProblemReportsFinished reports;

        const OptionalInstallResult result = run(downloader());
        EXPECT_EQ(c.result, result) << (result ? std::to_string(*result) : std::string("none"));
        EXPECT_GE(log.countContaining(c.logged), 1u) << c.logged;
        // A result and the abort signal go together: a failure that ends the download sets the
        // signal, and a retried fault that is overcome must leave it unset.
        EXPECT_EQ(result.has_value(), m_abort->isSet());
        const size_t links = requestsSince(mark, "/games/").size();
        // Checked in one direction only. A fault in a case without this flag may also cost an
        // extra link request, for instance when a dropped connection makes the downloader give up
        // the link.
        if (c.linksRenewed) {
            EXPECT_GT(links, objects);
        }
        if (!result) {
            EXPECT_EQ(big, downloaded("data/big.bin"));
            EXPECT_EQ(small, downloaded("data/small.txt"));
            for (const auto& entry : m_product->getFiles().downloading()) {
                EXPECT_EQ(DFS_DownloadedAndVerified, entry.second->getState()) << entry.first;
            }
        } else if (*result == IR_ServerProblem) {
            // Four mismatches, each after a full download of the file; then it failed for good.
            const DownloadingFileInfo::Ptr record = m_product->getFiles().findDownloadingFileInfo("data/small.txt");
            ASSERT_TRUE(record);
            EXPECT_EQ(DFS_FailedPermanently, record->getState());
            EXPECT_EQ(4, record->getHashMismatchCount());
            EXPECT_EQ(4u, fileRequests(mark, "data/small.txt").size());
        }
        // Ends this downloader before the next case deletes its folder and records, and before the
        // next one is built.
        m_downloader.reset();
    }
    m_emulator.faults().clear();
    m_emulator.setSettings(defaults);
}

TEST_F(ProductFilesDownloaderTest, AbortEndsTheDownloadAndCancelsThePartsInFlight)
{
    publish(SmallGame(4 * MiB), m_source.path());
    FaultRule slow;
    slow.kind = FaultKind::Delay;
    slow.route = "/cdn/depots/*";
    slow.times = 0;
    // Far longer than the abort takes, so neither held part can be answered in time. With five
    // parts in all, the two start lines counted below also show that no third part was sent while
    // both slots were taken.
    slow.delayMs = 20000;
    m_emulator.faults().add(slow);
    LogCapture log;
    ProblemReportsFinished reports;
    ProductFilesDownloader& files = downloader();
    files.scanDownloadedFiles();
    files.chooseFilesNeededForUpdate();
    ASSERT_TRUE(files.allocateDiskSpace());
    const uint64_t mark = lastSequence();

    // downloadNeededFiles() blocks this thread until the download ends, so the abort has to come
    // from another one. The wait is bounded, and abort() is called after it in either case, which
    // keeps the test from hanging if the parts do not arrive.
    std::thread aborter([&] {
        // Both parts reached the store, which holds their answers back.
        PollUntil([&] { return requestsSince(mark, "/cdn/depots/").size() >= 2; }, [] {}, std::chrono::seconds(30));
        files.abort(IR_Aborted);
    });
    EXPECT_FALSE(files.downloadNeededFiles());
    aborter.join();
    EXPECT_EQ(OptionalInstallResult(IR_Aborted), files.getInstallResult());
    EXPECT_EQ(2u, log.countStartingWith("New download in progress:"));
    // The parts in flight were given up, not waited for: the store has not answered them yet.
    const auto parts = requestsSince(mark, "/cdn/depots/");
    EXPECT_EQ(2u, parts.size());
    // The log holds status 0 for a request not yet answered. Another value would mean that the
    // downloader sat out the delay.
    for (const auto& part : parts) EXPECT_EQ(0, part.status) << part.header("Range");
    for (const auto& entry : m_product->getFiles().downloading()) {
        EXPECT_NE(DFS_DownloadedAndVerified, entry.second->getState()) << entry.first;
    }
}

TEST_F(ProductFilesDownloaderTest, AStoreAwayForAWhileCostsAFewPausedAttemptsNotAllOfThem)
{
    publish(SmallGame(3 * MiB), m_source.path());
    // Every connection cut before an answer: the store is unreachable until the rule goes.
    FaultRule away;
    away.kind = FaultKind::DropConnection;
    // Matches link requests as well as parts. The download fails on its first link, so the
    // attempts counted here are link attempts.
    away.route = "*";
    away.times = 0;
    const int rule = m_emulator.faults().add(away);
    LogCapture log;
    ProblemReportsFinished reports;

    // The outage ends from this thread while run() blocks the other. If five attempts are not seen
    // within a minute the rule is removed all the same, so the download comes to an end and the
    // checks below report it.
    std::thread back([&] {
        PollUntil([&] { return log.countStartingWith("Timeout while trying to get access to binary file") >= 5; }, [] {},
                  std::chrono::seconds(60));
        // Away for seconds more: the pauses, not the attempts, span the outage.
        std::this_thread::sleep_for(4s);
        m_emulator.faults().remove(rule);
    });
    const OptionalInstallResult result = run(downloader());
    // Joined before the ASSERT: a failing ASSERT returns from the test, and destroying a thread
    // that can still be joined would terminate the whole test program.
    back.join();
    ASSERT_FALSE(result.has_value()) << *result << " after "
                                      << log.countStartingWith("Timeout while trying to get access to binary file")
                                      << " attempts";
    EXPECT_EQ(Publisher::GeneratedContent(3 * MiB, 11), downloaded("data/big.bin"));
    const size_t waited = log.countStartingWith("Timeout while trying to get access to binary file");
    EXPECT_GE(waited, 5u);
    // The store must be back well before the attempts run out. Without pauses between them, an
    // outage of several seconds would use up the attempts and end the download.
    EXPECT_LT(waited, static_cast<size_t>(ProductFilesDownloader::kSecureUrlAttempts) - 1);
}

// ---------------------------------------------------------------------------------------------
// The downloader on a store held in memory: links and parts answered by a fake transport on a
// thread of its own, as the network stack would, with no emulator and no sign-in.

namespace {

// Objects by name; a link is "fake://<name>". Scripted answers replace the next requests' ones.
class FakeStore : public PartTransport {
public:
    FakeStore() : m_delivery([this] { deliver(); }) {}
    // The flag is set under the mutex so that the delivery thread cannot miss it between testing
    // its condition and going to sleep. Answers still queued are dropped without calling their
    // listeners.
    ~FakeStore() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_delivery.join();
    }

    void addObject(const std::string& name, const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects[name] = bytes;
    }
    // Statuses for the next link or part requests, in order: 0 is no answer; a link request
    // answered 200 by script carries no link; a part answered 299 gets one byte too few.
    void scriptLinks(std::vector<int> statuses)
    {
        // Script entries are added behind those still waiting. Requests use them up in the order
        // they are made, and once they run out the store answers normally again.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_linkScript.insert(m_linkScript.end(), statuses.begin(), statuses.end());
    }
    // Bodies for the next link requests scripted to answer 200, in order; "{}" once they run out.
    void scriptLinkBodies(std::vector<std::string> bodies)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_linkBodies.insert(m_linkBodies.end(), bodies.begin(), bodies.end());
    }
    void scriptParts(std::vector<int> statuses)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_partScript.insert(m_partScript.end(), statuses.begin(), statuses.end());
    }
    // Part answers wait from now on.
    void hold()
    {
        // Holding only narrows what may be delivered, so the delivery thread need not be woken.
        // Nothing lifts this hold: the waiting parts leave the queue by cancel() or with the
        // store.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
    }
    // Link answers for object `name` wait until releaseLinks().
    void holdLinksOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heldLinks = name;
    }
    // The answer to the part request for `range` ("<url> <first>-<last>") waits until releaseRange().
    void holdRange(const std::string& range)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heldRange = range;
    }
    void releaseRange()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heldRange.clear();
        }
        // The delivery thread tests its condition only when woken. Without this call, a held
        // answer would stay where it is until some other request came in.
        m_wake.notify_all();
    }
    void releaseLinks()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heldLinks.clear();
        }
        m_wake.notify_all();
    }

    // The answer is worked out in full when the request is made, and the delivery thread only
    // passes it on later. Holding an answer back therefore delays it but changes neither its
    // content nor the order in which the script is used up.
    std::string sendPart(const std::string& url, uint64_t baseOffset, uint64_t partOffset, uint64_t size,
                         const Http::IHttpClient::ListenerPtr& listener) override
    {
        Job job;
        job.listener = listener;
        // The prefix is more than a label: deliver() and cancel() tell part requests from link
        // requests by it.
        job.request.requestId = "part-" + std::to_string(++m_ids);
        job.request.path = url;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both ends are included, as in an HTTP Range header: offset 1048576 with size 1048576 is
        // recorded as "1048576-2097151".
        ranges.push_back(url + " " + std::to_string(baseOffset + partOffset) + "-" +
                         std::to_string(baseOffset + partOffset + size - 1));
        job.range = ranges.back();
        int status = 206;
        if (!m_partScript.empty()) {
            status = m_partScript.front();
            m_partScript.pop_front();
        }
        job.status = status;
        const std::string name = url.compare(0, 7, "fake://") == 0 ? url.substr(7) : std::string();
        const auto object = m_objects.find(name);
        // The offset is checked because substr() throws beyond the end, while a range that runs
        // over the end is merely cut. The body is filled whatever the status, so a scripted 403
        // still carries the right bytes and the downloader has to go by the status.
        if (object != m_objects.end() && baseOffset + partOffset < object->second.size()) {
            job.body = object->second.substr(baseOffset + partOffset, size);
        }
        // 299 is a private sign of the script and is not passed on: the downloader sees an
        // ordinary 206 whose body is one byte shorter than it asked for.
        if (status == 299) {
            job.status = 206;
            if (!job.body.empty()) job.body.pop_back();
        }
        m_jobs.push_back(job);
        // Counts parts sent whose answer has not been picked up yet. The highest value is taken
        // here since the count grows nowhere else.
        ++m_partsQueued;
        mostInFlight = std::max(mostInFlight, m_partsQueued);
        m_wake.notify_all();
        return job.request.requestId;
    }

    std::string sendLink(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener) override
    {
        Job job;
        job.listener = listener;
        job.request = request;
        Http::HttpResponse response;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The answer is settled under the lock, in the order of the requests. No answer is
            // carried as status 0, which deliver() turns into OnError(). The id is the caller's
            // own, unlike that of a part, which is made here.
            job.status = linkAnswer(request, response) == kAnswered ? response.statusCode : 0;
            job.body = response.body;
            m_jobs.push_back(job);
        }
        m_wake.notify_all();
        return request.requestId;
    }

    int32_t fetchLink(Http::HttpRequest& request, Http::HttpResponse& response, const std::function<bool()>& stopped,
                      Clock::time_point) override
    {
        // Answers at once on the caller's thread. It goes round the queue, so holdLinksOf() has no
        // hold over it, and the time limit is ignored because nothing here waits.
        if (stopped()) return kNoAnswer;
        std::lock_guard<std::mutex> lock(m_mutex);
        return linkAnswer(request, response);
    }

    // REQUIRES: m_mutex held.
    int32_t linkAnswer(const Http::HttpRequest& request, Http::HttpResponse& response)
    {
        ++linkRequests;
        int status = 200;
        bool scripted = false;
        if (!m_linkScript.empty()) {
            status = m_linkScript.front();
            m_linkScript.pop_front();
            scripted = true;
        }
        // Returns before the response is touched, though the request was counted and its script
        // entry used up. An unanswered request is thus still an attempt in linkRequests.
        if (status == 0) return kNoAnswer;
        response.statusCode = status;
        const std::string name = request.path.substr(request.path.rfind('/') + 1);
        // A scripted answer has no link even with status 200. That makes scriptLinks({200}) a
        // well-formed answer the downloader cannot use.
        response.body = scripted ? std::string("{}") : R"({"link": "fake://)" + name + R"("})";
        if (scripted && status == 200 && !m_linkBodies.empty()) {
            response.body = m_linkBodies.front();
            m_linkBodies.pop_front();
        }
        return kAnswered;
    }

    void cancel(const std::string& requestId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelled.push_back(requestId);
        const auto kept = std::remove_if(m_jobs.begin(), m_jobs.end(), [&](const Job& job) { return job.request.requestId == requestId; });
        // Lowers the count only when the part was still queued. If its answer had been picked up,
        // deliver() has lowered it already, and a second step down could wrap the unsigned
        // counter. The id is noted in any case, so a test sees each call.
        if (kept != m_jobs.end() && requestId.compare(0, 5, "part-") == 0) --m_partsQueued;
        m_jobs.erase(kept, m_jobs.end());
    }

    size_t partRequests(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(ranges.begin(), ranges.end(), [&](const std::string& range) {
            return range.compare(0, 8 + name.size(), "fake://" + name + " ") == 0;
        }));
    }

    // Read once the downloader is done.
    size_t linkRequests = 0;
    size_t mostInFlight = 0;
    std::vector<std::string> ranges;  // "<url> <first>-<last>"
    std::vector<std::string> cancelled;

private:
    struct Job {
        Http::IHttpClient::ListenerPtr listener;
        Http::HttpRequest request;
        int status = 206;
        std::string body;
        std::string range;  // of a part request
    };

    // Hands out one answer at a time, the oldest that is not held. Held answers stay in the queue
    // and later ones overtake them, which is how the tests get parts out of order.
    void deliver()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Held part answers wait, and held objects' link answers.
            auto next = m_jobs.end();
            m_wake.wait(lock, [&] {
                next = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& job) {
                    const bool part = job.request.requestId.compare(0, 5, "part-") == 0;
                    if (part) return !m_holding && (m_heldRange.empty() || job.range != m_heldRange);
                    const std::string& path = job.request.path;
                    // An ends-with test on the request's path. The check for an empty name is
                    // needed: every path ends with the empty string, so without it all link
                    // answers would be held when nothing is.
                    return m_heldLinks.empty() || path.compare(path.size() - std::min(path.size(), m_heldLinks.size()),
                                                               std::string::npos, m_heldLinks) != 0;
                });
                return m_stopping || next != m_jobs.end();
            });
            // Tested before the iterator is used, because a wait ended by the stop flag may leave
            // it at the end of the queue.
            if (m_stopping) return;
            Job job = *next;
            m_jobs.erase(next);
            // Lowered before the listener hears of the answer. The downloader may send the next
            // part from inside that call, and mostInFlight would then show three though only two
            // overlapped.
            if (job.request.requestId.compare(0, 5, "part-") == 0) --m_partsQueued;
            // The listener runs without the lock, because it may lead back into sendPart(),
            // sendLink() or cancel(). These take the same mutex, which is not recursive, so the
            // thread would block on itself.
            lock.unlock();
            if (job.status == 0) {
                job.listener->OnError(job.request);
            } else {
                Http::HttpResponse response;
                response.statusCode = job.status;
                response.body = std::move(job.body);
                job.listener->OnResponseTaken(job.request, std::move(response));
            }
            lock.lock();
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_holding = false;
    std::string m_heldLinks;
    std::string m_heldRange;
    // Atomic because sendPart() draws an id before it takes the mutex.
    std::atomic<int> m_ids{0};
    std::map<std::string, std::string> m_objects;
    std::deque<int> m_linkScript;
    std::deque<std::string> m_linkBodies;
    std::deque<int> m_partScript;
    std::deque<Job> m_jobs;
    size_t m_partsQueued = 0;
    // Declared last on purpose: members are built in this order, and the thread starts running
    // deliver() as soon as it is built. The mutex, the flags and the queue have to exist by then.
    std::thread m_delivery;
};

// The same four steps as above, with links and parts answered by a FakeStore passed in through the
// downloader's Environment. Tests register files with addFile() or addZipFile(), which fill both
// the product's manifest and the store, and m_objects gives the object behind a path for counting
// requests.
class ProductFilesDownloaderOfflineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_product = new ProductInfo("1700000101");
        m_product->setLocalPath(m_library.path() + "/game");
        m_product->setDownloadsPath(m_library.path() + "/downloads");
        m_product->setRemoteIdentification(
            new ProductIdentification("1700000101", 1, tRevisionList{"1700000101"}, "en"));
    }
    void TearDown() override
    {
        // The downloader goes first, since the store's thread calls its listeners. Releasing the
        // store then stops and joins that thread.
        m_downloader.reset();
        m_store.reset();
    }

    // A plain file of the product, stored as object `name`.
    void addFile(const std::string& path, const std::string& content)
    {
        // The number of files registered so far makes the name unique: the first file is
        // "object-0", the second "object-1". Nothing removes remote files here, so no number comes
        // up twice.
        const std::string name = "object-" + std::to_string(m_product->getFiles().remote().size());
        m_store->addObject(name, content);
        RemoteFileDefinition::Ptr definition(new RemoteFileDefinition(
            FileInformation(FT_GameFile, path, Md5(content), content.size()), RemoteFileLocation("depots/main/" + name, 0)));
        m_product->getFiles().addRemoteFileInfo(definition);
        m_objects[path] = name;
    }

    // A file of the product stored as zip parts of 6 MiB of content each, one after the other in
    // object `name`, as the store keeps compressed files.
    void addZipFile(const std::string& path, const std::string& content)
    {
        const std::string name = "object-" + std::to_string(m_product->getFiles().remote().size());
        std::string object;
        std::vector<uint32_t> partSizes;
        // Each 6 MiB piece becomes an archive of its own, so a part can be inflated without the
        // others. The last piece may be shorter, as substr() stops at the end of the content.
        for (size_t at = 0; at < content.size(); at += ProductFilesDownloader::kCompressedPartUnit) {
            std::string archive;
            std::string error;
            ASSERT_TRUE(OrvaneEmulator::ZipWriter::SingleEntryArchive(
                "part", content.substr(at, ProductFilesDownloader::kCompressedPartUnit), archive, error))
                << error;
            // The manifest needs the archives' sizes, not those of their content, since byte
            // ranges in the object follow from adding them up: archives of 100, 80 and 30 bytes
            // would start at 0, 100 and 180.
            partSizes.push_back(static_cast<uint32_t>(archive.size()));
            object += archive;
        }
        m_store->addObject(name, object);
        RemoteFileDefinition::Ptr definition(new RemoteFileDefinition(
            FileInformation(FT_GameFile, path, Md5(content), content.size()), RemoteFileLocation("depots/main/" + name, 0),
            RemoteFileDefinition::DEFAULT_PART_SIZE, partSizes));
        definition->compressed = true;
        m_product->getFiles().addRemoteFileInfo(definition);
        m_objects[path] = name;
    }

    ProductFilesDownloader& downloader(FreeSpaceSource::Ptr freeSpace = nullptr)
    {
        // The old downloader goes before anything is set up for the new one, so a test may call
        // this again without two being alive together.
        m_downloader.reset();
        m_abort = new AbortSignal;
        ProductFilesDownloader::RetryPause pause;
        pause.first = 1ms;
        pause.longest = 5ms;
        const ProductFilesDownloader::RetryPause saved = ProductFilesDownloader::defaultRetryPause();
        ProductFilesDownloader::setDefaultRetryPause(pause);
        ProductFilesDownloader::Environment environment;
        environment.transport = m_store;
        // Zero means no limit, so that a speed limit cannot slow these tests down or change the
        // order of their parts.
        environment.speedLimit = 0;
        environment.records = m_records;
        m_downloader.reset(new ProductFilesDownloader(m_product, m_callback, m_abort, std::move(freeSpace), environment));
        ProductFilesDownloader::setDefaultRetryPause(saved);
        return *m_downloader;
    }

    OptionalInstallResult run(ProductFilesDownloader& downloader)
    {
        downloader.scanDownloadedFiles();
        downloader.chooseFilesNeededForUpdate();
        if (!downloader.allocateDiskSpace()) return downloader.getInstallResult();
        if (!downloader.downloadNeededFiles()) return downloader.getInstallResult();
        return std::nullopt;
    }

    std::string downloaded(const std::string& path) const { return ReadFile(m_product->getDownloadsPath() + "/" + path); }
    void resetDownloads()
    {
        if (Poco::File(m_product->getDownloadsPath()).exists()) Poco::File(m_product->getDownloadsPath()).remove(true);
        m_product->getFiles().downloading().clear();
    }

    TempDir m_library;
    std::shared_ptr<FakeStore> m_store = std::make_shared<FakeStore>();
    ProductInfo::Ptr m_product;
    RecordingCallback m_callback;
    IFileRecordSink* m_records = nullptr;  // null: batches go to the callback
    AbortSignal::Ptr m_abort;
    std::unique_ptr<ProductFilesDownloader> m_downloader;
    std::map<std::string, std::string> m_objects;  // object name by path
};

// Open records as the product store keeps them: each batch stored whole or, when refused, not at
// all. Batches are counted from 1.
class RecordStore : public IFileRecordSink {
public:
    explicit RecordStore(std::function<bool(size_t)> refuses) : m_refuses(std::move(refuses)) {}

    Status storeFiles(const InstalledFiles&) override { return next() ? Status::OK() : refusal(); }
    Status storeFiles(const DownloadingFiles& files) override
    {
        if (!next()) return refusal();
        for (const DownloadingFileInfo::Ptr& file : files) states[file->getFileInfo().getPath()] = file->getState();
        return Status::OK();
    }

    std::map<std::string, DownloadingFileState> states;  // by path, as last stored
    size_t batches = 0;

private:
    // Counts installed and downloading batches alike, and counts before asking, so the first batch
    // is asked about as number 1. A refused batch uses up its number too.
    bool next() { return !m_refuses(++batches); }
    static Status refusal() { return Status::Error("cannot store file records", "1700000101", "the disk is full"); }

    std::function<bool(size_t)> m_refuses;
};

}  // namespace

TEST_F(ProductFilesDownloaderOfflineTest, FilesArriveVerifiedWithOneLinkPerObjectAndTwoPartsAtMostInFlight)
{
    const std::string big = Publisher::GeneratedContent(5 * MiB + 123, 11);
    const std::string small = Publisher::GeneratedContent(700, 12);
    addFile("data/big.bin", big);
    addFile("data/small.txt", small);
    addFile("data/empty.txt", "");
    LogCapture log;
    ProblemReportsFinished reports;

    const OptionalInstallResult result = run(downloader());
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(big, downloaded("data/big.bin"));
    EXPECT_EQ(small, downloaded("data/small.txt"));
    EXPECT_EQ("", downloaded("data/empty.txt"));
    for (const auto& entry : m_product->getFiles().downloading()) {
        EXPECT_EQ(DFS_DownloadedAndVerified, entry.second->getState()) << entry.first;
        EXPECT_EQ(1u, m_callback.stored.count(entry.first)) << entry.first;
    }
    EXPECT_EQ(1u, log.count("File data/big.bin hashed while downloading"));
    // Two links for three files: the empty one needs neither a link nor a part, only its file on
    // disk.
    EXPECT_EQ(2u, m_store->linkRequests);
    // 5 MiB and 123 bytes make five full parts of 1 MiB and a sixth of 123 bytes.
    EXPECT_EQ(6u, m_store->partRequests(m_objects["data/big.bin"]));
    EXPECT_EQ(1u, m_store->partRequests(m_objects["data/small.txt"]));
    EXPECT_GE(m_store->mostInFlight, 1u);
    EXPECT_LE(m_store->mostInFlight, 2u);
}

// Zip parts are inflated away from the loop while the next ones download, yet answers never pile
// up waiting for their writing: sent and not yet written, three parts at most (nothing is sent
// while two are being written), however fast the store answers.
TEST_F(ProductFilesDownloaderOfflineTest, ZipPartsWaitingToBeWrittenHoldBackTheNextRequests)
{
    // Repetitive text keeps the archives small, so they are answered quickly and the inflating and
    // writing take the time. That is the situation in which answers could pile up.
    std::string block;
    while (block.size() < MiB) block += "line " + std::to_string(block.size()) + " of a compressible file\n";
    std::string content;
    // A numbered line before each block of about 1 MiB makes the blocks differ, so parts written
    // in the wrong place would be noticed. The loop stops a little past 42 MiB, which is seven
    // full parts of 6 MiB and a shorter eighth.
    for (int i = 0; content.size() < 7 * ProductFilesDownloader::kCompressedPartUnit + 1000; ++i) {
        content += "block " + std::to_string(i) + "\n" + block;
    }
    addZipFile("data/packed.bin", content);
    LogCapture log;
    ProblemReportsFinished reports;

    const OptionalInstallResult result = run(downloader());
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(content, downloaded("data/packed.bin"));
    EXPECT_EQ(DFS_DownloadedAndVerified,
              m_product->getFiles().findDownloadingFileInfo("data/packed.bin")->getState());
    // Written by the pool, hashed in order by the loop from what was written.
    EXPECT_EQ(1u, log.count("File data/packed.bin hashed while downloading"));
    EXPECT_EQ(8u, m_store->partRequests(m_objects["data/packed.bin"]));
    int waiting = 0;
    int most = 0;
    size_t written = 0;
    for (const auto& line : log.lines()) {
        // Unlike the count against the emulator, a part here counts until it is written out, not
        // until it is answered. One part being written and two in flight make three.
        if (line.text.compare(0, 25, "New download in progress:") == 0) most = std::max(most, ++waiting);
        if (line.text.find(" downloaded and extracted.") != std::string::npos) {
            --waiting;
            ++written;
        }
    }
    EXPECT_EQ(8u, written);
    EXPECT_GE(most, 3) << "the parts were not written while others downloaded";
    EXPECT_LE(most, 3);
}

// A part whose answer is held up while the other part in flight carries on leaves all the later
// parts waiting for it to be hashed: they are read back once it comes, and the file is not read
// again from disk.
TEST_F(ProductFilesDownloaderOfflineTest, APartHeldUpWhileAllLaterOnesArriveLeavesTheFileHashedOnTheWay)
{
    const std::string big = Publisher::GeneratedContent(10 * MiB, 31);
    addFile("data/big.bin", big);
    const std::string object = m_objects["data/big.bin"];
    // Holds part 0 of ten, whose range is 0-1048575. The hash has to take the parts in order, so
    // none of parts 1 to 9 can be hashed on arrival, while the free slot keeps fetching them one
    // after another.
    m_store->holdRange("fake://" + object + " 0-" + std::to_string(MiB - 1));
    LogCapture log;
    ProblemReportsFinished reports;

    ProductFilesDownloader& loader = downloader();
    OptionalInstallResult result;
    std::thread install([&] { result = run(loader); });
    size_t laterWritten = 0;
    // Waits up to about ten seconds for nine parts to be written. The held range is released
    // afterwards whatever was seen, so the install thread can finish and be joined.
    for (int i = 0; i < 1000 && laterWritten < 9; ++i) {
        laterWritten = log.countStartingWith("File data/big.bin part ");
        if (laterWritten < 9) std::this_thread::sleep_for(10ms);
    }
    m_store->releaseRange();
    install.join();

    // Checked after the join, as are the results below: the install thread writes to result, and
    // the join makes that value safe to read here.
    EXPECT_EQ(9u, laterWritten) << "the later parts did not all come while the first was held";
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(big, downloaded("data/big.bin"));
    EXPECT_EQ(1u, log.count("File data/big.bin hashed while downloading"));
    EXPECT_EQ(10u, m_store->partRequests(object));
}

// A part waiting for its link holds up only itself: the parts sent before it are written and their
// file hashed meanwhile.
TEST_F(ProductFilesDownloaderOfflineTest, APartWaitingForItsLinkDoesNotHoldUpThePartsSentBeforeIt)
{
    const std::string first = Publisher::GeneratedContent(3 * MiB, 21);
    const std::string second = Publisher::GeneratedContent(700, 22);
    addFile("data/a-first.bin", first);
    addFile("data/b-second.txt", second);
    // Only the link of the second file is held, so the first file can finish completely while a
    // part of the second waits in its slot.
    m_store->holdLinksOf(m_objects["data/b-second.txt"]);
    LogCapture log;
    ProblemReportsFinished reports;

    ProductFilesDownloader& loader = downloader();
    OptionalInstallResult result;
    std::thread install([&] { result = run(loader); });
    bool firstDone = false;
    for (int i = 0; i < 1000 && !firstDone; ++i) {
        firstDone = log.count("File data/a-first.bin hashed while downloading") == 1;
        if (!firstDone) std::this_thread::sleep_for(10ms);
    }
    // Read before the links are released, since the file could be complete right afterwards. It is
    // compared by content because room for it may already have been allocated at full size.
    const bool secondWaited = downloaded("data/b-second.txt") != second;
    m_store->releaseLinks();
    install.join();

    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondWaited);
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(first, downloaded("data/a-first.bin"));
    EXPECT_EQ(second, downloaded("data/b-second.txt"));
    EXPECT_EQ(2u, m_store->linkRequests);
}

TEST_F(ProductFilesDownloaderOfflineTest, FaultsAreRetriedRenewedOrEndTheDownloadWithTheirResult)
{
    const std::string big = Publisher::GeneratedContent(3 * MiB + 10, 11);
    addFile("data/big.bin", big);
    struct Case {
        const char* name;
        std::vector<int> links;  // scripted link answers
        std::vector<int> parts;  // scripted part answers
        OptionalInstallResult result;
        const char* logged;
        size_t linkRequests;      // at least
        size_t linkRequestsMost;  // the answers' order on the two connections may cost one more
        size_t partRequests;
    };
    // The file is 3 MiB and 10 bytes, so four parts, and each failed part adds one request: one
    // short body gives 5, two lost answers give 6. Two lost answers cost one new link if the parts
    // share it, or two if each drops its own, hence 2 to 3. Two empty link answers need a third
    // request.
    const std::vector<Case> cases = {
        {"no faults", {}, {}, std::nullopt, "hashed while downloading", 1, 1, 4},
        {"a short part body is retried", {}, {299}, std::nullopt, "Only ", 1, 1, 5},
        {"a part without an answer is retried and its link dropped", {}, {0, 0}, std::nullopt,
         "download failed: 2; downloadErrorCount: 1", 2, 3, 6},
        {"403 on a part drops its link so the next attempt gets a new one", {}, {403}, std::nullopt,
         "ResponseCode 403", 2, 2, 5},
        {"a link answer without a link is asked again", {200, 200}, {}, std::nullopt, "Parsing link for file", 3, 3, 4},
        {"404 on a part ends with a connection problem", {}, {404}, IR_ConnectionProblem, "download failed: 3;", 1, 1, 2},
        {"403 on the link ends as not authorized", {403}, {}, IR_NotAuthorized, "forbidden", 1, 1, 0},
        {"a link request without an answer is tried again after a pause", {0, 0}, {}, std::nullopt,
         "Timeout while trying to get access to binary file", 3, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDownloads();
        // A new store for each case starts with empty scripts and counters at zero, so the numbers
        // can be compared directly.
        m_store = std::make_shared<FakeStore>();
        m_store->addObject(m_objects["data/big.bin"], big);
        m_store->scriptLinks(c.links);
        m_store->scriptParts(c.parts);
        LogCapture log;
        ProblemReportsFinished reports;

        const OptionalInstallResult result = run(downloader());
        EXPECT_EQ(c.result, result) << (result ? std::to_string(*result) : std::string("none"));
        EXPECT_EQ(result.has_value(), m_abort->isSet());
        EXPECT_GE(log.countContaining(c.logged), 1u) << c.logged;
        EXPECT_GE(m_store->linkRequests, c.linkRequests);
        EXPECT_LE(m_store->linkRequests, c.linkRequestsMost);
        if (!result) {
            EXPECT_EQ(c.partRequests, m_store->partRequests(m_objects["data/big.bin"]));
            EXPECT_EQ(big, downloaded("data/big.bin"));
            EXPECT_EQ(DFS_DownloadedAndVerified, m_product->getFiles().findDownloadingFileInfo("data/big.bin")->getState());
        } else {
            // Only an upper bound when the download fails: after a 404 on the first part, the
            // second may or may not have been sent already. When the link itself is refused the
            // bound is 0, so no part may have been asked for.
            EXPECT_LE(m_store->partRequests(m_objects["data/big.bin"]), c.partRequests);
        }
        m_downloader.reset();
    }
}

TEST_F(ProductFilesDownloaderOfflineTest, ALinkAnswerThatHoldsNoLinkCostsOneAttemptAndIsAskedAgain)
{
    const std::string small = Publisher::GeneratedContent(700, 12);
    addFile("data/small.txt", small);
    // Each body comes with status 200, so only reading it shows that it has no usable link: the
    // wrong outer type, the wrong type of value, an empty text, or JSON that breaks off inside a
    // string.
    const std::vector<std::pair<const char*, std::string>> bodies = {
        {"an empty object", "{}"},
        {"not JSON", "<html>busy</html>"},
        {"an array", R"(["link"])"},
        {"a link that is not text", R"({"link": 7})"},
        {"an empty link", R"({"link": ""})"},
        {"cut short", R"({"link": "fake://)"},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.first);
        resetDownloads();
        m_store = std::make_shared<FakeStore>();
        m_store->addObject(m_objects["data/small.txt"], small);
        // The scripted 200 is what makes the store use the body set on the next line. The second
        // link request finds the script empty and gets a proper link.
        m_store->scriptLinks({200});
        m_store->scriptLinkBodies({body.second});
        LogCapture log;
        ProblemReportsFinished reports;

        const OptionalInstallResult result = run(downloader());
        EXPECT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(1u, log.countStartingWith("Parsing link for file data/small.txt from url "));
        EXPECT_EQ(1u, log.countContaining("download failed: 1; downloadErrorCount: 1"));
        EXPECT_EQ(2u, m_store->linkRequests);
        EXPECT_EQ(1u, m_store->partRequests(m_objects["data/small.txt"]));
        EXPECT_EQ(small, downloaded("data/small.txt"));
        m_downloader.reset();
    }
}

TEST_F(ProductFilesDownloaderOfflineTest, AbortEndsTheDownloadAndCancelsThePartsInFlight)
{
    addFile("data/big.bin", Publisher::GeneratedContent(4 * MiB, 11));
    m_store->hold();
    LogCapture log;
    ProblemReportsFinished reports;
    ProductFilesDownloader& files = downloader();
    files.scanDownloadedFiles();
    files.chooseFilesNeededForUpdate();
    ASSERT_TRUE(files.allocateDiskSpace());
    std::thread aborter([&] {
        PollUntil([&] { return log.countStartingWith("New download in progress:") >= 2; }, [] {}, std::chrono::seconds(30));
        files.abort(IR_Aborted);
    });
    EXPECT_FALSE(files.downloadNeededFiles());
    aborter.join();
    EXPECT_EQ(OptionalInstallResult(IR_Aborted), files.getInstallResult());
    EXPECT_EQ(2u, log.countStartingWith("New download in progress:"));
    // Both parts were still held in the store, so cancelling is the only way they could end. The
    // downloader must cancel each of them rather than leave its answer to come later.
    EXPECT_EQ(2u, m_store->cancelled.size());
    EXPECT_NE(DFS_DownloadedAndVerified, m_product->getFiles().findDownloadingFileInfo("data/big.bin")->getState());
}

TEST_F(ProductFilesDownloaderOfflineTest, AResumedDownloadFetchesOnlyThePartsNotWrittenBefore)
{
    const uint64_t size = 5 * MiB + 1000;
    const std::string content = Publisher::GeneratedContent(size, 11);
    const std::string small = Publisher::GeneratedContent(700, 12);
    addFile("data/big.bin", content);
    addFile("data/small.txt", small);

    // What an interrupted run left: the big file at full size with parts 0, 2 and 3 written and
    // recorded, the small file verified. Records as the product database gives them back.
    const std::string bigPath = m_product->getDownloadsPath() + "/data/big.bin";
    // The missing parts are left as zeros at their places. A part wrongly taken as written would
    // show up when the content is compared.
    std::string onDisk(size, '\0');
    for (uint64_t part : {0, 2, 3}) onDisk.replace(part * MiB, MiB, content.substr(part * MiB, MiB));
    WriteFile(bigPath, onDisk);
    DownloadingFileInfo::Ptr big(new DownloadingFileInfo(FT_GameFile, "data/big.bin", DFS_Downloading, bigPath));
    big->setSize(size);
    // The record has to know its number of parts before any can be marked: 5 MiB and 1000 bytes
    // make six, numbered 0 to 5.
    big->getParts().setPartInfo(6);
    for (uint32_t part : {0, 2, 3}) big->getParts().markPart(part);
    m_product->getFiles().addDownloadingFileInfo(big);
    const std::string smallPath = m_product->getDownloadsPath() + "/data/small.txt";
    WriteFile(smallPath, small);
    DownloadingFileInfo::Ptr verified(new DownloadingFileInfo(FT_GameFile, "data/small.txt", DFS_DownloadedAndVerified, smallPath));
    verified->setSize(small.size());
    verified->setHash(Md5(small));
    m_product->getFiles().addDownloadingFileInfo(verified);

    LogCapture log;
    ProblemReportsFinished reports;
    const OptionalInstallResult result = run(downloader());
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(content, downloaded("data/big.bin"));
    // Half of it was written by the earlier run: its hash comes from the file on disk.
    EXPECT_EQ(0u, log.count("File data/big.bin hashed while downloading"));
    EXPECT_EQ(1u, log.count("File data/big.bin hashing started"));
    EXPECT_EQ(small, downloaded("data/small.txt"));
    EXPECT_EQ(DFS_DownloadedAndVerified, big->getState());

    // Compared as a set, because two connections do not fix the order in which the parts are asked
    // for.
    const std::set<std::string> ranges(m_store->ranges.begin(), m_store->ranges.end());
    EXPECT_EQ(0u, m_store->partRequests(m_objects["data/small.txt"]));
    const std::string object = "fake://" + m_objects["data/big.bin"] + " ";
    // Parts 1, 4 and 5. The last one holds 1000 bytes, so it runs from 5242880 to 5242880 + 1000 -
    // 1 = 5243879.
    const std::set<std::string> missing = {object + "1048576-2097151", object + "4194304-5242879",
                                           object + "5242880-5243879"};
    EXPECT_EQ(missing, ranges);
}


TEST_F(ProductFilesDownloaderOfflineTest, ABatchTheRecordsRefuseWhileDownloadingEndsItWithTheDiskAccessResult)
{
    const std::string big = Publisher::GeneratedContent(3 * MiB + 10, 11);
    const std::string small = Publisher::GeneratedContent(700, 12);
    addFile("data/big.bin", big);
    addFile("data/small.txt", small);
    struct Case {
        const char* name;
        std::function<bool(size_t)> refuses;
        OptionalInstallResult result;
    };
    const std::vector<Case> cases = {
        {"every batch stored", [](size_t) { return false; }, std::nullopt},
        // Chosen before the product is first written whole: a product new here has no records yet.
        {"the plan's batch refused", [](size_t batch) { return batch == 1; }, std::nullopt},
        {"the download's batches refused", [](size_t batch) { return batch > 1; }, IR_DiskAccessProblem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDownloads();
        m_callback.stored.clear();
        // Lives for one case only, while the downloader keeps a plain pointer to it. For that
        // reason the end of the loop destroys the downloader and clears m_records before this goes
        // out of scope.
        RecordStore records(c.refuses);
        m_records = &records;
        LogCapture log;
        ProblemReportsFinished reports;

        const OptionalInstallResult result = run(downloader());
        EXPECT_EQ(c.result, result) << (result ? std::to_string(*result) : std::string("none"));
        EXPECT_EQ(result.has_value(), m_abort->isSet());
        // At least the plan's batch and one from the download, or the cases that refuse by number
        // would test nothing.
        EXPECT_GE(records.batches, 2u);
        EXPECT_TRUE(m_callback.stored.empty()) << "batches go to the records, not through the callback";
        EXPECT_EQ(result ? 1u : 0u, log.countStartingWith("Could not store the records of downloaded files: "));
        for (const std::string path : {"data/big.bin", "data/small.txt"}) {
            const auto stored = records.states.find(path);
            if (result) {
                // Verified on disk, perhaps, but no record says so.
                EXPECT_TRUE(stored == records.states.end() || stored->second != DFS_DownloadedAndVerified) << path;
            } else {
                ASSERT_NE(stored, records.states.end()) << path;
                EXPECT_EQ(DFS_DownloadedAndVerified, stored->second) << path;
            }
        }
        m_downloader.reset();
        m_records = nullptr;
    }
}


TEST_F(ProductFilesDownloaderOfflineTest, RecordsThatNoLongerMatchAreDroppedAndChosenAgain)
{
    const std::string small = Publisher::GeneratedContent(700, 12);
    addFile("data/big.bin", Publisher::GeneratedContent(2 * MiB, 11));
    addFile("data/small.txt", small);
    struct Case {
        const char* name;
        DownloadingFileState state;
        std::string onDisk;  // "-": no file
        bool downloadedAgain;
    };
    // The state weighs as much as the bytes: a file that failed for good is fetched again though
    // its content is right, while one interrupted during hashing is hashed from disk without a new
    // request.
    const std::vector<Case> cases = {
        {"verified and still matching", DFS_DownloadedAndVerified, small, false},
        {"verified but deleted since", DFS_DownloadedAndVerified, "-", true},
        {"verified but changed size", DFS_DownloadedAndVerified, small + "x", true},
        {"failed for good", DFS_FailedPermanently, small, true},
        {"hashing when interrupted", DFS_Hashing, small, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDownloads();
        const std::string path = m_product->getDownloadsPath() + "/data/small.txt";
        if (c.onDisk != "-") WriteFile(path, c.onDisk);
        DownloadingFileInfo::Ptr record(new DownloadingFileInfo(FT_GameFile, "data/small.txt", c.state, path));
        // The record agrees with the disk on the size, 701 bytes for the changed file. Comparing
        // these two alone would find nothing wrong; it takes the 700 bytes of the manifest to show
        // that the file no longer matches.
        record->setSize(c.onDisk == "-" ? small.size() : c.onDisk.size());
        record->setHash(c.state == DFS_DownloadedAndVerified ? Md5(small) : "");
        m_product->getFiles().addDownloadingFileInfo(record);
        // One store serves all the cases, so its count of requests keeps growing and the
        // difference is what belongs to this case.
        const size_t before = m_store->partRequests(m_objects["data/small.txt"]);

        const OptionalInstallResult result = run(downloader());
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(small, downloaded("data/small.txt"));
        const DownloadingFileInfo::Ptr now = m_product->getFiles().findDownloadingFileInfo("data/small.txt");
        ASSERT_TRUE(now);
        EXPECT_EQ(DFS_DownloadedAndVerified, now->getState());
        EXPECT_EQ(c.downloadedAgain ? 1u : 0u, m_store->partRequests(m_objects["data/small.txt"]) - before);
    }
}


TEST_F(ProductFilesDownloaderOfflineTest, WithoutRoomForEveryFileNothingIsAllocated)
{
    const uint64_t bigSize = 3 * MiB;
    addFile("data/big.bin", Publisher::GeneratedContent(bigSize, 11));
    addFile("data/small.txt", Publisher::GeneratedContent(700, 12));
    const uint64_t required = bigSize + 700;
    struct Case {
        const char* name;
        uint64_t free;
        bool smallAlreadyThere;  // verified download of the small file at its full size
        bool allocated;
    };
    // Free space must be more than what is required, not equal to it: 3 MiB and 700 bytes are
    // 3146428 bytes, so 3146428 free is refused and 3146429 is enough. With the small file already
    // there, 3145728 are required and 3145729 suffice.
    const std::vector<Case> cases = {
        {"one byte short", required - 1, false, false},
        {"exactly the room needed", required, false, false},
        {"one byte more than needed", required + 1, false, true},
        {"a file already at full size takes no more room", bigSize + 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDownloads();
        if (c.smallAlreadyThere) {
            const std::string small = Publisher::GeneratedContent(700, 12);
            const std::string path = m_product->getDownloadsPath() + "/data/small.txt";
            WriteFile(path, small);
            DownloadingFileInfo::Ptr record(new DownloadingFileInfo(FT_GameFile, "data/small.txt", DFS_DownloadedAndVerified, path));
            record->setSize(small.size());
            record->setHash(Md5(small));
            m_product->getFiles().addDownloadingFileInfo(record);
        }
        LogCapture log;
        ProblemReportsFinished reports;
        ProductFilesDownloader& files = downloader(std::make_shared<FixedFreeSpace>(c.free));
        files.scanDownloadedFiles();
        files.chooseFilesNeededForUpdate();
        EXPECT_EQ(c.allocated, files.allocateDiskSpace());
        const bool bigThere = Poco::File(m_product->getDownloadsPath() + "/data/big.bin").exists();
        // All or nothing: the check covers the sum of all files and comes before any is created,
        // so a refusal leaves no partly allocated download behind.
        EXPECT_EQ(c.allocated, bigThere);
        if (c.allocated) {
            EXPECT_FALSE(files.getInstallResult().has_value());
            // The file has its full size before a single part is fetched, which lets parts be
            // written at their places in any order.
            EXPECT_EQ(bigSize, Poco::File(m_product->getDownloadsPath() + "/data/big.bin").getSize());
        } else {
            EXPECT_EQ(OptionalInstallResult(IR_OutOfDiskSpace), files.getInstallResult());
            EXPECT_TRUE(m_abort->isSet());
            // The text has to match the log message letter for letter, its spelling included.
            // Required space is the sum for both files, as the small one is missing in the cases
            // that are refused.
            EXPECT_EQ(1u, log.countContaining("There is not enought space for allocating files: required= " +
                                              std::to_string(required) + ", free= " + std::to_string(c.free)));
        }
        m_downloader.reset();
    }
}


TEST_F(ProductFilesDownloaderOfflineTest, ALibraryOnAnotherFileSystemNeedsRoomForTheFilesMovedThere)
{
    const uint64_t bigSize = 3 * MiB;
    addFile("data/big.bin", Publisher::GeneratedContent(bigSize, 11));
    addFile("data/small.txt", Publisher::GeneratedContent(700, 12));
    const uint64_t required = bigSize + 700;
    // Room enough in the downloads folder; the library is on another file system with `library`.
    class TwoFileSystems : public FreeSpaceSource {
    public:
        TwoFileSystems(std::string library, uint64_t free) : m_library(std::move(library)), m_free(free) {}
        uint64_t freeSpaceForPath(const std::string& path) override
        {
            // A starts-with test. The downloads folder lies beside the game's folder under the
            // same temporary folder, so the game's own path has to be passed in; with their common
            // parent, both would get the small amount.
            return path.rfind(m_library, 0) == 0 ? m_free : 1024 * MiB;
        }
        bool shareFileSystem(const std::string&, const std::string&) override { return false; }

    private:
        std::string m_library;
        uint64_t m_free;
    };
    struct Case {
        const char* name;
        uint64_t libraryFree;
        bool bigInstalled;  // the big file's old version, of the same size, is in the library
        bool allocated;
    };
    // The old and the new big file have the same size, so replacing it takes no extra room and
    // only the small file's 700 bytes count. With 701 free that is more than enough by one, under
    // the same strict comparison as for the downloads folder.
    const std::vector<Case> cases = {
        {"exactly the room needed", required, false, false},
        {"one byte more than needed", required + 1, false, true},
        {"a file replaced in place needs only the growth", 701, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDownloads();
        const std::string installed = m_product->getLocalPath() + "/data/big.bin";
        if (c.bigInstalled) WriteFile(installed, std::string(bigSize, 'o'));
        LogCapture log;
        ProblemReportsFinished reports;
        ProductFilesDownloader& files = downloader(std::make_shared<TwoFileSystems>(m_product->getLocalPath(), c.libraryFree));
        files.scanDownloadedFiles();
        files.chooseFilesNeededForUpdate();
        EXPECT_EQ(c.allocated, files.allocateDiskSpace());
        // Room in the library is checked before downloading although the files go there later, so
        // a refusal must come before anything is created in the downloads folder, which has space
        // to spare.
        EXPECT_EQ(c.allocated, Poco::File(m_product->getDownloadsPath() + "/data/big.bin").exists());
        if (!c.allocated) {
            EXPECT_EQ(OptionalInstallResult(IR_OutOfDiskSpace), files.getInstallResult());
            EXPECT_EQ(1u, log.countContaining("There is not enought space in the library " + m_product->getLocalPath() +
                                              ": required= " + std::to_string(required) + ", free= " +
                                              std::to_string(c.libraryFree)));
        }
        // resetDownloads() clears only the downloads folder, so the installed file is removed
        // here. Left in place, it would lower the room needed by the following case.
        if (c.bigInstalled) Poco::File(installed).remove();
        m_downloader.reset();
    }
}

