/*
 * Checks how product databases in the version 1 format are read, migrated to the current format
 * and kept when migration fails. WriteVersion1Database builds such a file with plain SQL,
 * independent of the serializer classes, and DeserializeProduct then has to migrate it while
 * loading. Another test drives StorageDBSerializer_Version1 directly through open, write, read,
 * update and close. Separate sessions on the same file confirm the version stamp and row counts
 * after these steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "common/Utilities.h"
#include "serialization/SQLiteSession.h"
#include "serialization/SQLiteStatement.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageDBSerializer_Version1.h"
#include "serialization/StorageTestProducts.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::MakeDownloading;
using OrvaneTest::MakeFullProduct;
using OrvaneTest::SupportRootScope;

namespace {

// As a member, root is set up before Start runs and is released after Shutdown.
class StorageMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { StorageDBSerializer::Start(); }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    // Works on the caller's session, so several counts and a version check can share one
    // connection. The query must yield a row; COUNT(*) does so even for an empty table.
    static int64_t Count(SQLiteSession& session, const std::string& sql)
    {
        SQLiteStatement statement(session, sql);
        EXPECT_TRUE(statement.step());
        return statement.integer(0);
    }

    SupportRootScope root;
};

// The version 1 tables exactly as that format creates them, filled by hand.
void WriteVersion1Database(const std::string& path)
{
    // SQLite does not create missing parent directories, so the folder must exist before the
    // session opens the file.
    Utilities::CreateDirectoryForFile(path);
    SQLiteSession session(path);
    // One call runs the whole script. The state and type numbers written here are what the first
    // test expects back as enum values: for example 1002 becomes IFS_Verified, 2002 becomes
    // DFS_Downloading and file type 991 becomes FT_SupportFile.
    session.exec(
        "CREATE TABLE DBInfo( version UINT16);"
        "INSERT INTO DBInfo( version) VALUES(1);"
        "CREATE TABLE Support( id INTEGER PRIMARY KEY AUTOINCREMENT, executable VARCHAR, argument VARCHAR, gameID "
        "VARCHAR);"
        "CREATE TABLE Redistributables(executable VARCHAR, argument VARCHAR, executed BOOLEAN);"
        "CREATE TABLE InstalledFiles(id INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, state INT16, hash "
        "VARCHAR(32), size INT64, fileType INT16, fullPath VARCHAR);"
        "CREATE TABLE DownloadingFiles(id INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, state INT16, hash "
        "VARCHAR(32), size INT64, fileType INT16);"
        "CREATE TABLE DownloadingParts(partId INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, partIndex UINT16, "
        "value BOOLEAN);"
        "CREATE TABLE Directories(path VARCHAR, state INT16, support BOOLEAN);"
        "CREATE TABLE InstalledSymLinks(id INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, target VARCHAR, type "
        "VARCHAR);"
        "INSERT INTO Support(executable, argument, gameID) VALUES('__support/setup.sh', '--quiet', '1207658924');"
        "INSERT INTO Redistributables VALUES('__redist/runtime.sh', '-s', 1);"
        "INSERT INTO Redistributables VALUES('__redist/other.sh', '', 0);"
        "INSERT INTO InstalledFiles(path, state, hash, size, fileType, fullPath) VALUES('bin/game', 1002, "
        "'0123456789abcdef0123456789abcdef', 4104, 990, '/games/P/bin/game');"
        "INSERT INTO InstalledFiles(path, state, hash, size, fileType, fullPath) VALUES('manual.pdf', 1000, '', 10, "
        "991, '/support/P/manual.pdf');"
        "INSERT INTO DownloadingFiles(path, state, hash, size, fileType) VALUES('data/pack.bin', 2002, '', 4194304, "
        "990);"
        "INSERT INTO DownloadingFiles(path, state, hash, size, fileType) VALUES('data/done.bin', 2004, "
        "'ffffffffffffffffffffffffffffffff', 1, 990);"
        "INSERT INTO Directories VALUES('maps', 2, 0);"
        "INSERT INTO Directories VALUES('saves', 1, 1);"
        "INSERT INTO InstalledSymLinks(path, target, type) VALUES('lib/libfoo.so', 'libfoo.so.1', 'file');");
    // Version 1 keeps a row for each part, marked or not. The prepared statement is bound anew for
    // each row: pack.bin gets parts 0 to 3 with 1 and 3 marked, and done.bin gets a single marked
    // part.
    SQLiteStatement part(session, "INSERT INTO DownloadingParts(path, partIndex, value) VALUES(?, ?, ?);");
    for (int64_t i = 0; i < 4; ++i) part.bind(1, std::string("data/pack.bin")).bind(2, i).bind(3, i == 1 || i == 3).run();
    part.bind(1, std::string("data/done.bin")).bind(2, int64_t(0)).bind(3, true).run();
}

}  // namespace

TEST_F(StorageMigrationTest, Version1DatabaseMigratesAndLoadsWithEveryRecord)
{
    const std::string path = StorageDBSerializer::getDBpath("P");
    WriteVersion1Database(path);

    ProductInfo product("P");
    // The DownloadingFiles table has no full path column, so the path comes from this setting:
    // "data/pack.bin" is expected as "/downloads/P/data/pack.bin". It must therefore be set before
    // loading. Installed files carry their own fullPath.
    product.setDownloadsPath("/downloads/P");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("P", product));

    ASSERT_EQ(product.getLocalSupportList().size(), 1u);
    EXPECT_EQ(product.getLocalSupportList()[0], RemoteSupportInfo("1207658924", "__support/setup.sh", "--quiet"));
    ASSERT_EQ(product.getRedists().size(), 2u);
    const auto& redists = product.getRedists();
    // The order of redistributables after migration is not relied on. The two are told apart by
    // executable, and the size check above makes both indexes valid.
    const bool runtimeFirst = redists[0].executable == "__redist/runtime.sh";
    const RedistInfo& runtime = redists[runtimeFirst ? 0 : 1];
    const RedistInfo& other = redists[runtimeFirst ? 1 : 0];
    EXPECT_EQ(runtime.argument, "-s");
    EXPECT_TRUE(runtime.executed);
    EXPECT_EQ(other.executable, "__redist/other.sh");
    EXPECT_FALSE(other.executed);

    const auto pack = product.getFiles().findDownloadingFileInfo("data/pack.bin");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->getState(), DFS_Downloading);
    EXPECT_EQ(pack->getFileInfo().getSize(), 4194304u);
    EXPECT_EQ(pack->getFullPath(), "/downloads/P/data/pack.bin");
    // Four parts with two marked shows that the unmarked rows, 0 and 2, count towards the total as
    // well.
    EXPECT_EQ(pack->getParts().getPartsCount(), 4);
    EXPECT_EQ(pack->getParts().getMarkedPartsCount(), 2u);
    EXPECT_TRUE(pack->getParts().getPartState(1));
    EXPECT_TRUE(pack->getParts().getPartState(3));
    const auto done = product.getFiles().findDownloadingFileInfo("data/done.bin");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->getState(), DFS_DownloadedAndVerified);
    EXPECT_EQ(done->getFileInfo().getHash(), "ffffffffffffffffffffffffffffffff");
    EXPECT_TRUE(done->getParts().allPartsMarked());

    const auto game = product.getFiles().findInstalledFileInfo("bin/game");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->getState(), IFS_Verified);
    EXPECT_EQ(game->getFileInfo().getHash(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(game->getFileInfo().getSize(), 4104u);
    EXPECT_EQ(game->getFullPath(), "/games/P/bin/game");
    const auto manual = product.getFiles().findInstalledFileInfo("manual.pdf");
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->getFileInfo().getType(), FT_SupportFile);
    EXPECT_EQ(manual->getState(), IFS_FoundNotVerified);

    ASSERT_EQ(product.getDirs().size(), 2u);
    ASSERT_NE(product.findDirInfo("maps"), nullptr);
    // The row was written as state 2 with support 0; the "saves" row has support 1 and is checked
    // below.
    EXPECT_EQ(product.findDirInfo("maps")->getState(), DirInfo::STATE_DONE);
    EXPECT_FALSE(product.findDirInfo("maps")->isSupport());
    ASSERT_NE(product.findDirInfo("saves"), nullptr);
    EXPECT_TRUE(product.findDirInfo("saves")->isSupport());

    // The current format keeps the first character of a link's type.
    ASSERT_EQ(product.getLinks().installed().size(), 1u);
    // The size was asserted to be 1, so begin() is the one link.
    const auto& link = product.getLinks().installed().begin()->second;
    EXPECT_EQ(link->getFullPath(), "lib/libfoo.so");
    EXPECT_EQ(link->getFullTargetPath(), "libfoo.so.1");
    EXPECT_EQ(link->getType(), "f");

    // Stamped with the current version; the old tables stay beside it.
    SQLiteSession session(path);
    // The load itself has changed the stamp in the file from 1 to 2.
    EXPECT_EQ(StorageDBSerializer::FetchVersion(session), 2);
    EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM InstalledFiles"), 2);
    // The migrated data has a directory named after the product, next to the untouched SQLite
    // file.
    EXPECT_TRUE(Poco::File(root.path() + "/Storage/P").isDirectory());

    // Read again from the current format alone, it is the same product.
    ProductInfo again("P");
    // The second product needs the same downloads path, because the comparison derives the
    // expected full paths of downloading files from it.
    again.setDownloadsPath("/downloads/P");
    ASSERT_TRUE(StorageDBSerializer::DeserializeProduct("P", again));
    OrvaneTest::ExpectSameStoredProduct(product, again);
}

// The version 1 format on its own: a full write, the part rows of a file and single-file updates.
TEST_F(StorageMigrationTest, Version1FormatStoresOneRowPerPart)
{
    auto product = MakeFullProduct("V1");
    // This file comes on top of the 100-part one from MakeFullProduct. Its marks include the first
    // and the last part, 0 and 69.
    product->getFiles().addDownloadingFileInfo(MakeDownloading(*product, "big.bin", 70, {0, 1, 69}));
    // The format class is used directly here, so the test prepares the folder itself before
    // opening the database.
    Utilities::CreateDirectoryForFile(StorageDBSerializer::getDBpath("V1"));

    StorageDBSerializer_Version1 format;
    ASSERT_TRUE(format.openDB("V1"));
    ASSERT_TRUE(format.serializeToDB(*product));
    {
        // The session sits in its own block so that this second connection is closed before the
        // format object goes on using the database.
        SQLiteSession session(StorageDBSerializer::getDBpath("V1"));
        EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM DownloadingParts WHERE path='big.bin'"), 70);
        // A bare column as a condition holds for nonzero values, so this counts the marked parts
        // 0, 1 and 69.
        EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM DownloadingParts WHERE path='big.bin' AND value"), 3);
    }
    ProductInfo read("V1");
    read.setDownloadsPath(product->getDownloadsPath());
    ASSERT_TRUE(format.deserializeFromDB(read));
    OrvaneTest::ExpectSameStoredProduct(*product, read);

    // Updating one file twice leaves one row for it and the new part marks.
    auto update = MakeDownloading(*product, "big.bin", 70, {5});
    ASSERT_TRUE(format.serializeSingleFileToDB(update));
    // The same file now goes through the list overload, so both ways of updating must replace the
    // existing rows.
    ASSERT_TRUE(format.serializeFilesToDB(StorageDBSerializer::DownloadingFiles{update}));
    auto installed = OrvaneTest::MakeInstalled(*product, "bin/game", "");
    // The same installed file appears twice in one call and must still end as one row. Its empty
    // hash replaces the 32-character one from the full write.
    ASSERT_TRUE(format.serializeFilesToDB(StorageDBSerializer::InstalledFiles{installed, installed}));
    // No downloads path is set this time, as only parts and hashes are checked on this product.
    ProductInfo updated("V1");
    ASSERT_TRUE(format.deserializeFromDB(updated));
    const auto big = updated.getFiles().findDownloadingFileInfo("big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->getParts().getPartsCount(), 70);
    EXPECT_EQ(big->getParts().getMarkedPartsCount(), 1u);
    EXPECT_TRUE(big->getParts().getPartState(5));
    EXPECT_EQ(updated.getFiles().findInstalledFileInfo("bin/game")->getFileInfo().getHash(), "");
    {
        SQLiteSession session(StorageDBSerializer::getDBpath("V1"));
        EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM DownloadingFiles WHERE path='big.bin'"), 1);
        // Two updates of 70 parts each must leave 70 rows; appending would have given 210 together
        // with the first write.
        EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM DownloadingParts WHERE path='big.bin'"), 70);
        EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM InstalledFiles WHERE path='bin/game'"), 1);
    }
    EXPECT_TRUE(format.closeDB("V1"));
}

// A migration whose read-back differs keeps version 1 and its data, and is tried again.
TEST_F(StorageMigrationTest, FailedMigrationKeepsTheVersion1Data)
{
    const std::string path = StorageDBSerializer::getDBpath("F");
    WriteVersion1Database(path);
    {
        // A path the current format cannot hold makes the migration's write fail.
        SQLiteSession session(path);
        SQLiteStatement insert(session, "INSERT INTO InstalledFiles(path, state, hash, size, fileType, fullPath) "
                                        "VALUES(?, 1000, '', 1, 990, '/x')");
        // The current format's path field is 256 bytes including a closing zero, so it holds at
        // most 255 characters and 300 do not fit.
        insert.bind(1, std::string(300, 'p')).run();
    }
    OrvaneTest::LogCapture log;
    ProductInfo product("F");
    EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("F", product));
    SQLiteSession session(path);
    // With the stamp still at 1 the file continues to count as a version 1 database.
    EXPECT_EQ(StorageDBSerializer::FetchVersion(session), 1);
    // Three rows are the two from WriteVersion1Database plus the one with the long path.
    EXPECT_EQ(Count(session, "SELECT COUNT(*) FROM InstalledFiles"), 3);
}
