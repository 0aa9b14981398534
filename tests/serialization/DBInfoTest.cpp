/*
 * Exercises the one-row version table of a SQLite file: what a fetch returns for a missing, empty,
 * single-row or two-row table, how a store resets it, and what both report on a file that is no
 * database. Each test works on its own file in a temporary folder. The last test covers the
 * statement class by itself, binding a value and reading it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serialization/DBInfo.h"
#include "serialization/SQLiteSession.h"
#include "serialization/SQLiteStatement.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

TEST(DBInfoTest, VersionIsReadOnlyFromExactlyOneRow)
{
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        int32_t expected;
    };
    // The two-row case uses equal values, so -1 comes from the number of rows and not from rows
    // that disagree.
    const std::vector<Case> cases = {
        {"no table", {}, -1},
        {"empty table", {"CREATE TABLE DBInfo( version UINT16);"}, -1},
        {"one row", {"CREATE TABLE DBInfo( version UINT16);", "INSERT INTO DBInfo VALUES(1);"}, 1},
        {"two rows",
         {"CREATE TABLE DBInfo( version UINT16);", "INSERT INTO DBInfo VALUES(2);", "INSERT INTO DBInfo VALUES(2);"},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SQLiteSession session(dir.file("p.db"));
        for (const auto& sql : c.setup) session.exec(sql);
        EXPECT_EQ(DBInfo::Fetch(session), c.expected);
    }
}

TEST(DBInfoTest, StoreReplacesTheTableWithOneRow)
{
    TempDir dir;
    SQLiteSession session(dir.file("p.db"));
    // With two rows to begin with, an update in place would leave two rows of 2 and a plain insert
    // three; the fetch would then answer -1.
    session.exec("CREATE TABLE DBInfo( version UINT16); INSERT INTO DBInfo VALUES(1); INSERT INTO DBInfo VALUES(1);");
    ASSERT_TRUE(DBInfo::Store(session, 2));
    EXPECT_EQ(DBInfo::Fetch(session), 2);
    SQLiteStatement count(session, "SELECT COUNT(*) FROM DBInfo");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 1);
}

TEST(DBInfoTest, GarbageFileIsReportedNotThrown)
{
    TempDir dir;
    WriteFile(dir.file("p.db"), std::string(4096, 'x'));
    LogCapture log;
    // No failure is expected here: the constructor has to cope with the garbage, and the error
    // surfaces in Fetch and Store.
    SQLiteSession session(dir.file("p.db"));
    EXPECT_EQ(DBInfo::Fetch(session), -1);
    EXPECT_EQ(log.countStartingWith("FetchVersion failed. SQLException: "), 1u);
    EXPECT_FALSE(DBInfo::Store(session, 2));
    EXPECT_EQ(log.countStartingWith("StoreVersion failed. SQLException: "), 1u);
}

TEST(DBInfoTest, StatementsBindValuesInsteadOfSplicingThem)
{
    TempDir dir;
    SQLiteSession session(dir.file("p.db"));
    session.exec("CREATE TABLE T(name VARCHAR)");
    // Spliced into the INSERT, this text would close the literal and drop the table. Bound, it
    // comes back byte for byte as the only row.
    const std::string hostile = "x'); DROP TABLE T; --";
    SQLiteStatement insert(session, "INSERT INTO T(name) VALUES(?)");
    insert.bind(1, hostile).run();
    SQLiteStatement select(session, "SELECT name FROM T");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), hostile);
    EXPECT_FALSE(select.step());
}
