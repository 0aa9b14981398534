// The install task against the store emulator, for the ways an installation ends before any file
// is touched: ownership, the manifest, abort and lost authorization, and the one result it
// reports. The task runs on the test thread with a started core (for the ownership question), a
// signed-in account and real product databases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Delegate.h>

#include "client/ClientCore.h"
#include "common/UserPreferences.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "http/HostProvider.h"
#include "serialization/ProductStore.h"
#include "serialization/StorageDBSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/ProblemReportsFinished.h"
#include "support/QuietClientListener.h"
#include "support/TempDir.h"
#include "tasks/InstallProductTask.h"

using namespace OrvaneClient;

namespace {

const char* const kBaseGame = "1700000001";
const char* const kAddOn = "1700000002";
// The account that SignIn signs in as has to carry this id in the emulator's store. Otherwise
// granting or revoking a game here would not affect the player whose licences the task asks about.
const char* const kUserId = "48628349957132247";

class QuietListener : public OrvaneTest::QuietClientListener {
public:
    QuietListener() : QuietClientListener(kBaseGame) {}
};

// What one task raised, in order; the task runs on the test thread, so no locking is needed.
struct TaskEvents {
    // A list and not a single value, so that a second result would show up as a wrong size. Entry
    // i belongs to entry i of resultStates.
    std::vector<EInstallResult> results;
    std::vector<EProductState> resultStates;
    std::vector<ProductInstallProgressStruct> progress;
    std::vector<EProductState> stateChanges;

