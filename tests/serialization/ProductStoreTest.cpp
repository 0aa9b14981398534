// The product's handle: opened once, it keeps the product's stores open across batches and
// shares them with the static operations of the same process; its failures say which product and
// why; removing the product's records leaves nothing of them behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Poco/File.h>

#include <leveldb/db.h>

#include "client/ProductInfo.h"
#include "serialization/ProductFolderSwap.h"
#include "serialization/ProductStore.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageDBSerializer_Version2.h"
#include "serialization/StorageStoreSet.h"
#include "serialization/StorageTestProducts.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::MakeDownloading;
using OrvaneTest::MakeFullProduct;
using OrvaneTest::MakeInstalled;
using OrvaneTest::SupportRootScope;

namespace {

// Runs the storage layer around each test. The root member is constructed before SetUp and
// destroyed after TearDown, so the layer starts and stops while the temporary support root exists.
class ProductStoreTest : public ::testing::Test {
protected:
    void SetUp() override { StorageDBSerializer::Start(); }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    // A null handle is recorded as a non-fatal failure with the status message and still returned,
    // so callers have to ASSERT the pointer before they use it.
    static ProductStore::Ptr OpenOrFail(const std::string& gameId)
    {
        Status status;
        ProductStore::Ptr store = ProductStore::Open(gameId, status);
        EXPECT_TRUE(store) << status.message();
        return store;
    }

    // Whether LevelDB lets this test open one of the product's stores itself: it does not while
    // a handle has it open.
    static bool StoreOpensDirectly(const std::string& gameId)
    {
        // LevelDB locks an open database against a second open, within the same process too, so a
        // refusal here shows that a handle has the store open. Default options do not create a
        // missing store, which therefore gives false as well. After a failed open db is still
        // null, and deleting null does nothing.
        leveldb::DB* db = nullptr;
        const leveldb::Status opened = leveldb::DB::Open(
            leveldb::Options(),
            StorageStoreSet::StorePath(StorageDBSerializer_Version2::ProductFolder(gameId),
                                       StorageStoreSet::DB_InstalledFiles),
            &db);
        delete db;
        return opened.ok();
    }

    SupportRootScope root;
};

}  // namespace

TEST_F(ProductStoreTest, OneHandleKeepsTheStoresOpenAcrossBatchesAndSharesThem)
{
    auto product = MakeFullProduct("1207658924");
    ProductStore::Ptr store = OpenOrFail("1207658924");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write(*product).ok());

    // Batch after batch lands in the same open stores.
    for (int batch = 0; batch < 3; ++batch) {
        // Three batches of four distinct paths, b0/f0 to b2/f3, make up the 12 additional
        // installed files counted further down.
        ProductStore::InstalledFiles installed;
        for (int i = 0; i < 4; ++i) {
            installed.push_back(MakeInstalled(*product, "b" + std::to_string(batch) + "/f" + std::to_string(i), ""));
        }
        ASSERT_TRUE(store->storeFiles(installed).ok());
        // The same path goes in with each batch and has to replace its record. The five parts
        // marked here are the 5 expected when the product is read back.
        ASSERT_TRUE(store->storeFiles(ProductStore::DownloadingFiles{MakeDownloading(*product, "data/pack.bin", 100,
                                                                                     {0, 1, 2, 33, 99})})
                        .ok());
        EXPECT_FALSE(StoreOpensDirectly("1207658924")) << "batch " << batch << " closed the stores";
    }

    // The same process gets the same handle, and the static operations work through it.
    Status status;
    // Equal raw pointers show that Open returned the object already in use and not a second one
    // over the same stores. The pointer it returns is a temporary, so store remains the only
    // handle this test keeps.
    EXPECT_EQ(ProductStore::Open("1207658924", status).get(), store.get());
    ProductInfo read("1207658924");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("1207658924", read));
    EXPECT_EQ(read.getFiles().installed().size(), product->getFiles().installed().size() + 12);
    ASSERT_TRUE(read.getFiles().findDownloadingFileInfo("data/pack.bin"));
    EXPECT_EQ(read.getFiles().findDownloadingFileInfo("data/pack.bin")->getParts().getMarkedPartsCount(), 5u);
    ASSERT_TRUE(StorageDBSerializer::UpdateFilesInProduct(
        "1207658924", StorageDBSerializer::InstalledFiles{MakeInstalled(*product, "late", "")}));

    // Dropped, the handle closes them.
    store.reset();
    EXPECT_TRUE(StoreOpensDirectly("1207658924"));
    ProductInfo after("1207658924");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("1207658924", after));
    EXPECT_TRUE(after.getFiles().findInstalledFileInfo("late"));
}

