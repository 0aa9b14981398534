/*
 * Keeps a one-row version table on a session the caller supplies. Reading counts the rows it sees,
 * and writing rebuilds the table, so whatever rows it held before cannot make the next read
 * ambiguous.
 */
#include "serialization/DBInfo.h"

#include <exception>

#include "common/Logger.h"
#include "serialization/SQLiteStatement.h"

namespace OrvaneClient {

int32_t DBInfo::Fetch(SQLiteSession& session)
{
    try {
        SQLiteStatement select(session, "SELECT version from DBInfo");
        int rows = 0;
        int64_t version = -1;
        while (select.step()) {
            ++rows;
            // Later rows overwrite the value, but the count then rejects it: one row of 7 gives 7,
            // while rows 7 and 8 give -1.
            version = select.integer(0);
        }
        return rows == 1 ? static_cast<int32_t>(version) : -1;
    } catch (const SQLiteSession::Error& e) {
        Logger::LogError("FetchVersion failed. SQLException: %s", e.what());
        // A busy or unreadable file says nothing about its version: treating it as having none
        // would have the caller empty a database that is sound.
        if (e.isAccessFailure()) throw;
    } catch (const std::exception& e) {
        Logger::LogError("FetchVersion failed. Exception: %s", e.what());
    }
    return -1;
}

bool DBInfo::Store(SQLiteSession& session, int32_t version)
{
    try {
        // Covers the drop, create and insert together; an exception before the commit skips it and
        // ends in one of the handlers below.
        SQLiteSession::Transaction transaction(session);
        session.exec("DROP TABLE IF EXISTS DBInfo;");
        session.exec("CREATE TABLE DBInfo( version UINT16);");
        SQLiteStatement insert(session, "INSERT INTO DBInfo( version) VALUES( ?);");
        insert.bind(1, static_cast<int64_t>(version)).run();
        transaction.commit();
        return true;
    } catch (const SQLiteSession::Error& e) {
        Logger::LogError("StoreVersion failed. SQLException: %s", e.what());
    } catch (const std::exception& e) {
        Logger::LogError("StoreVersion failed. Exception: %s", e.what());
    }
    return false;
}

}  // namespace OrvaneClient
