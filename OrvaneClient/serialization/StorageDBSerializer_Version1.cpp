/*
 * Stores one product in the seven tables of format version 1 and reads it back. openDB() must
 * succeed first: the other database calls work on the session it opens and fail with a log line
 * without it. A full save drops, recreates and refills the tables in one transaction, while file
 * updates replace rows by path, with FileWriter supplying the statements for both. Loading reads
 * the tables one after another into the product, rebuilding each download's part states from its
 * part rows. Exceptions are caught in the bool methods and turned into false.
 */
#include "serialization/StorageDBSerializer_Version1.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/ProductInfo.h"
#include "common/Logger.h"
#include "common/ScopeTimer.h"
#include "common/Utilities.h"
#include "serialization/SQLiteSession.h"
#include "serialization/SQLiteStatement.h"
#include "serialization/StorageDBSerializer.h"

namespace OrvaneClient {

namespace {

// There is no IF NOT EXISTS, so creating fails when a table is already there; a rewrite therefore
// drops the tables first. Part rows refer to their file by path and not by id. The column order of
// Redistributables matters, because its INSERT names no columns.
const char* const CREATE_STATEMENTS[] = {
    "CREATE TABLE Support( id INTEGER PRIMARY KEY AUTOINCREMENT, executable VARCHAR, argument VARCHAR, gameID "
    "VARCHAR)",
    "CREATE TABLE Redistributables(executable VARCHAR, argument VARCHAR, executed BOOLEAN)",
    "CREATE TABLE InstalledFiles(id INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, state INT16, hash VARCHAR(32), "
    "size INT64, fileType INT16, fullPath VARCHAR)",
    "CREATE TABLE DownloadingFiles(id INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, state INT16, hash "
    "VARCHAR(32), size INT64, fileType INT16)",
    "CREATE TABLE DownloadingParts(partId INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, partIndex UINT16, value "
    "BOOLEAN)",
    "CREATE TABLE Directories(path VARCHAR, state INT16, support BOOLEAN)",
    "CREATE TABLE InstalledSymLinks(id INTEGER PRIMARY KEY AUTOINCREMENT, path VARCHAR, target VARCHAR, type "
    "VARCHAR)",
};

// Has to name each table created above. One left out would survive the drop and make the next
// rewrite fail at its CREATE. IF EXISTS lets the list run on an empty database too.
const char* const DROP_STATEMENTS[] = {
    "DROP TABLE IF EXISTS Support",          "DROP TABLE IF EXISTS Redistributables",
    "DROP TABLE IF EXISTS InstalledFiles",   "DROP TABLE IF EXISTS DownloadingFiles",
    "DROP TABLE IF EXISTS DownloadingParts", "DROP TABLE IF EXISTS Directories",
    "DROP TABLE IF EXISTS InstalledSymLinks",
};

// The file statements of one operation, each prepared once however many files it writes.
// `replace` first removes the rows the file had; a full rewrite into fresh tables skips that,
// which keeps it linear in the number of files.
class FileWriter {
public:
    // Keeps a reference, so the writer and the statements it prepares must not outlive the
    // session.
    explicit FileWriter(SQLiteSession& session) : m_session(session) {}

