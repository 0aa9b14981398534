// The manifest update check against the store emulator serving the sample game, with installed
// files in a temporary folder and product databases in a private support root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/Delegate.h>

#include "client/InstalledFileInfo.h"
#include "e2e/SampleStoreSession.h"
#include "serialization/StorageDBSerializer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tasks/CheckForUpdatesToManifestsTask.h"

using namespace OrvaneClient;

namespace {

// Serves as both the product's id and its single revision, and is the id expected in the results.
const char* const kBaseGame = "1207664643";

// Joining code and id into one text lets a single comparison check the codes, the products, their
// order and that nothing extra was raised.
struct Results {
    std::vector<std::string> seen;  // "<code> <gameId>"
    void onResult(const void*, ProductUpdateCheckResultStruct& result)
    {
        seen.push_back(std::to_string(result.code) + " " + result.gameId);
    }
};

class CheckForUpdatesToManifestsTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops here when the sample store session could not be set up, since the tests need its
        // published product.
        ASSERT_EQ("", m_session.error);
        StorageDBSerializer::Start();
        // The contents are 5 and 3 bytes long, the sizes a test records for an intact
        // installation.
        OrvaneTest::WriteFile(m_game.file("bin/game"), "12345");
        OrvaneTest::WriteFile(m_game.file("data/a.txt"), "abc");
    }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    // The sample game as installed here: its two files recorded with these sizes (and a third that
    // is not on disk), its database marked as read.
    ProductInfo::Ptr Installed(uint64_t timestamp, uint64_t gameSize, uint64_t dataSize, bool withMissingFile = false)
    {
        ProductInfo::Ptr product(new ProductInfo(kBaseGame));
        product->setRevisions({kBaseGame});
        product->setLanguage("en");
        product->setTimestamp(timestamp);
        product->setLocalPath(m_game.path());
        AddFile(*product, "bin/game", gameSize);
        AddFile(*product, "data/a.txt", dataSize);
        if (withMissingFile) AddFile(*product, "data/b.txt", 1);
        // With this mark the check uses the file list built here. Without it the list is loaded
        // from the product's database, as the test with a fresh product shows.
        product->markSection(ProductInfo::SECTION_DATABASE);
        return product;
    }

    // Adds a record without touching the disk, which is how data/b.txt comes to be installed on
    // record but missing in the folder.
    void AddFile(ProductInfo& product, const std::string& path, uint64_t size)
    {
        InstalledFileInfo::Ptr file(new InstalledFileInfo(FT_GameFile, path, IFS_Verified, m_game.file(path)));
        file->setSize(size);
        product.getFiles().addInstalledFileInfo(file);
    }

    Results Run(const ProductInfoList& products)
    {
        Results results;
        CheckForUpdatesToManifestsTask::Ptr task(new CheckForUpdatesToManifestsTask(products));
        task->resultEvent += Poco::delegate(&results, &Results::onResult);
        task->doWork();
        return results;
    }

    // Declared before the session so that the private support root is in force when the session is
    // built and until it is gone.
    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::SampleStoreSession m_session;
    OrvaneTest::TempDir m_game;
};

}  // namespace

TEST_F(CheckForUpdatesToManifestsTaskTest, TimestampsAndInstalledFilesDecideTheCode)
{
    // A product with this timestamp matches the published manifest, so its files decide the code;
    // one less makes the published manifest the newer one.
    const uint64_t current = m_session.published.timestamp;
    struct Case {
        const char* name;
        uint64_t timestamp;
        uint64_t dataSize;
        bool missingFile;
        int code;
        std::string warning;  // empty: no warning at all
    };
    // Code 0 means up to date and 1 means an update is needed. In the size case 7 is recorded
    // while the file on disk has 3 bytes. The last case also lacks a file, yet expects no warning,
    // which shows that the timestamp alone settled it.
    const std::vector<Case> cases = {
        {"same manifest, every file in place", current, 3, false, 0, ""},
        {"same manifest, one file missing", current, 3, true, 1,
         "File data/b.txt not found during checking for updates " + m_game.file("data/b.txt")},
        {"same manifest, one file with another size", current, 7, false, 1,
         "File data/a.txt has invalid size during checking for updates - has 3 but expected 7"},
        {"newer manifest: no file is looked at", current - 1, 3, true, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductInfo::Ptr product = Installed(c.timestamp, 5, c.dataSize, c.missingFile);
        // Starts from the opposite of the expected state, so the check below passes only if the
        // task really changed it.
        product->setUpToDateState(c.code == 0 ? PUS_NeedsUpdate : PUS_UpToDate);
        OrvaneTest::LogCapture log;
        const Results results = Run({product});
        EXPECT_EQ((std::vector<std::string>{std::to_string(c.code) + " " + kBaseGame}), results.seen);
        EXPECT_EQ(c.code == 1 ? PUS_NeedsUpdate : PUS_UpToDate, product->getUpToDateState());
        // Counting by prefix catches warnings about other files too, so an intact file that was
        // wrongly reported would fail the case.
        const size_t warnings = log.countStartingWith("File ");
        if (c.warning.empty()) {
            EXPECT_EQ(0u, warnings);
        } else {
            EXPECT_EQ(1u, warnings);
            EXPECT_EQ(1u, log.count(c.warning, Poco::Message::PRIO_WARNING));
        }
    }
}

TEST_F(CheckForUpdatesToManifestsTaskTest, InstalledFilesComeFromTheDatabaseWhenNotRead)
{
    ProductInfo::Ptr stored = Installed(m_session.published.timestamp, 5, 3, true);
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*stored));
    // This object has no file records and no database mark. The missing data/b.txt is known solely
    // from the stored copy, so code 1 and its warning prove that the list was loaded.
    ProductInfo::Ptr fresh(new ProductInfo(kBaseGame));
    fresh->setRevisions({kBaseGame});
    fresh->setLanguage("en");
    fresh->setTimestamp(m_session.published.timestamp);

    OrvaneTest::LogCapture log;
    const Results results = Run({fresh});
    EXPECT_EQ((std::vector<std::string>{std::string("1 ") + kBaseGame}), results.seen);
    EXPECT_EQ(1u, log.countStartingWith("File data/b.txt not found during checking for updates"));
    EXPECT_TRUE(fresh->hasLoadedSection(ProductInfo::SECTION_DATABASE));
}

TEST_F(CheckForUpdatesToManifestsTaskTest, ProductsWithoutAReadableManifestGetNoResult)
{
    ProductInfo::Ptr unknown(new ProductInfo("777"));
    unknown->setRevisions({"777"});
    ProductInfo::Ptr known = Installed(m_session.published.timestamp, 5, 3);
    // The product without a manifest comes first, so the result for the second shows that the
    // check carries on after it.
    const Results results = Run({unknown, known});
    EXPECT_EQ((std::vector<std::string>{std::string("0 ") + kBaseGame}), results.seen);
}

TEST_F(CheckForUpdatesToManifestsTaskTest, AnAbortedCheckRaisesNothing)
{
    Results results;
    // This product would otherwise give code 0, so the empty list is due to the abort.
    CheckForUpdatesToManifestsTask::Ptr task(
        new CheckForUpdatesToManifestsTask({Installed(m_session.published.timestamp, 5, 3)}));
    task->resultEvent += Poco::delegate(&results, &Results::onResult);
    task->abort();
    task->doWork();
    EXPECT_TRUE(results.seen.empty());
}
