/*
 * Wraps an SQLite connection whose failed calls become exceptions carrying the result code and
 * SQLite's message. The constructor opens the file and applies the process-wide busy timeout, and
 * exec() and Transaction then work on that handle. A Transaction sends BEGIN when made and
 * ROLLBACK when destroyed, unless commit() succeeded first.
 */
#include "serialization/SQLiteSession.h"

#include <sqlite3.h>

#include <atomic>

namespace OrvaneClient {

namespace {
std::atomic<int64_t> g_busyTimeoutMs{60 * 1000};
}

void SQLiteSession::setBusyTimeout(std::chrono::milliseconds timeout) { g_busyTimeoutMs = timeout.count(); }

std::chrono::milliseconds SQLiteSession::busyTimeout() { return std::chrono::milliseconds(g_busyTimeoutMs.load()); }

bool SQLiteSession::Error::isAccessFailure() const
{
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 0xFF gives 10, SQLITE_IOERR.
    switch (m_code & 0xFF) {
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_AUTH:
            return true;
        default:
            return false;
    }
}

bool SQLiteSession::Error::isDamagedFile() const
{
    const int primary = m_code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

SQLiteSession::SQLiteSession(const std::string& path) : m_path(path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It must be closed here,
        // since the destructor does not run after a throwing constructor.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw ConnectionFailed(rc, "Cannot open " + path + ": " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, static_cast<int>(g_busyTimeoutMs.load()));
}

SQLiteSession::~SQLiteSession()
{
    // Every statement is finalized by its owner before the session goes, so this cannot be busy.
    sqlite3_close(m_db);
}

void SQLiteSession::exec(const std::string& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(rc, text + " (" + sql + ")");
    }
}

void SQLiteSession::fail(int code, const std::string& context) const
{
    throw Error(code, std::string(sqlite3_errmsg(m_db)) + " (" + context + ")");
}

SQLiteSession::Transaction::Transaction(SQLiteSession& session) : m_session(session) { m_session.exec("BEGIN"); }

SQLiteSession::Transaction::~Transaction()
{
    // Calls SQLite directly because exec() can throw, and an exception leaving a destructor ends
    // the process.
    if (m_open) {
        // A failed rollback leaves the transaction to die with the connection, which also
        // discards it.
        sqlite3_exec(m_session.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SQLiteSession::Transaction::commit()
{
    m_session.exec("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, m_open stays true and the destructor rolls
    // back.
    m_open = false;
}

}  // namespace OrvaneClient
