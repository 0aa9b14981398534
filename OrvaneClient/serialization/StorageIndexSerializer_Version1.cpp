/*
 * Keeps the product list in SQLite tables and rebuilds ProductInfo objects from them. Products has
 * one row per product, and the other tables hold its languages, game identifiers, endpoints and
 * revisions, tied to it by gid. The public writers open a transaction on m_session, run their
 * statements and commit last; an exception skips the commit and becomes a log line and a false
 * result. The full rewrite and the single-product update share serializeSingleProductToIndexImpl,
 * so both store a product identically. Reading walks Products and runs the other selects for each
 * row, which makes the column order in writer and reader a contract between them.
 */
#include "serialization/StorageIndexSerializer_Version1.h"

#include <exception>

#include "client/ProductInfo.h"
#include "common/Logger.h"
#include "serialization/SQLiteSession.h"
#include "serialization/SQLiteStatement.h"

namespace OrvaneClient {

namespace {

// IF NOT EXISTS lets createIndex run on a database that already has the tables, but it also leaves
// an existing table with other columns untouched. The primary key on Products.gid is what lets
// REPLACE overwrite a product's row later.
const char* const CREATE_STATEMENTS[] = {
    "CREATE TABLE IF NOT EXISTS Products(gid VARCHAR PRIMARY KEY, timestamp INT64, state INT16, localpath VARCHAR, "
    "downloadsPath VARCHAR, supportPath VARCHAR, language VARCHAR)",
    "CREATE TABLE IF NOT EXISTS AvailableLanguages(id INTEGER PRIMARY KEY AUTOINCREMENT, gid VARCHAR, language "
    "VARCHAR)",
    "CREATE TABLE IF NOT EXISTS AvailableGameIDInfo(id INTEGER PRIMARY KEY AUTOINCREMENT, gid VARCHAR, gameID "
    "VARCHAR, standalone BOOLEAN)",
    "CREATE TABLE IF NOT EXISTS AvailableGameIDDependencies(id INTEGER PRIMARY KEY AUTOINCREMENT, gid VARCHAR, gameID "
    "VARCHAR, dependency VARCHAR)",
    "CREATE TABLE IF NOT EXISTS AvailableGameIDNames(id INTEGER PRIMARY KEY AUTOINCREMENT, gid VARCHAR, gameID "
    "VARCHAR, locCode VARCHAR, name VARCHAR)",
    "CREATE TABLE IF NOT EXISTS SyncInfo(gid VARCHAR, endpoint VARCHAR, language VARCHAR)",
    "CREATE TABLE IF NOT EXISTS Revisions(id INTEGER PRIMARY KEY AUTOINCREMENT, gid VARCHAR, endpoint VARCHAR, "
    "revision VARCHAR);",
};

// Every per-product read and delete looks rows up by game identifier; without these each lookup
// scans its whole table, which makes loading the index quadratic in the number of products. The
// tables themselves are unchanged, and dropping a table drops its index.
const char* const LOOKUP_INDEX_STATEMENTS[] = {
    "CREATE INDEX IF NOT EXISTS AvailableLanguagesByGid ON AvailableLanguages(gid)",
    "CREATE INDEX IF NOT EXISTS AvailableGameIDInfoByGid ON AvailableGameIDInfo(gid)",
    "CREATE INDEX IF NOT EXISTS AvailableGameIDDependenciesByGid ON AvailableGameIDDependencies(gid, gameID)",
    "CREATE INDEX IF NOT EXISTS AvailableGameIDNamesByGid ON AvailableGameIDNames(gid, gameID)",
    "CREATE INDEX IF NOT EXISTS SyncInfoByGid ON SyncInfo(gid)",
    "CREATE INDEX IF NOT EXISTS RevisionsByGid ON Revisions(gid)",
};

// Has to name each table in CREATE_STATEMENTS. serializeToIndex relies on the drop to remove
// products that are no longer listed, because the per-product deletes only reach rows of products
// being written.
const char* const DROP_STATEMENTS[] = {
    "DROP TABLE IF EXISTS Products;",
    "DROP TABLE IF EXISTS AvailableLanguages;",
    "DROP TABLE IF EXISTS AvailableGameIDInfo;",
    "DROP TABLE IF EXISTS AvailableGameIDDependencies;",
    "DROP TABLE IF EXISTS AvailableGameIDNames;",
    "DROP TABLE IF EXISTS SyncInfo",
    "DROP TABLE IF EXISTS Revisions",
};

// These words are stored in the endpoint columns and compared exactly on reading. Changing one
// would make existing rows count as unknown, and deserializeFromIndex would then return false.
const char* const LOCAL = "local";
const char* const REMOTE = "remote";

}  // namespace

void StorageIndexSerializer_Version1::dropTables()
{
    for (const char* sql : DROP_STATEMENTS) m_session->exec(sql);
}

void StorageIndexSerializer_Version1::createTables()
{
    for (const char* sql : CREATE_STATEMENTS) m_session->exec(sql);
    // Runs after the tables exist, since SQLite rejects an index on a missing table.
    for (const char* sql : LOOKUP_INDEX_STATEMENTS) m_session->exec(sql);
}

// Can be repeated: tables and rows already present are kept.
bool StorageIndexSerializer_Version1::createIndex()
{
    try {
        // Declared inside the try block, so when a statement throws, the transaction object is
        // destroyed uncommitted before the handler logs.
        SQLiteSession::Transaction transaction(*m_session);
        createTables();
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::createIndex failed. Exception: %s", e.what());
    }
    return false;
}

// Removes the tables with their rows and succeeds when there are none. createIndex or
// serializeToIndex must run before a single product can be written again.
bool StorageIndexSerializer_Version1::deleteIndex()
{
    try {
        SQLiteSession::Transaction transaction(*m_session);
        dropTables();
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::deleteIndex failed. Exception: %s", e.what());
    }
    return false;
}

bool StorageIndexSerializer_Version1::serializeToIndex(const std::list<Poco::SharedPtr<ProductInfo>>& products)
{
    // Dropping, recreating and refilling the tables is one transaction: a rewrite cut short
    // leaves the previous index, never an empty one.
    try {
        SQLiteSession::Transaction transaction(*m_session);
        dropTables();
        createTables();
        for (const auto& product : products) {
            // Null entries are skipped without failing the rewrite. If a product appears twice,
            // the later entry wins, because the shared writer first clears the rows of that gid: a
            // list of A, null, A ends with one Products row for A.
            if (product) serializeSingleProductToIndexImpl(*product);
        }
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::commitIndex failed. Exception: %s", e.what());
    }
    return false;
}

// Touches only the rows of this gid and leaves other products alone. It doesn't create tables, so
// they must already exist.
bool StorageIndexSerializer_Version1::serializeSingleProductToIndex(const ProductInfo& product)
{
    try {
        SQLiteSession::Transaction transaction(*m_session);
        serializeSingleProductToIndexImpl(product);
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::commitIndexDB failed for product %s. Exception: %s", product.getGameId().c_str(),
                         e.what());
    }
    return false;
}