    void onResult(const void*, ProductInstallResultStruct& payload)
    {
        results.push_back(payload.result);
        // The state is copied while the event is being handled, as the payload holds a pointer to
        // a product whose state can change afterwards.
        resultStates.push_back(payload.product->productState);
    }
    void onProgress(const void*, ProductInstallProgressStruct& payload) { progress.push_back(payload); }
    void onStateChanged(const void*, ProductStateChangedStruct& payload) { stateChanges.push_back(payload.product->productState); }
};

using OrvaneTest::SignInOutcome;

// Each test gets its own emulator, support root and started core. SetUp goes from the server to
// the client: emulator, published game, host addresses, core, sign-in. TearDown goes the other
// way, so the emulator still answers while the core shuts down.
class InstallProductTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& certificates = OrvaneTest::SharedCertificates();
        const std::string sample = std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game";
        OrvaneEmulator::EmulatorOptions options = OrvaneTest::EmulatorOptionsFor(m_storeDir.path(), certificates.base);
        options.storeFile = sample + "/store.json";
        std::string error;
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        OrvaneEmulator::Publisher::PublishedProduct published;
        ASSERT_TRUE(m_emulator.publishProduct(sample + "/description.json", published, error)) << error;
        m_bundle.reset(new OrvaneTest::TestBundle(certificates.base.caFile));
        // All four services are directed to the one emulator. This comes after the emulator's
        // start, which settles its address, and before the core's start, so that the core's first
        // requests already go there.
        for (const char* key : {"auth", "products", "users", "files"}) {
            Http::HostProvider::Instance()->setHost(key, m_emulator.httpsAddress());
        }
        ClientCore::StartWithGameId(&m_preferences, &m_listener, kBaseGame, "");
        // The core reports through calls made from serviceCalls, so the poll has to keep calling
        // it while it waits for the listener's flag. The test fails if the flag is not set within
        // twenty seconds.
        ASSERT_TRUE(OrvaneTest::PollUntil([this] { return m_listener.initialized.load(); },
                                          [] { ClientCore::instance()->serviceCalls(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(SignIn());
    }

    void TearDown() override
    {
        // There is no core if SetUp ended before starting one, and then just the emulator has to
        // be stopped.
        if (ClientCore::instance()) {
            ClientCore::RequestShutdown();
            // The shutdown notice also arrives through serviceCalls. Whether it was heard is not
            // checked: after twenty seconds at the latest, Shutdown is called all the same.
            OrvaneTest::PollUntil([this] { return m_listener.shutdownHeard.load(); },
                                  [] { ClientCore::instance()->serviceCalls(); }, std::chrono::seconds(20));
            ClientCore::Shutdown();
        }
        m_emulator.stop();
    }

    // Turns the sign-in event into a plain return value by waiting on a flag that the handler
    // sets. It gives false both when no answer comes within twenty seconds and when the answer
    // carries a code other than 0.
    bool SignIn()
    {
        SignInOutcome outcome;
        HttpManager::Ptr manager = HttpManager::Instance();
        manager->signInResultEvent += Poco::delegate(&outcome, &SignInOutcome::onResult);
        manager->signInWithPassword("player", "sample-player");
        // The pump is empty because this event comes straight from the HTTP manager and does not
        // need serviceCalls.
        const bool answered = OrvaneTest::PollUntil([&outcome] { return outcome.done.load(); }, [] {},
                                                    std::chrono::seconds(20));
        // The outcome lives on this stack frame while the manager lives on, so the delegate has to
        // go on every path, including the timeout. Otherwise a late answer would write to a
        // destroyed object.
        manager->signInResultEvent -= Poco::delegate(&outcome, &SignInOutcome::onResult);
        return answered && outcome.code == 0;
    }

    // The events object has to outlive the task's run, since the delegates keep its address. The
    // list of revisions must not be empty, because its first entry is read without a check.
    InstallProductTask::Ptr MakeTask(const tRevisionList& revisions, TaskEvents& events)
    {
        // The first revision names the product and the whole list, including that first one, is
        // what gets installed. For {1700000001, 1700000002} the product is 1700000001, with the
        // add-on beside it.
        InstallProductTask::Ptr task(new InstallProductTask(RemoteProductDefinition(revisions.front(), revisions, "en", false)));
        task->resultEvent += Poco::delegate(&events, &TaskEvents::onResult);
        task->progressEvent += Poco::delegate(&events, &TaskEvents::onProgress);
        task->stateChangedEvent += Poco::delegate(&events, &TaskEvents::onStateChanged);
        return task;
    }

    // The product as the index and its database hold it; null when the index does not list it.
    static ProductInfo::Ptr StoredProduct(const std::string& gameId)
    {
        StorageDBSerializer::ProductList index;
        StorageDBSerializer::DeserializeIndex(index);
        for (ProductInfo::Ptr product : index) {
            if (product->getGameId() != gameId) continue;
            // The entry found in the index is filled in place from the product's own database, so
            // the caller gets both sources in one object.
            StorageDBSerializer::DeserializeProduct(gameId, *product);
            return product;
        }
        return ProductInfo::Ptr();
    }

    // Counts both steps of getting a manifest: asking for its link, where "/rootManifests" may
    // stand anywhere in the path, and fetching the file, whose path has to begin with
    // "/cdn/manifests/". Zero means that the task ended before either step.
    size_t ManifestRequests()
    {
        size_t count = 0;
        for (const auto& entry : m_emulator.requestLog().entries()) {
            if (entry.path.find("/rootManifests") != std::string::npos || entry.path.rfind("/cdn/manifests/", 0) == 0)
                ++count;
        }
        return count;
    }

    // Declared first and so destroyed last, which keeps the support root in place until the other
    // members are gone.
    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_storeDir;
    OrvaneEmulator::StoreEmulator m_emulator;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    // The core is given the addresses of the preferences and the listener. Both must exist until
    // TearDown has shut it down.
    UserPreferences m_preferences;
    QuietListener m_listener;
};

}  // namespace

// Each case breaks one step and expects that step's own result. The log line and the manifest
// requests show how far the run came, so a right result from the wrong step would still fail.
TEST_F(InstallProductTaskTest, EndsBeforeAnyFileWithTheResultOfTheFailingStep)
{
    using OrvaneEmulator::FaultKind;
    using OrvaneEmulator::FaultRule;
    struct Case {
        const char* name;
        tRevisionList revisions;
        std::vector<FaultRule> faults;
        bool revokeAddOn;
        EInstallResult result;
        bool manifestAsked;
        const char* logLine;
    };
    // Answers the request for the manifest link with 503, which the task has to report as a
    // connection problem and not as an unknown game.
    FaultRule linkDown;
    linkDown.kind = FaultKind::Status;
    linkDown.route = "*/rootManifests";
    linkDown.status = 503;
    linkDown.times = 0;
    // The copy keeps the route and repeat setting and changes just the status. The two cases thus
    // show that 404 alone turns the same failed request into IR_GameNotKnown.
    FaultRule noManifest = linkDown;
    noManifest.status = 404;
    // Here the link request succeeds and the manifest itself arrives 40 bytes short. The failure
    // then lies in reading the content, which is reported as a server problem.
    FaultRule truncated;
    truncated.kind = FaultKind::ShortBody;
    truncated.route = "/cdn/manifests/*";
    truncated.bytesMissing = 40;
    truncated.times = 0;
    // In the first case the base game is owned and the add-on is not, yet the whole installation
    // is refused before a manifest is asked for. The log line names 1700000001, the product of the
    // task, and not the add-on that lacks the licence.
    const Case cases[] = {
        {"add-on not owned", {kBaseGame, kAddOn}, {}, true, IR_NotAuthorized, false,
         "Checking user licences for gid 1700000001 failed - user is not authorized"},
        {"no manifest for this platform", {kBaseGame}, {noManifest}, false, IR_GameNotKnown, true,
         "Deserializing game manifest..."},
        {"manifest link unreachable", {kBaseGame}, {linkDown}, false, IR_ConnectionProblem, true,
         "Deserializing game manifest..."},
        {"manifest cut short", {kBaseGame}, {truncated}, false, IR_ServerProblem, true,
         "Failed to deserialize manifest for product: 1700000001."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one emulator. Without clearing, a fault from the case before would still
        // apply, and its manifest requests would be counted again.
        m_emulator.faults().clear();
        m_emulator.requestLog().clear();
        for (const FaultRule& rule : c.faults) m_emulator.faults().add(rule);
        if (c.revokeAddOn) {
            ASSERT_TRUE(m_emulator.accounts().revokeGame(kUserId, kAddOn));
        } else {
            // Gives back what the first case revoked. The return value is not checked, because in
            // later cases the account already owns the add-on.
            m_emulator.accounts().grantGame(kUserId, kAddOn);
        }
        OrvaneTest::LogCapture log;
        OrvaneTest::ProblemReportsFinished reports;
        TaskEvents events;
        InstallProductTask::Ptr task = MakeTask(c.revisions, events);
        task->doWork();

        // This has to stop the test on failure, as the next lines read the first result. It also
        // shows that the task reports once and not once per failing step.
        ASSERT_EQ(events.results.size(), 1u);
        EXPECT_EQ(events.results[0], c.result);
        EXPECT_EQ(task->getResult(), OptionalInstallResult(c.result));
        EXPECT_EQ(log.count(c.logLine), 1u);
        EXPECT_EQ(ManifestRequests() > 0, c.manifestAsked);
        // Nothing was downloaded, nothing reached the phases after initializing.
        for (const auto& progress : events.progress) {
            EXPECT_EQ(progress.statusCode, ISC_Initializing);
            EXPECT_EQ(progress.progress, 0.0f);
        }
        for (const auto& entry : m_emulator.requestLog().entries()) EXPECT_NE(entry.path.rfind("/cdn/depots/", 0), 0u) << entry.path;
        // A game new to this machine never looks installed, whatever ended the run.
        ASSERT_FALSE(events.resultStates.empty());
        EXPECT_NE(events.resultStates[0], PS_Installed);
        // Whether the index lists the game after a failed run is left open here. If it does, the
        // stored state must not claim an installation either.
        const ProductInfo::Ptr stored = StoredProduct(c.revisions.front());
        if (stored) {
            EXPECT_NE(stored->getProductState(), PS_Installed);
        }
    }
}

// A refusal has to lead back to the state that was true before the task began. PS_Updating becomes
// PS_Installed because the game was there before the refused update, while PS_Installing and
// PS_Offline stay, as neither stands for a finished installation.
TEST_F(InstallProductTaskTest, LostLicenceKeepsAnInstalledGameInstalledAndANeverInstalledOneUnlisted)
{
    // The licence is gone for the whole test, so every case ends at the ownership question and
    // differs just in what was stored before.
    ASSERT_TRUE(m_emulator.accounts().revokeGame(kUserId, kBaseGame));
    struct Case {
        const char* name;
        EProductState storedBefore;  // PS_None: the index does not list the game
        bool listedAfter;
        EProductState stateAfter;
    } cases[] = {
        {"never installed", PS_None, false, PS_None},
        {"interrupted first installation", PS_Installing, true, PS_Installing},
        {"found on disk, never installed here", PS_Offline, true, PS_Offline},
        {"installed, update refused", PS_Updating, true, PS_Installed},
        {"installed", PS_Installed, true, PS_Installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the index entry and the product's database have to go, or a case would start with
        // what the one before it left behind.
        StorageDBSerializer::DeleteProductFromIndex(kBaseGame);
        StorageDBSerializer::DeleteProductDB(kBaseGame);
        if (c.storedBefore != PS_None) {
            ProductInfo product(kBaseGame);
            product.setProductState(c.storedBefore, false);
            product.setLocalPath(m_root.path() + "/Library/Orvane Sample Game");
            // The product goes into its own database and into the index, as an earlier run would
            // leave it. StoredProduct starts from the index and would not find a product that is
            // just in its database.
            ASSERT_TRUE(StorageDBSerializer::SerializeProduct(product));
            ASSERT_TRUE(StorageDBSerializer::UpdateProductInIndex(product));
        }
        TaskEvents events;
        InstallProductTask::Ptr task = MakeTask({kBaseGame}, events);
        task->doWork();
        ASSERT_EQ(events.results.size(), 1u);
        EXPECT_EQ(events.results[0], IR_NotAuthorized);
        EXPECT_EQ(events.resultStates[0], c.stateAfter);
        const ProductInfo::Ptr stored = StoredProduct(kBaseGame);
        // Comparing the pointer as a bool covers both directions: a game that should be listed is
        // there, and one that was never installed has not been added.
        ASSERT_EQ(static_cast<bool>(stored), c.listedAfter);
        if (stored) {
            EXPECT_EQ(stored->getProductState(), c.stateAfter);
            // The refused installation leaves no identification to resume from.
            EXPECT_EQ(static_cast<bool>(stored->getRemoteIdentification()), false);
        }
    }
}

// A result that has been set is not replaced by a later one. After onAuthLost and then abort the
// task reports IR_NotAuthorized, and after abort alone IR_Aborted.
TEST_F(InstallProductTaskTest, FirstResultSetIsTheOneReported)
{
    struct Case {
        const char* name;
        bool authLost;
        EInstallResult result;
    } cases[] = {
        {"aborted", false, IR_Aborted},
        {"authorization lost, then aborted", true, IR_NotAuthorized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageDBSerializer::DeleteProductFromIndex(kBaseGame);
        StorageDBSerializer::DeleteProductDB(kBaseGame);
        TaskEvents events;
        InstallProductTask::Ptr task = MakeTask({kBaseGame}, events);
        // Both calls come before doWork on the same thread, so their order is fixed and the
        // outcome does not depend on timing.
        if (c.authLost) task->onAuthLost();
        task->abort();
        task->doWork();
        ASSERT_EQ(events.results.size(), 1u);
        EXPECT_EQ(events.results[0], c.result);
        // Stopped before the synchronizer: no file was asked for.
        for (const auto& entry : m_emulator.requestLog().entries()) EXPECT_NE(entry.path.rfind("/cdn/depots/", 0), 0u) << entry.path;
        // An interrupted first installation stays resumable, never installed.
        EXPECT_NE(events.resultStates[0], PS_Installed);
    }
}

TEST_F(InstallProductTaskTest, ProgressIsCompleteOnceFilesAreBeingMoved)
{
    // The refused run is a quick way to a task that has a current product but no downloaded bytes.
    // The phases are then posted by hand, without installing anything.
    ASSERT_TRUE(m_emulator.accounts().revokeGame(kUserId, kBaseGame));
    TaskEvents events;
    InstallProductTask::Ptr task = MakeTask({kBaseGame}, events);
    task->doWork();
    ASSERT_TRUE(task->getCurrentProduct());
    // Nothing is downloading: the product's own progress says 0 in every phase.
    const EInstallStatusCode codes[] = {ISC_Downloading, ISC_UpdatingGameFiles, ISC_UpdatingGameFilesUnused,
                                        ISC_InstallingSupportComponents, ISC_Finished};
    for (EInstallStatusCode code : codes) {
        SCOPED_TRACE(code);
        // Drops the events of the run itself and of the code before, so that the size check sees
        // just the one raised by this post.
        events.progress.clear();
        task->postNotification_StatusCode(code);
        ASSERT_EQ(events.progress.size(), 1u);
        EXPECT_EQ(events.progress[0].statusCode, code);
        // While downloading, the product's own figure of 0 is passed on. In the other four phases
        // 1 is reported in its place, or the progress would fall back to 0 although the download
        // is over.
        EXPECT_EQ(events.progress[0].progress, code == ISC_Downloading ? 0.0f : 1.0f);
        EXPECT_EQ(task->getStatusCode(), code);
    }
}

// The product is written whole once per phase change (before disk space is allocated, before the
// files are moved, and once installed), its file records in batches in between; what ends up
// stored is the installed game with no installation pending.
TEST_F(InstallProductTaskTest, InstallWritesTheWholeProductOncePerPhaseChange)
{
    TaskEvents events;
    InstallProductTask::Ptr task = MakeTask({kBaseGame}, events);
    // The counter may already include earlier writes, so the test compares the difference across
    // the run and not the total.
    const uint64_t before = ProductStore::ProductWrites(kBaseGame);
    task->doWork();
    ASSERT_EQ(events.results, std::vector<EInstallResult>{IR_UpToDate});
    EXPECT_EQ(ProductStore::ProductWrites(kBaseGame) - before, 3u);

    const ProductInfo::Ptr stored = StoredProduct(kBaseGame);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getProductState(), PS_Installed);
    // A remote identification left here would mark an installation as still pending. Together with
    // the empty downloading list, this shows that the finished run cleaned up after itself.
    EXPECT_FALSE(stored->getRemoteIdentification());
    EXPECT_FALSE(stored->getFiles().installed().empty());
    EXPECT_TRUE(stored->getFiles().downloading().empty());

    // Nothing left to fetch: the same three.
    TaskEvents again;
    // A new task for the same game now meets a complete installation. It goes through the same
    // phases and gives the same IR_UpToDate, so the number of whole writes must not depend on how
    // much was fetched.
    InstallProductTask::Ptr second = MakeTask({kBaseGame}, again);
    const uint64_t beforeSecond = ProductStore::ProductWrites(kBaseGame);
    second->doWork();
    ASSERT_EQ(again.results, std::vector<EInstallResult>{IR_UpToDate});
    EXPECT_EQ(ProductStore::ProductWrites(kBaseGame) - beforeSecond, 3u);
}
