/*
 * Exercises the SQLite product index kept by StorageDBSerializer: writing it, updating and
 * deleting single entries, reading it back, and recovering from an old or damaged file. The
 * fixture brackets each test with Start and Shutdown. Tests build products with
 * MakeIndexedProduct, send them through the serializer and mostly compare the result with
 * ExpectSameIndexEntry. Where row counts or the stamped version matter, count() and exec() open
 * their own session on the same database file, so they work on what is stored and not on the
 * serializer's view of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "serialization/SQLiteSession.h"
#include "serialization/SQLiteStatement.h"
#include "serialization/StorageDBSerializer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::SupportRootScope;

namespace {

// The member root is constructed before SetUp and destroyed after TearDown, so the serializer
// starts and shuts down while that scope still exists.
class StorageIndexTest : public ::testing::Test {
protected:
    void SetUp() override { StorageDBSerializer::Start(); }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    // Returns the first column of the first row, which suits COUNT(*) and the version in DBInfo.
    // Without a row the EXPECT marks the test as failed but does not stop it, and the column is
    // still read.
    int64_t count(const std::string& sql)
    {
        SQLiteSession session(StorageDBSerializer::getIndexDBPath());
        SQLiteStatement statement(session, sql);
        EXPECT_TRUE(statement.step());
        return statement.integer(0);
    }

    // The session lives only for this call, so the direct change is finished before the serializer
    // is called again.
    void exec(const std::string& sql)
    {
        SQLiteSession session(StorageDBSerializer::getIndexDBPath());
        session.exec(sql);
    }

    SupportRootScope root;
};

LocString Named(const std::string& text)
{
    LocString name;
    name.addString(LC_Neutral, text);
    return name;
}

// Two game identifiers, the second with two dependencies; a pending installation.
ProductInfo::Ptr MakeIndexedProduct(const std::string& gameId, bool withRemote)
{
    ProductInfo::Ptr product(new ProductInfo(gameId));
    product->setTimestamp(1400000000123ULL);
    product->setProductState(PS_Updating, false);
    product->setLocalPath("/games/" + gameId);
    product->setDownloadsPath("/downloads/" + gameId);
    product->setSupportPath("/support/" + gameId);
    product->setLanguage("en");
    product->setRevisions(tRevisionList{gameId, gameId + "1"});
    product->languages.add_unique(LanguageInfo("en"));
    product->languages.add_unique(LanguageInfo("de"));
    product->gameIDs.push_back(AvailableGameIDInfo(gameId, true, {}, Named("Base Game")));
    // These are the only dependencies of the product, so each indexed product accounts for two
    // rows in AvailableGameIDDependencies.
    product->gameIDs.push_back(AvailableGameIDInfo(gameId + "1", false, {gameId, "dlc0"}, Named("Add-on")));
    if (withRemote) {
        // The id and timestamp given here do not survive the index: ExpectSameIndexEntry wants an
        // empty id and 0 in their place. The revisions and the language do come back.
        product->setRemoteIdentification(
            new ProductIdentification(gameId, 1500000000000ULL, tRevisionList{gameId, gameId + "2"}, "fr"));
    }
    return product;
}

// The ASSERT inside leaves only this helper, not the calling test, so a caller carries on after a
// failure here.
void ExpectSameIndexEntry(const ProductInfo& expected, const ProductInfo& actual)
{
    EXPECT_EQ(actual.getGameId(), expected.getGameId());
    EXPECT_EQ(actual.getTimestamp(), expected.getTimestamp());
    EXPECT_EQ(actual.getProductState(), expected.getProductState());
    EXPECT_EQ(actual.getLocalPath(), expected.getLocalPath());
    EXPECT_EQ(actual.getDownloadsPath(), expected.getDownloadsPath());
    EXPECT_EQ(actual.getSupportPath(), expected.getSupportPath());
    EXPECT_EQ(actual.getLanguage(), expected.getLanguage());
    EXPECT_EQ(actual.getRevisions(), expected.getRevisions());
    EXPECT_EQ(actual.getLanguages(), expected.getLanguages());
    EXPECT_EQ(actual.getGameIDs(), expected.getGameIDs());
    EXPECT_TRUE(actual.hasLoadedSection(ProductInfo::SECTION_INDEX));
    const auto& remote = expected.getRemoteIdentification();
    if (!remote) {
        EXPECT_FALSE(actual.getRemoteIdentification());
        return;
    }
    // This has to be an ASSERT because the following lines dereference the pointer.
    ASSERT_TRUE(actual.getRemoteIdentification());
    EXPECT_EQ(actual.getRemoteIdentification()->gid, "");
    EXPECT_EQ(actual.getRemoteIdentification()->manifestTimestamp, 0u);
    EXPECT_EQ(actual.getRemoteIdentification()->revisions, remote->revisions);
    EXPECT_EQ(actual.getRemoteIdentification()->language, remote->language);
}

}  // namespace

TEST_F(StorageIndexTest, ProductsRoundTripWithGameIDsDependenciesAndRemote)
{
    const StorageDBSerializer::ProductList written = {MakeIndexedProduct("100", true), MakeIndexedProduct("200", false)};
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex(written));

    StorageDBSerializer::ProductList read;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 2u);
    auto it = read.begin();
    // Products are expected back in the order they were written, so one iterator advances with the
    // loop. The size check above keeps it from running past the end.
    for (const auto& expected : written) {
        SCOPED_TRACE(expected->getGameId());
        ExpectSameIndexEntry(*expected, **it++);
    }
    // Rewriting with fewer products keeps exactly those.
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({written.back()}));
    // Clearing first means the size below counts this read alone.
    read.clear();
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front()->getGameId(), "200");
    // Two rows are the dependencies of product 200. If the rewrite left those of product 100
    // behind, the count would be 4.
    EXPECT_EQ(count("SELECT COUNT(*) FROM AvailableGameIDDependencies"), 2);
}

TEST_F(StorageIndexTest, UpdatingAProductTwiceKeepsOneSetOfRows)
{
    auto product = MakeIndexedProduct("100", true);
    // Without an index the first update makes an empty one and fails.
    EXPECT_FALSE(StorageDBSerializer::UpdateProductInIndex(*product));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Products"), 0);
    EXPECT_EQ(count("SELECT version FROM DBInfo"), 2);

    ASSERT_TRUE(StorageDBSerializer::UpdateProductInIndex(*product));
    // The second update differs from the first in two ways: a changed state, which must replace
    // the old row, and no remote, whose earlier rows must disappear.
    product->setProductState(PS_Installed, false);
    product->setRemoteIdentification(nullptr);
    ASSERT_TRUE(StorageDBSerializer::UpdateProductInIndex(*product));

    struct Case {
        const char* table;
        int64_t rows;
    };
    // The counts follow from MakeIndexedProduct without a remote: two languages, two game
    // identifiers with one neutral name each, two dependencies on the second identifier, and two
    // local revisions under one SyncInfo row. A leftover remote or a second copy of the product
    // would raise them.
    const Case cases[] = {{"Products", 1},           {"AvailableLanguages", 2},          {"AvailableGameIDInfo", 2},
                          {"AvailableGameIDNames", 2}, {"AvailableGameIDDependencies", 2}, {"SyncInfo", 1},
                          {"Revisions", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // The table name is concatenated because SQLite parameters can stand for values but not
        // for table names.
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + c.table), c.rows);
    }
    StorageDBSerializer::ProductList read;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 1u);
    ExpectSameIndexEntry(*product, *read.front());
}

TEST_F(StorageIndexTest, ReadingWithoutAnIndexFailsAndCreatesNothing)
{
    StorageDBSerializer::ProductList read;
    EXPECT_FALSE(StorageDBSerializer::DeserializeIndex(read));
    EXPECT_TRUE(read.empty());
    // The path is checked directly, without opening a session on it, since SQLite can create a
    // file that is merely opened.
    EXPECT_FALSE(Poco::File(StorageDBSerializer::getIndexDBPath()).exists());
}

TEST_F(StorageIndexTest, DeletingRemovesOnlyTheNamedProduct)
{
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({MakeIndexedProduct("100", true), MakeIndexedProduct("200", true)}));
    LogCapture log;
    // Deleting an unknown id reports failure and logs it, and both stored products must remain.
    EXPECT_FALSE(StorageDBSerializer::DeleteProductFromIndex("300"));
    EXPECT_EQ(log.count("GameId 300 not found in index, cannot delete"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Products"), 2);

    ASSERT_TRUE(StorageDBSerializer::DeleteProductFromIndex("100"));
    EXPECT_EQ(log.count("GameId 100 deleted from index"), 1u);
    StorageDBSerializer::ProductList read;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 1u);
    // MakeIndexedProduct gives equal contents for equal arguments, so a fresh product can serve as
    // the expected value.
    ExpectSameIndexEntry(*MakeIndexedProduct("200", true), *read.front());

    ASSERT_TRUE(StorageDBSerializer::DeleteProductFromIndex("200"));
    // Once the last product is gone, the dependent tables must be empty too; checking Products
    // alone would miss orphaned rows.
    for (const char* table : {"Products", "AvailableLanguages", "AvailableGameIDInfo", "AvailableGameIDNames",
                              "AvailableGameIDDependencies", "SyncInfo", "Revisions"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0);
    }
}

TEST_F(StorageIndexTest, Version1IndexIsMigratedWithEveryProduct)
{
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({MakeIndexedProduct("100", true), MakeIndexedProduct("200", false)}));
    // The version 1 index is a current one with its stamp set back, so the tables and rows
    // themselves are unchanged. The read must still return both products and leave the stamp at 2.
    exec("UPDATE DBInfo SET version=1");
    StorageDBSerializer::ProductList read;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 2u);
    ExpectSameIndexEntry(*MakeIndexedProduct("100", true), *read.front());
    ExpectSameIndexEntry(*MakeIndexedProduct("200", false), *read.back());
    EXPECT_EQ(count("SELECT version FROM DBInfo"), 2);
}

TEST_F(StorageIndexTest, UnknownEndpointStopsTheReadKeepingEarlierProducts)
{
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({MakeIndexedProduct("100", false), MakeIndexedProduct("200", false),
                                                     MakeIndexedProduct("300", false)}));
    // This gives the middle product a SyncInfo row with an endpoint the reader does not know. The
    // read fails there: 100 is already in the list, while 200 and the later 300 are not.
    exec("INSERT INTO SyncInfo(gid, endpoint, language) VALUES('200', 'elsewhere', 'en')");
    LogCapture log;
    StorageDBSerializer::ProductList read;
    EXPECT_FALSE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front()->getGameId(), "100");
    EXPECT_TRUE(log.lines().empty());
}

// An index that cannot be used is reset to empty tables with the current version: reads fail,
// and the next write works.
TEST_F(StorageIndexTest, UnusableIndexIsResetAndWritableAgain)
{
    // The damage is a plain function pointer, which the lambdas below convert to because they
    // capture nothing.
    struct Case {
        const char* name;
        void (*damage)(const std::string& path);
    };
    const Case cases[] = {
        {"garbage file", [](const std::string& path) { OrvaneTest::WriteFile(path, std::string(5000, '\x7f')); }},
        {"truncated file",
         [](const std::string& path) { OrvaneTest::WriteFile(path, OrvaneTest::ReadFile(path).substr(0, 512)); }},
        {"version 3",
         [](const std::string& path) {
             SQLiteSession session(path);
             session.exec("UPDATE DBInfo SET version=3");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one index path, so from the second case on this write replaces the index
        // that the previous case left with product 200.
        ASSERT_TRUE(StorageDBSerializer::SerializeIndex({MakeIndexedProduct("100", true)}));
        c.damage(StorageDBSerializer::getIndexDBPath());
        StorageDBSerializer::ProductList read;
        EXPECT_FALSE(StorageDBSerializer::DeserializeIndex(read));
        EXPECT_TRUE(read.empty());
        EXPECT_EQ(count("SELECT version FROM DBInfo"), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM Products"), 0);

        // Here the first update succeeds, unlike in the test that starts without an index, because
        // the failed read has already put the empty tables in place.
        ASSERT_TRUE(StorageDBSerializer::UpdateProductInIndex(*MakeIndexedProduct("200", false)));
        ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read.front()->getGameId(), "200");
    }
}

TEST_F(StorageIndexTest, ValuesAreBoundNotSpliced)
{
    // The quote would end a string literal if the id were pasted into SQL. The id is also part of
    // the paths, revisions and dependencies, so the full comparison covers those columns as well.
    auto product = MakeIndexedProduct("x'); DROP TABLE Products; --", false);
    product->setLocalPath("/games/it's");
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({product}));
    StorageDBSerializer::ProductList read;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(read));
    ASSERT_EQ(read.size(), 1u);
    ExpectSameIndexEntry(*product, *read.front());
}