// Child tables are cleared for this gid and refilled, while the Products row is replaced through
// its key, so writing the same product again adds no duplicates. Callers wrap it in a transaction;
// without one, a failure halfway would leave some tables new and others old.
void StorageIndexSerializer_Version1::serializeSingleProductToIndexImpl(const ProductInfo& product)
{
    SQLiteSession& session = *m_session;
    const std::string& gid = product.getGameId();

    SQLiteStatement(session, "DELETE FROM AvailableLanguages WHERE gid=?;").bind(1, gid).run();
    // Prepared once and run for each language. The loop binds again right after run() without a
    // reset, so it depends on run() leaving the statement ready for reuse.
    SQLiteStatement insertLanguage(session, "INSERT INTO AvailableLanguages( gid, language) VALUES( ?, ?);");
    for (const auto& language : product.getLanguages()) {
        insertLanguage.bind(1, gid).bind(2, language.getCode()).run();
    }

    // All three identifier tables are cleared before any insert, so dependencies and names of an
    // identifier the product no longer has don't stay behind.
    SQLiteStatement(session, "DELETE FROM AvailableGameIDInfo WHERE gid=?;").bind(1, gid).run();
    SQLiteStatement(session, "DELETE FROM AvailableGameIDNames WHERE gid=?;").bind(1, gid).run();
    SQLiteStatement(session, "DELETE FROM AvailableGameIDDependencies WHERE gid=?;").bind(1, gid).run();
    SQLiteStatement insertInfo(session, "INSERT INTO AvailableGameIDInfo(gid, gameID, standalone) VALUES(?, ?, ?);");
    SQLiteStatement insertDependency(
        session, "INSERT INTO AvailableGameIDDependencies(gid, gameID, dependency) VALUES(?, ?, ?);");
    SQLiteStatement insertName(session,
                               "INSERT INTO AvailableGameIDNames(gid, gameID, locCode, name) VALUES(?, ?, ?, ?);");
    for (const auto& info : product.getGameIDs()) {
        // One identifier spreads over three tables: with two dependencies and three names it gives
        // one info row, two dependency rows and three name rows, joined again by gid and gameID.
        insertInfo.bind(1, gid).bind(2, info.gameID).bind(3, info.standalone).run();
        for (const auto& dependency : info.dependencies) {
            insertDependency.bind(1, gid).bind(2, info.gameID).bind(3, dependency).run();
        }
        for (const auto& name : info.name) {
            // The localization code is stored as text, and the reader turns it back with
            // ParseLocalizationCode, so the two conversions must stay in step.
            insertName.bind(1, gid)
                .bind(2, info.gameID)
                .bind(3, LocString::LocalizationCodeToString(name.first))
                .bind(4, name.second)
                .run();
        }
    }

    // Parameters count from 1 but result columns from 0, so parameter 2 here is column 1 in
    // deserializeFromIndex. A new column has to be added to both statements and both lists of
    // numbers.
    SQLiteStatement(session,
                    "REPLACE INTO Products( gid, timestamp, state, localpath, downloadsPath, supportPath, language) "
                    "VALUES( ?, ?, ?, ?, ?, ?, ?);")
        .bind(1, gid)
        .bind(2, static_cast<int64_t>(product.getTimestamp()))
        .bind(3, static_cast<int64_t>(product.getProductState()))
        .bind(4, product.getLocalPath())
        .bind(5, product.getDownloadsPath())
        .bind(6, product.getSupportPath())
        .bind(7, product.getLanguage())
        .run();

    // May be null, in which case only local rows are written and the deletes below remove remote
    // rows from an earlier write.
    const auto& remote = product.getRemoteIdentification();
    SQLiteStatement(session, "DELETE FROM SyncInfo WHERE gid=?;").bind(1, gid).run();
    SQLiteStatement insertSync(session, "INSERT INTO SyncInfo(gid, endpoint, language) VALUES(?, ?, ?)");
    insertSync.bind(1, gid).bind(2, std::string(LOCAL)).bind(3, product.getLanguage()).run();
    // Written even when the remote side has no revisions, because this row alone is enough for the
    // reader to restore a remote identification.
    if (remote) insertSync.bind(1, gid).bind(2, std::string(REMOTE)).bind(3, remote->language).run();

    SQLiteStatement(session, "DELETE FROM Revisions WHERE gid=?;").bind(1, gid).run();
    SQLiteStatement insertRevision(session, "INSERT INTO Revisions(gid, endpoint, revision) VALUES(?, ?, ?)");
    for (const auto& revision : product.getRevisions()) {
        insertRevision.bind(1, gid).bind(2, std::string(LOCAL)).bind(3, revision).run();
    }
    if (remote) {
        for (const auto& revision : remote->revisions) {
            insertRevision.bind(1, gid).bind(2, std::string(REMOTE)).bind(3, revision).run();
        }
    }
}

