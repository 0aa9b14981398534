// One connection to an SQLite file through SQLite's C API: opened on construction (SQLite creates
// a missing file), closed on destruction. A busy file is waited for up to 60 seconds. Failures
// throw `SQLiteSession::Error`, which the storage code catches at the border of each of its
// operations and turns into a false result with its own line; nothing here logs. A session is
// used by one thread at a time (a product's handle may be used from several, one after another,
// under its own lock).
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace OrvaneClient {

class SQLiteSession {
public:
    class Error : public std::runtime_error {
    public:
        Error(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
        // The primary SQLite result code.
        int code() const { return m_code; }
        // The file is not an SQLite database or is damaged: only replacing it helps.
        bool isDamagedFile() const;
        // The file could not be used now (busy, locked, an I/O error, no permission, a full
        // disk, no memory): the file itself may be sound, and nothing may be reset for it.
        bool isAccessFailure() const;

    private:
        int m_code;
    };
    // The file could not be opened at all (a folder in its place, no permission, no space).
    class ConnectionFailed : public Error {
    public:
        using Error::Error;
    };

    explicit SQLiteSession(const std::string& path);

    // How long a session made from now on waits for a file another connection holds (60 s
    // unless changed; tests shorten it). Any thread.
    static void setBusyTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds busyTimeout();
    ~SQLiteSession();
    SQLiteSession(const SQLiteSession&) = delete;
    SQLiteSession& operator=(const SQLiteSession&) = delete;

    const std::string& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    // Runs statements that take no values.
    void exec(const std::string& sql);
    // Throws the connection's last error with `context` before it.
    [[noreturn]] void fail(int code, const std::string& context) const;

    // Everything between construction and commit() is one transaction; leaving the scope
    // without commit() rolls it back.
    class Transaction {
    public:
        explicit Transaction(SQLiteSession& session);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SQLiteSession& m_session;
        bool m_open = true;
    };

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
};

}  // namespace OrvaneClient
