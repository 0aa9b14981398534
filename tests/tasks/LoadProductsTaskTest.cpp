// Product loading at start-up on real product databases in a private support root: the index's
// products with their game information files, the offline record for an unknown selected game,
// the written index, a failed index write and an abort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/File.h>

#include "serialization/StorageDBSerializer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tasks/LoadProductsTask.h"

using namespace OrvaneClient;

namespace {

// The count tells a load that raised nothing from one that raised an empty or failed result. The
// last result has a meaning just when the count is above zero.
struct Outcome {
    int results = 0;
    ProductsLoaded_Result last;
    void onResult(const void*, ProductsLoaded_Result& result)
    {
        ++results;
        last = result;
    }
};

std::vector<std::string> GameIds(const ProductInfoList& products)
{
    std::vector<std::string> ids;
    for (const auto& product : products) ids.push_back(product->getGameId());
    return ids;
}

// The support root is a member and so exists before SetUp starts the databases. Each test
// therefore begins with an empty store, and Shutdown runs before the folder goes.
class LoadProductsTaskTest : public ::testing::Test {
protected:
    void SetUp() override { StorageDBSerializer::Start(); }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    // The load runs on the calling thread, so the outcome is complete once doWork returns. Zero
    // results then means that no event was raised, not that one is still to come.
    Outcome Run(LoadProductsTask& task)
    {
        Outcome outcome;
        task.resultEvent += Poco::delegate(&outcome, &Outcome::onResult);
        task.doWork();
        return outcome;
    }

    // Stores products as an earlier run would have: each in its database and all in the index.
    void Index(const std::vector<ProductInfo::Ptr>& products)
    {
        StorageDBSerializer::ProductList list;
        for (ProductInfo::Ptr product : products) {
            ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
            list.push_back(product);
        }
        ASSERT_TRUE(StorageDBSerializer::SerializeIndex(list));
    }

    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_games;
};

}  // namespace

// A selected game that the index does not know is added as PS_OfflineUnplayable in all three
// cases. Its folder is kept just when it exists: a path to a missing folder is stored as empty,
// although the first log line still shows the path as given.
TEST_F(LoadProductsTaskTest, UnknownSelectedGameBecomesAnOfflineProduct)
{
    struct Case {
        const char* name;
        std::string localPath;
        std::string expectedPath;
    };
    const std::string existing = m_games.path();
    const std::vector<Case> cases = {
        {"its folder exists", existing, existing},
        {"its folder is missing", m_games.file("missing"), ""},
        {"no folder given", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so each needs an id that is not indexed yet: 900, 901 and
        // 902.
        const std::string gameId = "90" + std::to_string(n++);
        OrvaneTest::LogCapture log;
        LoadProductsTask::Ptr task(new LoadProductsTask(c.localPath, gameId));
        const Outcome outcome = Run(*task);
        ASSERT_EQ(1, outcome.results);
        EXPECT_FALSE(outcome.last.failed);
        const ProductInfo::Ptr product = task->findExistingProductInfo(gameId);
        ASSERT_TRUE(product);
        EXPECT_EQ(PS_OfflineUnplayable, product->getProductState());
        EXPECT_EQ(c.expectedPath, product->getLocalPath());
        EXPECT_EQ(1u, log.count("Created offline product info: gameID " + gameId + ", path " + c.expectedPath));
        EXPECT_EQ(1u, log.count("Initializing LoadProductsTask for gameId " + gameId + ", path " + c.localPath));

        // Stored: in its own database and in the index the next start reads.
        ProductInfo stored;
        EXPECT_TRUE(StorageDBSerializer::DeserializeProduct(gameId, stored));
        StorageDBSerializer::ProductList index;
        ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(index));
        // The index grows from case to case. In the third it holds 900, 901 and 902, and the game
        // just added has to come last, in memory as well as in the stored index.
        EXPECT_EQ(GameIds(outcome.last.products), GameIds(index));
        EXPECT_EQ(gameId, GameIds(index).back());
    }
}

// Both products come from the index, and the selected one is among them, so no offline record is
// made for it. Each keeps its place in the list and the selected one keeps its stored state.
TEST_F(LoadProductsTaskTest, IndexedProductsLoadWithTheirGameInformation)
{
    ProductInfo::Ptr base(new ProductInfo("100"));
    base->setLocalPath(m_games.path());
    base->setProductState(PS_Installed, false);
    ProductInfo::Ptr other(new ProductInfo("200"));
    other->setProductState(PS_Offline, false);
    Index({base, other});
    // The information file lies in the product's own folder and carries the game id in its name.
    // It is written after indexing, so the name "Hundred" can come just from reading this file
    // during the load.
    OrvaneTest::WriteFile(m_games.file(".zeqgame-100.info"),
                          R"({"gameId":"100","dependencyGameId":"","language":"en","name":"Hundred","workingDir":""})");

    OrvaneTest::LogCapture log;
    LoadProductsTask::Ptr task(new LoadProductsTask(m_games.path(), "100"));
    const Outcome outcome = Run(*task);
    ASSERT_EQ(1, outcome.results);
    EXPECT_FALSE(outcome.last.failed);
    EXPECT_EQ((std::vector<std::string>{"100", "200"}), GameIds(outcome.last.products));
    EXPECT_EQ(0u, log.countStartingWith("Created offline product info")) << "the selected game is indexed";
    EXPECT_EQ(1u, log.count("Found 2 games"));
    const ProductInfo::Ptr loaded = outcome.last.products.front();
    EXPECT_EQ(PS_Installed, loaded->getProductState());
    EXPECT_EQ("Hundred", loaded->getMiniManifestContents().name);
    // Product 200 was stored without a local path, so there is no folder to read information from.
    // It is still loaded, with an empty name.
    EXPECT_EQ("", outcome.last.products.back()->getMiniManifestContents().name);
}

// A failed write does not cost the caller the products. The result is still raised once and still
// holds the new offline product 300, and just its flag tells that the index was not stored.
TEST_F(LoadProductsTaskTest, FailedIndexWriteMarksTheResultFailed)
{
    // A folder where the index file belongs: it can be neither read nor written.
    Poco::File(StorageDBSerializer::getIndexDBPath()).createDirectories();
    LoadProductsTask::Ptr task(new LoadProductsTask("", "300"));
    const Outcome outcome = Run(*task);
    ASSERT_EQ(1, outcome.results);
    EXPECT_TRUE(outcome.last.failed);
    EXPECT_EQ((std::vector<std::string>{"300"}), GameIds(outcome.last.products));
}

// An abort before the run leaves no trace: no event is raised, and the index file is not even
// created, although a game was selected that would otherwise have been added.
TEST_F(LoadProductsTaskTest, AnAbortedLoadRaisesNothingAndWritesNoIndex)
{
    LoadProductsTask::Ptr task(new LoadProductsTask("", "400"));
    task->abort();
    const Outcome outcome = Run(*task);
    EXPECT_EQ(0, outcome.results);
    EXPECT_FALSE(Poco::File(StorageDBSerializer::getIndexDBPath()).exists());
}

// An empty game id means that no game is selected, so no offline product is made up for it. With
// an empty index the load still ends normally, with one result and no products.
TEST_F(LoadProductsTaskTest, NoSelectedGameAddsNothing)
{
    LoadProductsTask::Ptr task(new LoadProductsTask("", ""));
    const Outcome outcome = Run(*task);
    ASSERT_EQ(1, outcome.results);
    EXPECT_TRUE(outcome.last.products.empty());
}
