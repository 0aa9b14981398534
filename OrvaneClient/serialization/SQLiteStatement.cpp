/*
 * Prepares one SQL statement, binds values to it and steps through its rows. Result codes that
 * mean failure go to the session's fail(), which throws with the SQL as context. After stepping, a
 * statement must be reset before new values are bound; run() does this itself once it reaches the
 * end.
 */
#include "serialization/SQLiteStatement.h"

#include <sqlite3.h>

namespace OrvaneClient {

SQLiteStatement::SQLiteStatement(SQLiteSession& session, const std::string& sql) : m_session(session), m_sql(sql)
{
    const int rc = sqlite3_prepare_v2(session.handle(), sql.c_str(), -1, &m_statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        m_session.fail(rc, sql);
    }
}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(m_statement); }

void SQLiteStatement::check(int rc, const char* what)
{
    if (rc != SQLITE_OK) m_session.fail(rc, std::string(what) + " " + m_sql);
}

SQLiteStatement& SQLiteStatement::bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
    // step().
    check(sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
          "bind");
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, int64_t value)
{
    check(sqlite3_bind_int64(m_statement, index, value), "bind");
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, bool value)
{
    check(sqlite3_bind_int(m_statement, index, value ? 1 : 0), "bind");
    return *this;
}

bool SQLiteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    m_session.fail(rc, m_sql);
}

void SQLiteStatement::run()
{
    while (step()) {
    }
    reset();
}

// The result is ignored because it only repeats an error that step() has already thrown.
void SQLiteStatement::reset() { sqlite3_reset(m_statement); }

std::string SQLiteStatement::text(int column) const
{
    // The text is fetched before its length, because fetching may convert the value: an integer 42
    // becomes "42", with length 2.
    const unsigned char* value = sqlite3_column_text(m_statement, column);
    const int length = sqlite3_column_bytes(m_statement, column);
    return value ? std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(length)) : std::string();
}

int64_t SQLiteStatement::integer(int column) const { return sqlite3_column_int64(m_statement, column); }

}  // namespace OrvaneClient
