// One prepared SQLite statement of a session, prepared once and run as often as needed with
// values bound to its parameters (outside values never become part of the SQL text). Failures
// throw `SQLiteSession::Error`. Must die before its session; belongs to the session's thread.
#pragma once

#include <cstdint>
#include <string>

#include "serialization/SQLiteSession.h"

struct sqlite3_stmt;

namespace OrvaneClient {

class SQLiteStatement {
public:
    SQLiteStatement(SQLiteSession& session, const std::string& sql);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Parameters count from 1.
    SQLiteStatement& bind(int index, const std::string& value);
    SQLiteStatement& bind(int index, int64_t value);
    SQLiteStatement& bind(int index, bool value);

    // Steps once: true with a row to read, false when done.
    bool step();
    // Runs to the end, then makes the statement ready to run again with new values.
    void run();
    // Ready to run again; bound values are kept until bound anew.
    void reset();

    // Columns count from 0. A NULL reads as empty text, 0 or false.
    std::string text(int column) const;
    int64_t integer(int column) const;
    bool boolean(int column) const { return integer(column) != 0; }

private:
    void check(int rc, const char* what);

    SQLiteSession& m_session;
    std::string m_sql;
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace OrvaneClient