    void write(const DownloadingFileInfo& file, bool replace)
    {
        const FileInformation& info = file.getFileInfo();
        // No column but the id is unique, so inserting a path that is already stored would add a
        // second row instead of replacing the first.
        if (replace) {
            statement(m_deleteDownloading, "DELETE FROM DownloadingFiles WHERE path=?").bind(1, info.getPath()).run();
        }
        statement(m_insertDownloading,
                  "INSERT INTO DownloadingFiles(path, state, hash, size, fileType) VALUES(?, ?, ?, ?, ?)")
            .bind(1, info.getPath())
            .bind(2, static_cast<int64_t>(file.getState()))
            .bind(3, info.getHash())
            .bind(4, static_cast<int64_t>(info.getSize()))
            .bind(5, static_cast<int64_t>(info.getType()))
            .run();
        // The old part rows must go as well, because loading takes the number of rows as the
        // number of parts. A file that had 5 parts and now has 3 would otherwise come back with 8.
        if (replace) statement(m_deleteParts, "DELETE FROM DownloadingParts WHERE path=?").bind(1, info.getPath()).run();
        SQLiteStatement& insertPart =
            statement(m_insertPart, "INSERT INTO DownloadingParts(path, partIndex, value) VALUES(?, ?, ?);");
        const FileParts& parts = file.getParts();
        // Writes a row for unfinished parts too, since the row count is the only record of how
        // many parts there are. Three parts with only the second done give (0, false), (1, true)
        // and (2, false). A file without parts gets no rows.
        for (uint32_t i = 0; i < parts.getPartsCount(); ++i) {
            insertPart.bind(1, info.getPath()).bind(2, static_cast<int64_t>(i)).bind(3, parts.getPartState(i)).run();
        }
    }

    void write(const InstalledFileInfo& file, bool replace)
    {
        const FileInformation& info = file.getFileInfo();
        if (replace) {
            statement(m_deleteInstalled, "DELETE FROM InstalledFiles WHERE path=?").bind(1, info.getPath()).run();
        }
        // The full path is stored for installed files, whereas that of a downloading file is built
        // again from the downloads folder on loading.
        statement(m_insertInstalled,
                  "INSERT INTO InstalledFiles(path, state, hash, size, fileType, fullPath) VALUES(?, ?, ?, ?, ?, ?)")
            .bind(1, info.getPath())
            .bind(2, static_cast<int64_t>(file.getState()))
            .bind(3, info.getHash())
            .bind(4, static_cast<int64_t>(info.getSize()))
            .bind(5, static_cast<int64_t>(info.getType()))
            .bind(6, file.getFullPath())
            .run();
    }

    // Links are keyed by their full path, which is what the path column holds in this table.
    void write(const InstalledSymLinkInfo& link, bool replace)
    {
        if (replace) {
            statement(m_deleteLink, "DELETE FROM InstalledSymLinks WHERE path=?").bind(1, link.getFullPath()).run();
        }
        statement(m_insertLink, "INSERT INTO InstalledSymLinks(path, target, type) VALUES(?, ?, ?)")
            .bind(1, link.getFullPath())
            .bind(2, link.getFullTargetPath())
            .bind(3, link.getType())
            .run();
    }

private:
    // Prepares the statement on first use, so a call that writes only installed files prepares
    // nothing for downloads or links. Later calls ignore `sql`, so a slot must be used with one
    // text only.
    SQLiteStatement& statement(std::unique_ptr<SQLiteStatement>& slot, const char* sql)
    {
        if (!slot) slot.reset(new SQLiteStatement(m_session, sql));
        return *slot;
    }