TEST_F(ProductStoreTest, FailuresSayWhichProductAndWhy)
{
    {
        // Opening a product without records succeeds. It is the operations needing records that
        // fail, and the missing database file at the end shows that neither of them created one on
        // the way.
        ProductStore::Ptr store = OpenOrFail("norecords");
        ASSERT_TRUE(store);
        ProductInfo product("norecords");
        const Status read = store->read(product);
        const Status stored = store->storeFiles(ProductStore::InstalledFiles{MakeInstalled(product, "a", "")});
        for (const Status& status : {read, stored}) {
            EXPECT_FALSE(status.ok());
            EXPECT_NE(status.message().find("'norecords'"), std::string::npos) << status.message();
            EXPECT_NE(status.reason().find("no records"), std::string::npos) << status.message();
        }
        EXPECT_FALSE(Poco::File(StorageDBSerializer::getDBpath("norecords")).exists());
    }
    {
        auto product = MakeFullProduct("long");
        ProductStore::Ptr store = OpenOrFail("long");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->write(*product).ok());
        // A 300-byte path does not fit the record's field; it is refused with a reason instead of
        // being stored shortened.
        const Status stored =
            store->storeFiles(ProductStore::InstalledFiles{MakeInstalled(*product, std::string(300, 'x'), "")});
        EXPECT_FALSE(stored.ok());
        EXPECT_NE(stored.reason().find("longer than a record holds"), std::string::npos) << stored.message();
        // A failure met through the handle is also visible to users of the static operations, with
        // the same reason.
        EXPECT_EQ(StorageDBSerializer::LastFailure(), stored.reason());
    }
    // Here Open itself fails and gives no handle, unlike "norecords" above, which is a usable name
    // that merely has no data.
    for (const std::string gameId : {"", "..", "a/b"}) {
        Status status;
        EXPECT_FALSE(ProductStore::Open(gameId, status)) << gameId;
        EXPECT_FALSE(status.ok()) << gameId;
    }
}

TEST_F(ProductStoreTest, RemovingAProductLeavesNoneOfItsRecords)
{
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*MakeFullProduct("gone")));
    const std::string folder = StorageDBSerializer_Version2::ProductFolder("gone");
    ASSERT_TRUE(Poco::File(folder).exists());
    // What a rewrite cut short leaves beside the stores goes with them.
    Poco::File(ProductFolderSwap::BuildFolder(folder)).createDirectories();

    ASSERT_TRUE(StorageDBSerializer::DeleteProductDB("gone"));
    EXPECT_FALSE(Poco::File(StorageDBSerializer::getDBpath("gone")).exists());
    EXPECT_FALSE(Poco::File(folder).exists());
    EXPECT_FALSE(Poco::File(ProductFolderSwap::BuildFolder(folder)).exists());

    // Through a handle that is still used afterwards: later operations start from nothing.
    ProductStore::Ptr store = OpenOrFail("gone");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write(*MakeFullProduct("gone")).ok());
    // The handle stays valid after remove(): the read that follows fails for lack of records, and
    // the write after it creates them anew.
    ASSERT_TRUE(store->remove().ok());
    EXPECT_FALSE(Poco::File(folder).exists());
    ProductInfo read("gone");
    EXPECT_FALSE(store->read(read).ok());
    // An empty product is written where a full one was removed, so any record that survived would
    // show up as a difference in the comparison.
    ProductInfo fresh("gone");
    ASSERT_TRUE(store->write(fresh).ok());
    ProductInfo again("gone");
    ASSERT_TRUE(store->read(again).ok());
    OrvaneTest::ExpectSameStoredProduct(fresh, again);
}

TEST_F(ProductStoreTest, OnlyWholeProductWritesAreCounted)
{
    auto product = MakeFullProduct("counted");
    // The counter is static and may have counted earlier writes in this process, so the test
    // compares a difference and does not assume it starts at 0.
    const uint64_t before = ProductStore::ProductWrites("counted");
    ProductStore::Ptr store = OpenOrFail("counted");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write(*product).ok());
    ASSERT_TRUE(store->storeFiles(ProductStore::InstalledFiles{MakeInstalled(*product, "a", "")}).ok());
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
    // The two counted writes are the one through the handle and the one through SerializeProduct;
    // the storeFiles call between them adds nothing.
    EXPECT_EQ(ProductStore::ProductWrites("counted") - before, 2u);
}
