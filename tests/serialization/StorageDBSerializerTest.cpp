/*
 * Checks products kept as a SQLite file plus a folder of LevelDB stores: whole writes, reads,
 * updates of single files, deletion, and behaviour under damage, locks and concurrent callers. The
 * usual path is to write a sample product, change something through the serializer or behind its
 * back, then read into a fresh product and compare. The fixture starts the serializer before each
 * test and shuts it down afterwards. A test that opens a LevelDB store itself does so between
 * serializer calls and closes it again, as such a store can be open only once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "serialization/SQLiteSession.h"
#include "serialization/SQLiteStatement.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageDBSerializer_Version2.h"
#include "serialization/StorageRecordCodec.h"
#include "serialization/StorageStoreSet.h"
#include "serialization/StorageTestProducts.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <leveldb/db.h>

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::MakeDownloading;
using OrvaneTest::MakeFullProduct;
using OrvaneTest::MakeInstalled;
using OrvaneTest::SupportRootScope;

namespace {

// Gives each test a running serializer over an empty support root. As a member, root is set up
// before SetUp and torn down after TearDown, so paths stay valid for the serializer's whole run.
class StorageDBSerializerTest : public ::testing::Test {
protected:
    void SetUp() override { StorageDBSerializer::Start(); }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    std::string storeFolder(const std::string& gameId, uint64_t store) const
    {
        return StorageStoreSet::StorePath(StorageDBSerializer_Version2::ProductFolder(gameId), store);
    }

    // Number of records in one store of a product, read with LevelDB directly.
    size_t recordsIn(const std::string& gameId, uint64_t store) const
    {
        // Works only while no handle has the store open. Default options do not create a missing
        // store, so an absent one fails the expectation and counts as 0 records.
        leveldb::DB* db = nullptr;
        leveldb::Options options;
        EXPECT_TRUE(leveldb::DB::Open(options, storeFolder(gameId, store), &db).ok());
        if (!db) return 0;
        size_t count = 0;
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) ++count;
        // LevelDB requires iterators to be destroyed before their database, so this cannot wait
        // for the end of the scope, which comes after the delete.
        it.reset();
        delete db;
        return count;
    }

    // The session is a local, so its connection is closed before the caller goes back to the
    // serializer.
    int64_t storedVersion(const std::string& gameId)
    {
        SQLiteSession session(StorageDBSerializer::getDBpath(gameId));
        return StorageDBSerializer::FetchVersion(session);
    }

    SupportRootScope root;
};

}  // namespace

TEST_F(StorageDBSerializerTest, ProductRoundTripsWithEveryRecord)
{
    auto product = MakeFullProduct("1207658924");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
    EXPECT_EQ(storedVersion("1207658924"), 2);

    ProductInfo read("1207658924");
    read.setDownloadsPath("/elsewhere");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("1207658924", read));
    OrvaneTest::ExpectSameStoredProduct(*product, read);
    const auto file = read.getFiles().findDownloadingFileInfo("data/pack.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getParts().getPartsCount(), 100);
    // Exactly 3 marks, together with the three checks below, rule out any other marked part among
    // the 100.
    EXPECT_EQ(file->getParts().getMarkedPartsCount(), 3u);
    for (uint32_t part : {0u, 33u, 99u}) EXPECT_TRUE(file->getParts().getPartState(part)) << part;

    // A second full write replaces everything: nothing of the first remains.
    ProductInfo smaller("1207658924");
    // This one file is all the second write contains. Records left from the full product, in
    // whichever store, would make the comparison below fail.
    smaller.getFiles().addInstalledFileInfo(MakeInstalled(smaller, "only", ""));
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(smaller));
    ProductInfo again("1207658924");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("1207658924", again));
    OrvaneTest::ExpectSameStoredProduct(smaller, again);
}

TEST_F(StorageDBSerializerTest, StoresLiveInFoldersNamedByTheirDecimalIdentifier)
{
    struct Case {
        const char* name;
        uint64_t id;
        const char* folder;
    };
    // The decimal names belong to the layout on disk: with a changed identifier, the serializer
    // would look in another folder and miss data already stored. Writing them out as text keeps
    // the expectation independent of the constants.
    const Case cases[] = {
        {"Directories", StorageStoreSet::DB_Directories, "7445457456008365310"},
        {"DownloadingFilesSmall", StorageStoreSet::DB_DownloadingFilesSmall, "4354606828152286047"},
        {"DownloadingFilesMedium", StorageStoreSet::DB_DownloadingFilesMedium, "7276894619026513845"},
        {"DownloadingFilesBig", StorageStoreSet::DB_DownloadingFilesBig, "17009539477644352662"},
        {"InstalledFiles", StorageStoreSet::DB_InstalledFiles, "5780507908600934186"},
        {"InstalledSymLinks", StorageStoreSet::DB_InstalledSymLinks, "9515384975614945869"},
        {"Redistributables", StorageStoreSet::DB_Redistributables, "2643716305549761823"},
        {"Support", StorageStoreSet::DB_Support, "7837546679344374138"},
    };
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*MakeFullProduct("P")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion has to be unsigned: 17009539477644352662 is above the signed 64-bit
        // maximum of 9223372036854775807 and would print as a negative number.
        EXPECT_EQ(std::to_string(c.id), c.folder);
        EXPECT_TRUE(Poco::File(root.path() + "/Storage/P/" + c.folder).isDirectory());
    }
}

// Files go to the small, medium or big store by their part words, are found there by their path
// hash, and move when their part count changes class.
TEST_F(StorageDBSerializerTest, DownloadingFilesGoToTheStoreOfTheirSize)
{
    struct Case {
        uint16_t parts;
        uint64_t store;
    };
    // The counts sit on both sides of each border: 63 is the last for the small store and 64 the
    // first for the medium one, 319 the last for medium and 320 the first for big.
    const Case cases[] = {{63, StorageStoreSet::DB_DownloadingFilesSmall},
                          {64, StorageStoreSet::DB_DownloadingFilesMedium},
                          {319, StorageStoreSet::DB_DownloadingFilesMedium},
                          {320, StorageStoreSet::DB_DownloadingFilesBig}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts);
        const std::string gameId = "g" + std::to_string(c.parts);
        ProductInfo product(gameId);
        // Marks the first and the last part, for example 0 and 62 of 63, so losing either end of
        // the part states shows up in the comparison.
        product.getFiles().addDownloadingFileInfo(MakeDownloading(product, "f", c.parts, {0, uint32_t(c.parts - 1)}));
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(product));
        // All three stores are counted, not just the expected one, because a file recorded in two
        // of them would have two competing states.
        for (const uint64_t store : {StorageStoreSet::DB_DownloadingFilesSmall, StorageStoreSet::DB_DownloadingFilesMedium,
                                     StorageStoreSet::DB_DownloadingFilesBig}) {
            EXPECT_EQ(recordsIn(gameId, store), store == c.store ? 1u : 0u) << store;
        }
        ProductInfo read(gameId);
        ASSERT_TRUE(StorageDBSerializer::DeserializeProduct(gameId, read));
        OrvaneTest::ExpectSameStoredProduct(product, read);
    }

    // The 63-part file grows to 320 parts through a single-file update: its small record goes.
    ProductInfo product("g63");
    const auto grown = MakeDownloading(product, "f", 320, {319});
    ASSERT_TRUE(StorageDBSerializer::UpdateFileInProduct("g63", grown));
    EXPECT_EQ(recordsIn("g63", StorageStoreSet::DB_DownloadingFilesSmall), 0u);
    EXPECT_EQ(recordsIn("g63", StorageStoreSet::DB_DownloadingFilesBig), 1u);
    ProductInfo read("g63");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("g63", read));
    const auto file = read.getFiles().findDownloadingFileInfo("f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getParts().getPartsCount(), 320);
    EXPECT_TRUE(file->getParts().getPartState(319));
    // Part 319 is the only mark. Parts 0 and 62 were marked in the old record and must not carry
    // over into the new one.
    EXPECT_EQ(file->getParts().getMarkedPartsCount(), 1u);
}

TEST_F(StorageDBSerializerTest, FileOfSizeZeroReadsBackWithoutParts)
{
    ProductInfo product("Z");
    // The file is built with 3 parts and a mark on part 1, then its size is set to 0. Reading has
    // to follow the size, so neither the parts nor the mark come back.
    auto file = MakeDownloading(product, "empty", 3, {1});
    file->setSize(0);
    product.getFiles().addDownloadingFileInfo(file);
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(product));
    ProductInfo read("Z");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("Z", read));
    const auto readFile = read.getFiles().findDownloadingFileInfo("empty");
    ASSERT_TRUE(readFile);
    EXPECT_EQ(readFile->getParts().getPartsCount(), 0);
    EXPECT_EQ(readFile->getFileInfo().getSize(), 0u);
}

TEST_F(StorageDBSerializerTest, FileUpdatesReplaceOnlyTheirRecords)
{
    auto product = MakeFullProduct("U");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));

    auto installed = MakeInstalled(*product, "bin/game", "ffffffffffffffffffffffffffffffff");
    auto added = MakeInstalled(*product, "bin/new", "");
    ASSERT_TRUE(StorageDBSerializer::UpdateFilesInProduct("U", StorageDBSerializer::InstalledFiles{installed, added}));
    auto downloading = MakeDownloading(*product, "data/pack.bin", 100, {0, 1, 2, 33, 99});
    ASSERT_TRUE(StorageDBSerializer::UpdateFileInProduct("U", downloading));

    // The same changes are now made to the product in memory, which becomes the expected state. A
    // record the updates should not have touched, or one they missed, appears as a difference.
    product->getFiles().insertOrUpdateInstalledFileInfo(installed);
    product->getFiles().insertOrUpdateInstalledFileInfo(added);
    product->getFiles().removeDownloadingFileInfo("data/pack.bin");
    product->getFiles().addDownloadingFileInfo(downloading);
    ProductInfo read("U");
    read.setDownloadsPath(product->getDownloadsPath());
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("U", read));
    OrvaneTest::ExpectSameStoredProduct(*product, read);
}

TEST_F(StorageDBSerializerTest, OperationsWithoutADatabaseFailAndCreateNothing)
{
    ProductInfo product("none");
    EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("none", product));
    EXPECT_FALSE(StorageDBSerializer::UpdateFileInProduct("none", MakeInstalled(product, "a", "")));
    EXPECT_FALSE(StorageDBSerializer::UpdateFilesInProduct("none", StorageDBSerializer::DownloadingFiles{
                                                                       MakeDownloading(product, "a", 1, {})}));
    // Not even the shared Storage folder may appear, so a failed read or update leaves nothing
    // that could later pass for a product.
    EXPECT_FALSE(Poco::File(root.path() + "/Storage").exists());

    LogCapture log;
    // Deleting a product that was never stored counts as success and is logged as complete, so
    // callers need not check for it first.
    EXPECT_TRUE(StorageDBSerializer::DeleteProductDB("none"));
    EXPECT_EQ(log.count("DeleteProductDB complete for gameId none"), 1u);
}

TEST_F(StorageDBSerializerTest, DeleteRemovesTheDatabaseFileAndItsStores)
{
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*MakeFullProduct("D")));
    ASSERT_TRUE(StorageDBSerializer::DeleteProductDB("D"));
    // Both halves have to go: the SQLite file, which holds the version, and the folder with the
    // LevelDB stores.
    EXPECT_FALSE(Poco::File(StorageDBSerializer::getDBpath("D")).exists());
    EXPECT_FALSE(Poco::File(StorageDBSerializer_Version2::ProductFolder("D")).exists());
    ProductInfo read("D");
    EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("D", read));
    // Stored again later, the product starts from nothing left over.
    ProductInfo fresh("D");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(fresh));
    ProductInfo again("D");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("D", again));
    OrvaneTest::ExpectSameStoredProduct(fresh, again);
}

// A version that cannot be used makes the read fail after emptying the product's data; the next
// write stores the product with the current version.
TEST_F(StorageDBSerializerTest, UnusableVersionsEmptyTheProductAndFailTheRead)
{
    struct Case {
        const char* name;
        std::vector<std::string> sql;
    };
    // Each case starts from a product correctly stored with version 2 and spoils only the version
    // table: no table at all, a second row of 2 beside the first, or a single row with a number
    // other than the current one.
    const std::vector<Case> cases = {
        {"no DBInfo", {"DROP TABLE DBInfo"}},
        {"two rows", {"INSERT INTO DBInfo VALUES(2)"}},
        {"version 3", {"UPDATE DBInfo SET version=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address difference is the index in the vector, giving v0, v1 and v2, so each case
        // has a product of its own. This relies on c being a reference; a copy would have an
        // unrelated address.
        const std::string gameId = std::string("v") + std::to_string(&c - &cases[0]);
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*MakeFullProduct(gameId)));
        {
            // The enclosing braces close this connection before the serializer opens the same
            // file.
            SQLiteSession session(StorageDBSerializer::getDBpath(gameId));
            for (const auto& sql : c.sql) session.exec(sql);
        }
        ProductInfo read(gameId);
        EXPECT_FALSE(StorageDBSerializer::DeserializeProduct(gameId, read));
        // The count of 0 also shows that the store still exists and was closed after the failed
        // read; otherwise recordsIn could not open it.
        EXPECT_EQ(recordsIn(gameId, StorageStoreSet::DB_InstalledFiles), 0u);

        // The same identifier is written again over the emptied data, without a delete in between,
        // and has to end up with the single version row of 2.
        auto product = MakeFullProduct(gameId);
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
        EXPECT_EQ(storedVersion(gameId), 2);
        ProductInfo again(gameId);
        ASSERT_TRUE(StorageDBSerializer::DeserializeProduct(gameId, again));
        OrvaneTest::ExpectSameStoredProduct(*product, again);
    }
}

// A path that would name another file once cut to its field is refused, and nothing is written.
TEST_F(StorageDBSerializerTest, PathsLongerThanTheirFieldAreRefused)
{
    // The path has 250 + 9 = 259 bytes. Cut to the 255 the field holds, it would end in "/file"
    // and name a different file.
    const std::string longPath = std::string(250, 'a') + "/file.bin";
    struct Case {
        const char* name;
        void (*add)(ProductInfo&, const std::string&);
    };
    // Each entry puts the long path into another kind of record. The lambdas capture nothing, so
    // they convert to the plain function pointer in add.
    const Case cases[] = {
        {"downloading",
         [](ProductInfo& p, const std::string& path) { p.getFiles().addDownloadingFileInfo(MakeDownloading(p, path, 1, {})); }},
        {"installed",
         [](ProductInfo& p, const std::string& path) { p.getFiles().addInstalledFileInfo(MakeInstalled(p, path, "")); }},
        {"directory",
         [](ProductInfo& p, const std::string& path) {
             p.setDirInfo(path, DirInfo(new RemoteDirDefinition(false, path), DirInfo::STATE_DONE));
         }},
        {"link",
         [](ProductInfo& p, const std::string& path) {
             p.getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo(path, "t", "f"));
         }},
    };
    // Stays the expected content for all four cases: after each refused write the read must still
    // return it, so the refusal has to come before the old records are replaced.
    auto stored = MakeFullProduct("L");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*stored));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto product = MakeFullProduct("L");
        c.add(*product, longPath);
        EXPECT_FALSE(StorageDBSerializer::SerializeProduct(*product));
        EXPECT_EQ(log.countContaining("is longer than 255 bytes."), 1u);
        ProductInfo read("L");
        read.setDownloadsPath(stored->getDownloadsPath());
        ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("L", read));
        OrvaneTest::ExpectSameStoredProduct(*stored, read);
    }
    // The installed full path must fit too, and a refused update writes none of its files.
    ProductInfo product("L");
    // The relative path "x" is short; the local path of 301 bytes in front of it is what makes the
    // full path too long.
    product.setLocalPath("/" + std::string(300, 'd'));
    // The acceptable file "ok" comes first in the list. It would already be stored if paths were
    // checked one by one while writing, so the batch has to be checked before its first record
    // goes in.
    EXPECT_FALSE(StorageDBSerializer::UpdateFilesInProduct(
        "L", StorageDBSerializer::InstalledFiles{MakeInstalled(*stored, "ok", ""), MakeInstalled(product, "x", "")}));
    ProductInfo read("L");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("L", read));
    EXPECT_FALSE(read.getFiles().findInstalledFileInfo("ok"));
}

TEST_F(StorageDBSerializerTest, RecordOfTheWrongSizeFailsTheReadWithItsLines)
{
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*MakeFullProduct("W")));
    {
        leveldb::DB* db = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), storeFolder("W", StorageStoreSet::DB_InstalledFiles), &db).ok());
        // 567 bytes is one short of the 568 that the log line below gives for a record. One such
        // record is enough to fail the read of the whole product.
        db->Put(leveldb::WriteOptions(), StorageRecordCodec::HashKey(1), std::string(567, 'x'));
        // Deleting the database closes it and frees its lock. Left open, it would make the
        // serializer fail on opening the store and never reach the bad record.
        delete db;
    }
    LogCapture log;
    ProductInfo read("W");
    EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("W", read));
    EXPECT_EQ(log.count("Invalid struct size (567, should be 568), when trying to copy slice to the struct."), 1u);
    EXPECT_EQ(log.count("Invalid size (567) of struct, when deserializing InstalledFiles. Aborting deserialization."), 1u);

    // The product can be written again, which replaces the damaged store.
    auto product = MakeFullProduct("W");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
    ProductInfo again("W");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("W", again));
    OrvaneTest::ExpectSameStoredProduct(*product, again);
}

// Damage of one product's files is reported, recovered by the next write, and leaves other
// products alone.
TEST_F(StorageDBSerializerTest, DamagedFilesAreReportedAndRewritable)
{
    struct Case {
        const char* name;
        void (*damage)(const std::string& gameId);
    };
    const Case cases[] = {
        {"garbage database file",
         [](const std::string& gameId) {
             OrvaneTest::WriteFile(StorageDBSerializer::getDBpath(gameId), std::string(8192, '\x5a'));
         }},
        {"truncated database file",
         [](const std::string& gameId) {
             const std::string path = StorageDBSerializer::getDBpath(gameId);
             const std::string bytes = OrvaneTest::ReadFile(path);
             // The header of a SQLite file takes exactly 100 bytes, so what is left still begins
             // like a database but has lost the rest of its first page.
             OrvaneTest::WriteFile(path, bytes.substr(0, 100));
         }},
        {"store folder missing its files",
         [](const std::string& gameId) {
             const std::string folder = StorageStoreSet::StorePath(StorageDBSerializer_Version2::ProductFolder(gameId),
                                                                  StorageStoreSet::DB_InstalledFiles);
             for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
                 if (it.name() != "LOCK") it->remove(true);
             }
             // A folder without CURRENT looks to LevelDB like one with no database yet. Naming a
             // manifest that is not there makes it an existing but broken database, which cannot
             // be opened.
             OrvaneTest::WriteFile(folder + "/CURRENT", "MANIFEST-000009\n");
         }},
    };
    // Written once before any damage and read only after the last case, so it has to come through
    // three failed reads and three rewrites of its neighbours.
    auto bystander = MakeFullProduct("other");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*bystander));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gameId = std::string("d") + std::to_string(&c - cases);
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*MakeFullProduct(gameId)));
        c.damage(gameId);

        LogCapture log;
        ProductInfo read(gameId);
        EXPECT_FALSE(StorageDBSerializer::DeserializeProduct(gameId, read));
        // Only the presence of a log line is checked, since the wording depends on whether SQLite
        // or LevelDB met the damage.
        EXPECT_GE(log.lines().size(), 1u);

        auto product = MakeFullProduct(gameId);
        // The write has to succeed on top of the damaged files, with no delete beforehand; the
        // comparison then shows that the product is whole again.
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
        ProductInfo again(gameId);
        ASSERT_TRUE(StorageDBSerializer::DeserializeProduct(gameId, again));
        OrvaneTest::ExpectSameStoredProduct(*product, again);
    }
    ProductInfo other("other");
    other.setDownloadsPath(bystander->getDownloadsPath());
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("other", other));
    OrvaneTest::ExpectSameStoredProduct(*bystander, other);
}

TEST_F(StorageDBSerializerTest, GameIdentifiersThatAreNotFolderNamesAreRefused)
{
    // The last two would be valid folder names and are refused all the same, so the rule covers
    // more than dots and separators.
    for (const std::string gameId : {"", ".", "..", "../escape", "a/b", "1.rewrite", "1.replaced"}) {
        SCOPED_TRACE(gameId);
        ProductInfo product(gameId);
        EXPECT_FALSE(StorageDBSerializer::SerializeProduct(product));
        EXPECT_FALSE(StorageDBSerializer::DeserializeProduct(gameId, product));
        // Deleting is refused as well, although deleting a product that merely does not exist
        // succeeds.
        EXPECT_FALSE(StorageDBSerializer::DeleteProductDB(gameId));
    }
    // Taken literally, "../escape" would lead out of Storage and put its files directly under the
    // root, which is where these two checks look.
    EXPECT_FALSE(Poco::File(root.path() + "/escape.db").exists());
    EXPECT_FALSE(Poco::File(root.path() + "/escape").exists());
}

// Format objects hold one product at a time, so callers on several threads must be run one after
// the other; each still gets its own product back whole.
TEST_F(StorageDBSerializerTest, CallersOnSeveralThreadsEachGetTheirProduct)
{
    std::vector<std::thread> threads;
    // One counter per thread. Each thread changes only its own element and the vector is not
    // resized while they run, so no lock is needed; the main thread reads the counters after
    // joining.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it. failures is taken by reference and
        // outlives the threads, which are joined before the test ends.
        threads.emplace_back([t, &failures] {
            const std::string gameId = "t" + std::to_string(t);
            for (int i = 0; i < 4; ++i) {
                auto product = MakeFullProduct(gameId);
                // The executable differs from round to round, so a read that returned the previous
                // round's product would be noticed.
                product->addRedistInfo(RedistInfo("__redist/" + std::to_string(i), "", false));
                ProductInfo read(gameId);
                read.setDownloadsPath(product->getDownloadsPath());
                // The steps run from left to right and stop at the first failure: whole write,
                // single-file update, read, then the checks. Two redistributables are expected,
                // the sample's own and the one added above.
                if (!StorageDBSerializer::SerializeProduct(*product) ||
                    !StorageDBSerializer::UpdateFileInProduct(gameId, MakeInstalled(*product, "late", "")) ||
                    !StorageDBSerializer::DeserializeProduct(gameId, read) || read.getRedists().size() != 2 ||
                    // Redistributables come back in the order of their executables.
                    read.getRedists()[0].executable != "__redist/" + std::to_string(i) ||
                    !read.getFiles().findInstalledFileInfo("late")) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// A database another connection holds (busy), like any failure that says nothing about the file,
// fails the operation with its reason and leaves every record where it was: only a damaged file
// may be emptied or replaced.
TEST_F(StorageDBSerializerTest, VersionReadFailingForAccessKeepsTheRecordsAndTheIndex)
{
    const std::chrono::milliseconds usual = SQLiteSession::busyTimeout();
    // The timeout is a static setting that outlasts this test, so the previous value is kept for
    // later. 50 ms keeps the blocked calls below short.
    SQLiteSession::setBusyTimeout(std::chrono::milliseconds(50));
    struct Restore {
        std::chrono::milliseconds timeout;
        // Runs on every way out of the test, including the early return of a failed ASSERT, so
        // later tests get the usual timeout back.
        ~Restore() { SQLiteSession::setBusyTimeout(timeout); }
    } restore{usual};

    auto product = MakeFullProduct("1207658925");
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({product}));

    struct Case {
        const char* name;
        std::string file;
    };
    // The two cases lock one file each and leave the other free, so the calls below meet the lock
    // in different places.
    const Case cases[] = {{"product database", StorageDBSerializer::getDBpath("1207658925")},
                          {"product index", StorageDBSerializer::getIndexDBPath()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SQLiteSession holder(c.file);
            // An exclusive lock is needed because an ordinary write transaction may still let
            // other connections read, and then the version read would not fail.
            holder.exec("BEGIN EXCLUSIVE");
            ProductInfo read("1207658925");
            StorageDBSerializer::ProductList index;
            // Only one file is locked, so at least one of the two calls has to fail, whichever it
            // is. If the first fails the second is not run, so the last call made is the one that
            // met the lock, and LastFailure() refers to it.
            EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("1207658925", read) &&
                         StorageDBSerializer::DeserializeIndex(index));
            EXPECT_NE(StorageDBSerializer::LastFailure().find("locked"), std::string::npos)
                << StorageDBSerializer::LastFailure();
            // The same pattern for updates: if the index accepts the product, the file update has
            // to be the one that fails, even with an empty list of files.
            EXPECT_FALSE(StorageDBSerializer::UpdateProductInIndex(*product) &&
                         StorageDBSerializer::UpdateFilesInProduct("1207658925", StorageDBSerializer::InstalledFiles{}));
            // Ends the transaction, and the closing brace then drops the connection, before the
            // reads that have to succeed.
            holder.exec("ROLLBACK");
        }
        // Nothing has been written again since the lock was released, so a full match shows that
        // the failed calls neither emptied nor replaced the records.
        ProductInfo again("1207658925");
        ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("1207658925", again));
        OrvaneTest::ExpectSameStoredProduct(*product, again);
        StorageDBSerializer::ProductList index;
        ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(index));
        // The index must still list the one product stored at the start: an emptied index would
        // give 0 entries.
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(index.front()->getGameId(), "1207658925");
    }
}