    SQLiteSession& m_session;
    std::unique_ptr<SQLiteStatement> m_deleteDownloading, m_insertDownloading, m_deleteParts, m_insertPart,
        m_deleteInstalled, m_insertInstalled, m_deleteLink, m_insertLink;
};

// Turns a null record into an exception, which makes the whole call fail. The full rewrite does
// not use it and skips null entries instead.
template <typename Record>
const Record& Checked(const Poco::SharedPtr<Record>& record)
{
    if (!record) throw std::invalid_argument("no record");
    return *record;
}

}  // namespace

StorageDBSerializer_Version1::StorageDBSerializer_Version1() = default;
// Defined here, where SQLiteSession is a complete type, as destroying m_session requires.
StorageDBSerializer_Version1::~StorageDBSerializer_Version1() = default;

// Throws instead of following a null pointer. The methods here reach it from inside their try
// blocks, so a closed database ends as a log line and false.
SQLiteSession& StorageDBSerializer_Version1::session()
{
    if (!m_session) throw std::logic_error("the product database is not open");
    return *m_session;
}

bool StorageDBSerializer_Version1::openDB(const std::string& gameId)
{
    try {
        // The new session is built before the previous one is released. If opening throws,
        // m_session keeps what it held before.
        m_session.reset(new SQLiteSession(StorageDBSerializer::getDBpath(gameId)));
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("Could not open database for product '%s'. Exception: %s", gameId.c_str(), e.what());
    }
    return false;
}

// Also succeeds when nothing is open. Afterwards session() throws until openDB() has succeeded
// again.
bool StorageDBSerializer_Version1::closeDB(const std::string&)
{
    m_session.reset();
    return true;
}

// Opens no transaction of its own, and neither does createTables(). The caller provides it, so
// that dropping, creating and filling can be committed together; SQLite does not allow a BEGIN
// inside another.
void StorageDBSerializer_Version1::dropTables()
{
    for (const char* sql : DROP_STATEMENTS) session().exec(sql);
}

void StorageDBSerializer_Version1::createTables()
{
    for (const char* sql : CREATE_STATEMENTS) session().exec(sql);
}

bool StorageDBSerializer_Version1::createDB(const std::string&)
{
    ScopeTimer timer("Creating DB");
    try {
        // Covers all the tables, so a failure at the fourth does not leave the first three behind.
        // That would make the next attempt fail on the existing ones.
        SQLiteSession::Transaction transaction(session());
        createTables();
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::createDB failed. Exception: %s", e.what());
    }
    return false;
}

// Drops the tables but leaves the database file and the open session in place, so createDB() can
// follow directly.
bool StorageDBSerializer_Version1::deleteDB(const std::string&)
{
    ScopeTimer timer("Deleting DB");
    try {
        SQLiteSession::Transaction transaction(session());
        dropTables();
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::deleteDB failed. Exception: %s", e.what());
    }
    return false;
}

bool StorageDBSerializer_Version1::updateFileInDB(const Poco::SharedPtr<InstalledSymLinkInfo>& link)
{
    try {
        // Replaces the row with the same full path. A null link throws in Checked() and is
        // reported below like a database error.
        FileWriter(session()).write(Checked(link), true);
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::updateFileInDB failed. Exception: %s", e.what());
    }
    return false;
}

namespace {

// One transaction around the records of one call; the failure line says which call it was.
template <typename Record>
bool WriteFiles(SQLiteSession* session, const std::vector<Poco::SharedPtr<Record>>& files, bool single,
                bool update)
{
    try {
        // Tested inside the try, so a database that is not open is reported like any other failure
        // of the call.
        if (!session) throw std::logic_error("the product database is not open");
        SQLiteSession::Transaction transaction(*session);
        // Declared after the transaction and so destroyed before it: the prepared statements are
        // gone by the time an uncommitted transaction ends.
        FileWriter writer(*session);
        // When a path occurs twice in one call the later record wins, as each write first deletes
        // the rows of its path. A null entry throws before the commit, so none of the files is
        // stored. An empty list commits nothing and succeeds.
        for (const auto& file : files) writer.write(Checked(file), true);
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        if (update) {
            Logger::LogError("ProductInfo::updateFileInDB failed. Exception: %s", e.what());
        } else if (single) {
            // The list may be empty or its first entry null, the latter being one of the failures
            // reported here, so both are tested before the path is read.
            Logger::LogError("ProductInfo::serializeSingleFileToDB failed for path %s. Exception: %s.",
                             !files.empty() && files.front() ? files.front()->getFileInfo().getPath().c_str() : "",
                             e.what());
        } else {
            Logger::LogError("ProductInfo::serializeFilesToDB failed. Exception: %s.", e.what());
        }
    }
    return false;
}

}  // namespace

bool StorageDBSerializer_Version1::writeFiles(const InstalledFiles& files, FileCall call)
{
    // The kind of call affects only the wording of the failure line. The rows are written the same
    // way for all of them.
    return WriteFiles(m_session.get(), files, call == FileCall::SingleInstalled, call == FileCall::Update);
}

bool StorageDBSerializer_Version1::writeFiles(const DownloadingFiles& files, FileCall call)
{
    return WriteFiles(m_session.get(), files, call == FileCall::SingleDownloading, call == FileCall::Update);
}

bool StorageDBSerializer_Version1::serializeToDB(ProductInfo& product)
{
    const std::string& gameId = product.getGameId();
    try {
        ScopeTimer timer("Inserting " + gameId + " into DB");
        // Dropping, recreating and refilling the tables is one transaction, so a rewrite cut
        // short leaves the previous product, never empty tables.
        SQLiteSession::Transaction transaction(session());
        // Dropping first also removes rows of files the product no longer has, which replacing by
        // path would leave behind.
        dropTables();
        createTables();

        // Prepared only now, because SQLite looks up the tables when it prepares a statement and
        // they have just been created anew.
        SQLiteStatement insertSupport(session(), "INSERT INTO Support(executable, argument, gameID) VALUES(?, ?, ?)");
        for (const auto& support : product.getLocalSupportList()) {
            insertSupport.bind(1, support.executable).bind(2, support.argument).bind(3, support.gameID).run();
        }
        // Names no columns, so the values must follow the order of the table: executable,
        // argument, executed.
        SQLiteStatement insertRedist(session(), "INSERT INTO Redistributables VALUES(?, ?, ?)");
        for (const auto& redist : product.getRedists()) {
            insertRedist.bind(1, redist.executable).bind(2, redist.argument).bind(3, redist.executed).run();
        }
        // One writer serves the three loops below, so its statements are prepared once for the
        // whole product.
        FileWriter writer(session());
        {
            ScopeTimer filesTimer("Inserting downloading files for " + gameId + " into DB");
            for (const auto& entry : product.getFiles().downloading()) {
                // Passes false because the tables are fresh and there are no older rows to remove.
                // A null entry is skipped and does not fail the save.
                if (entry.second) writer.write(*entry.second, false);
            }
        }
        {
            ScopeTimer linksTimer("Inserting installed symbolic links for " + gameId + " into DB");
            for (const auto& entry : product.getLinks().installed()) {
                if (entry.second) writer.write(*entry.second, false);
            }
        }
        {
            ScopeTimer filesTimer("Inserting installed files for " + gameId + "into DB");
            for (const auto& entry : product.getFiles().installed()) {
                if (entry.second) writer.write(*entry.second, false);
            }
        }
        SQLiteStatement insertDir(session(), "INSERT INTO Directories(path, state, support) VALUES(?, ?, ?)");
        for (const auto& dir : product.getDirs()) {
            insertDir.bind(1, dir.getPath()).bind(2, static_cast<int64_t>(dir.getState())).bind(3, dir.isSupport()).run();
        }
        transaction.commit();
        // Marked after the commit, so a save that fails, even in the commit itself, leaves the
        // section unmarked.
        product.markSection(ProductInfo::SECTION_DATABASE);
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::serializeToDB failed for product %s. Exception: %s", gameId.c_str(), e.what());
    }
    return false;
}

// Adds to the product as the rows arrive. When a later table fails, what was read before stays in
// it, but the call returns false and the section is not marked.
bool StorageDBSerializer_Version1::deserializeFromDB(ProductInfo& product)
{
    ScopeTimer timer("Fetching product from DB");
    try {
        SQLiteSession& db = session();
        SQLiteStatement redists(db, "SELECT executable, argument, executed FROM Redistributables");
        while (redists.step()) product.addRedistInfo(RedistInfo(redists.text(0), redists.text(1), redists.boolean(2)));

        // The columns arrive as executable, argument, gameID, while RemoteSupportInfo takes the
        // game identifier first, hence the order 2, 0, 1. Column positions count from 0, unlike
        // the bind positions, which count from 1.
        SQLiteStatement support(db, "SELECT executable, argument, gameID FROM Support");
        while (support.step()) product.onInstallerExecuted(RemoteSupportInfo(support.text(2), support.text(0), support.text(1)));

        // All part rows in one pass: a lookup per file would scan the whole table for each file.
        std::map<std::string, std::vector<std::pair<int64_t, bool>>> partsByPath;
        // Must run before the loop over the files, which takes each file's parts from the map.
        SQLiteStatement parts(db, "SELECT path, partIndex, value FROM DownloadingParts");
        while (parts.step()) partsByPath[parts.text(0)].emplace_back(parts.integer(1), parts.boolean(2));

        SQLiteStatement downloading(db, "SELECT path, state, hash, size, fileType FROM DownloadingFiles");
        while (downloading.step()) {
            const std::string path = downloading.text(0);
            // The table holds no full path for a download, so it is joined from the product's
            // current downloads folder and the stored path. The product must therefore know that
            // folder before it is loaded.
            Poco::SharedPtr<DownloadingFileInfo> file(new DownloadingFileInfo(
                static_cast<FileType>(downloading.integer(4)), path,
                static_cast<DownloadingFileState>(downloading.integer(1)),
                Utilities::AppendPath(product.getDownloadsPath(), path)));
            file->setHash(downloading.text(2));
            file->setSize(static_cast<uint64_t>(downloading.integer(3)));
            // For a path without part rows the lookup adds an empty list, which gives a count of
            // 0.
            const auto& rows = partsByPath[path];
            // The limit is applied to the full size before the cast. Narrowing first would turn
            // 65537 rows into a count of 1. The explicit size_t gives both arguments of min the
            // same type.
            const auto count = static_cast<uint16_t>(std::min<size_t>(rows.size(), FileParts::MAX_PARTS_COUNT));
            // The count has to be set before parts are marked, as the marks refer to parts of that
            // layout.
            file->getParts().setPartInfo(count);
            for (const auto& row : rows) {
                // Each row carries its own index, so the order of the rows does not matter, and
                // unfinished parts need no mark. The rows (0, false), (1, true) and (2, false)
                // give three parts with only part 1 marked. A negative index is skipped because
                // the cast would turn -1 into 4294967295.
                if (row.second && row.first >= 0) file->getParts().markPart(static_cast<uint32_t>(row.first));
            }
            product.getFiles().addDownloadingFileInfo(file);
        }

        SQLiteStatement installed(db, "SELECT path, state, hash, size, fileType, fullPath FROM InstalledFiles");
        while (installed.step()) {
            // Columns 4, 0, 1 and 5 supply the type, path, state and full path, so changing the
            // SELECT list means changing these numbers too.
            Poco::SharedPtr<InstalledFileInfo> file(
                new InstalledFileInfo(static_cast<FileType>(installed.integer(4)), installed.text(0),
                                      static_cast<InstalledFileState>(installed.integer(1)), installed.text(5)));
            file->setHash(installed.text(2));
            file->setSize(static_cast<uint64_t>(installed.integer(3)));
            product.getFiles().addInstalledFileInfo(file);
        }

        // The files updater needs the links it created to replace or remove them later.
        SQLiteStatement links(db, "SELECT path, target, type FROM InstalledSymLinks");
        while (links.step()) {
            product.getLinks().addInstalledSymLinkInfo(
                new InstalledSymLinkInfo(links.text(0), links.text(1), links.text(2)));
        }

        SQLiteStatement dirs(db, "SELECT path, state, support FROM Directories");
        while (dirs.step()) {
            const std::string path = dirs.text(0);
            // RemoteDirDefinition takes the support flag before the path, the reverse of the
            // column order. The state goes to DirInfo itself.
            product.setDirInfo(path, DirInfo(new RemoteDirDefinition(dirs.boolean(2), path),
                                             static_cast<int32_t>(dirs.integer(1))));
        }
        // Reached only when all seven tables have been read to the end, so the mark stands for a
        // complete load.
        product.markSection(ProductInfo::SECTION_DATABASE);
        return true;
    } catch (const std::exception& e) {
        Logger::LogError("ProductInfo::fetchFromDB failed. Exception: %s", e.what());
    }
    return false;
}

}  // namespace OrvaneClient