// Appends to the list without clearing it. On false, products read before the failure are still in
// the list, so callers can't take its contents as the whole index.
bool StorageIndexSerializer_Version1::deserializeFromIndex(std::list<Poco::SharedPtr<ProductInfo>>& products)
{
    try {
        SQLiteSession& session = *m_session;
        // The statements are prepared once and bound again for each product. They must be separate
        // objects, because selectProducts and selectInfo are still being stepped while the inner
        // selects run.
        SQLiteStatement selectProducts(
            session, "SELECT gid, timestamp, state, localpath, downloadsPath, supportPath, language FROM Products;");
        SQLiteStatement selectLanguages(session, "SELECT language FROM AvailableLanguages WHERE gid=?;");
        SQLiteStatement selectInfo(session, "SELECT gid, gameID, standalone FROM AvailableGameIDInfo WHERE gid=?;");
        SQLiteStatement selectDependencies(
            session, "SELECT gid, gameID, dependency FROM AvailableGameIDDependencies WHERE gid=? AND gameID=?;");
        SQLiteStatement selectNames(session,
                                    "SELECT locCode, name FROM AvailableGameIDNames WHERE gid=? AND gameID=?;");
        SQLiteStatement selectSync(session, "SELECT endpoint, language FROM SyncInfo WHERE gid=?");
        SQLiteStatement selectRevisions(session, "SELECT endpoint, revision FROM Revisions WHERE gid=?");

        while (selectProducts.step()) {
            const std::string gid = selectProducts.text(0);
            Poco::SharedPtr<ProductInfo> product(new ProductInfo(gid));
            product->setTimestamp(static_cast<uint64_t>(selectProducts.integer(1)));
            product->setProductState(static_cast<EProductState>(selectProducts.integer(2)), false);
            product->setLocalPath(selectProducts.text(3));
            product->setDownloadsPath(selectProducts.text(4));
            product->setSupportPath(selectProducts.text(5));
            product->setLanguage(selectProducts.text(6));

            selectLanguages.bind(1, gid);
            while (selectLanguages.step()) product->languages.add_unique(LanguageInfo(selectLanguages.text(0)));
            // SQLite refuses new bindings on a statement that was stepped and not reset, so each
            // inner select is reset before its next use.
            selectLanguages.reset();

            selectInfo.bind(1, gid);
            while (selectInfo.step()) {
                // Column 0 repeats the gid, so the identifier and the flag come from columns 1 and
                // 2.
                AvailableGameIDInfo info(selectInfo.text(1), selectInfo.boolean(2));
                selectDependencies.bind(1, gid).bind(2, info.gameID);
                while (selectDependencies.step()) info.dependencies.push_back(selectDependencies.text(2));
                selectDependencies.reset();
                selectNames.bind(1, gid).bind(2, info.gameID);
                while (selectNames.step()) {
                    info.name.addString(LocString::ParseLocalizationCode(selectNames.text(0)), selectNames.text(1));
                }
                selectNames.reset();
                // Added only after its dependencies and names have been collected.
                product->gameIDs.push_back(info);
            }
            selectInfo.reset();

            // The remote side is pieced together from SyncInfo and Revisions, so these variables
            // outlive both loops and are reset for each product.
            bool hasRemote = false;
            std::string remoteLanguage;
            tRevisionList remoteRevisions;
            bool unknownEndpoint = false;
            selectSync.bind(1, gid);
            // The flag is tested before step(), so reading stops at the first unknown endpoint.
            while (!unknownEndpoint && selectSync.step()) {
                const std::string endpoint = selectSync.text(0);
                if (endpoint == LOCAL) {
                    // Replaces the language set from Products. The writer stores the same value in
                    // both places; if they differ, SyncInfo wins.
                    product->setLanguage(selectSync.text(1));
                } else if (endpoint == REMOTE) {
                    remoteLanguage = selectSync.text(1);
                    hasRemote = true;
                } else {
                    unknownEndpoint = true;
                }
            }
            selectSync.reset();
            tRevisionList localRevisions;
            selectRevisions.bind(1, gid);
            // An unknown endpoint found in SyncInfo skips this loop entirely.
            while (!unknownEndpoint && selectRevisions.step()) {
                const std::string endpoint = selectRevisions.text(0);
                if (endpoint == LOCAL) {
                    localRevisions.push_back(selectRevisions.text(1));
                } else if (endpoint == REMOTE) {
                    remoteRevisions.push_back(selectRevisions.text(1));
                    // A remote revision is enough by itself: without a remote SyncInfo row the
                    // identification gets an empty language.
                    hasRemote = true;
                } else {
                    unknownEndpoint = true;
                }
            }
            selectRevisions.reset();
            // Rows this reader does not understand make the whole product untrustworthy.
            if (unknownEndpoint) return false;
            product->setRevisions(localRevisions);

            if (hasRemote) {
                // The index stores only revisions and language for the remote side, so the first
                // two arguments are fixed values, not data read back.
                product->setRemoteIdentification(
                    new ProductIdentification(std::string(), 0, remoteRevisions, remoteLanguage));
            }
            product->markSection(ProductInfo::SECTION_INDEX);
            products.push_back(product);
        }
        // An empty Products table is a success that adds nothing.
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("StorageIndexSerializer::deserializeFromIndex, exception: %s", e.what());
    }
    return false;
}

}  // namespace OrvaneClient
