// One process at a time works on a product. The holder keeps an advisory lock (flock) on
// "<gameId>.lock" in the storage folder, beside the product's database, and writes its process
// id and name into the file so that another process can say who is busy with the game. The lock
// is released when the last handle of this process is dropped, or by the kernel when the process
// ends however it ends.
//
// Within one process the lock is shared: a second acquire() of the same game while a handle is
// alive succeeds at once and keeps the lock until both are gone (the core's install task and the
// storage operations it calls nest this way). Any thread; handles may be dropped on any thread.
// Failures are results: Busy with the holder named, or Failed with the OS reason.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace OrvaneClient {

class ProductLock {
public:
    enum class Outcome { Acquired, Busy, Failed };

    struct Attempt {
        Outcome outcome = Outcome::Failed;
        std::unique_ptr<ProductLock> lock;  // set when Acquired
        pid_t holder = 0;                   // Busy: the process holding it, 0 when it did not say
        std::string holderName;             // Busy: its program name, when it said
        std::string problem;                // Failed: what went wrong; Busy: a sentence naming the holder
    };

    // Takes the game's lock, waiting up to `wait` for another process to release it (zero: one
    // try). The storage folder is created when missing.
    static Attempt acquire(const std::string& gameId, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // The lock file of `gameId`.
    static std::string lockPath(const std::string& gameId);
    // The process holding the game's lock (0 when none), with its program name, found without
    // taking the lock (from the kernel's list of locks), so that asking never gets in the way.
    static pid_t holder(const std::string& gameId, std::string& name);

    ~ProductLock();
    ProductLock(const ProductLock&) = delete;
    ProductLock& operator=(const ProductLock&) = delete;

    const std::string& gameId() const { return m_gameId; }

private:
    explicit ProductLock(std::string gameId) : m_gameId(std::move(gameId)) {}
    std::string m_gameId;
};

}  // namespace OrvaneClient
