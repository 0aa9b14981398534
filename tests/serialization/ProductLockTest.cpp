/*
 * Checks the per-game lock inside one process, between two processes, and for identifiers it
 * refuses. A forked child plays the rival: it takes the lock, answers over one pipe and stays
 * until a second pipe closes. Meanwhile the parent tries to acquire the same game, asks who holds
 * it, and runs a storage write that has to fail as busy. Each test sets up its own support root
 * before it touches a lock.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "client/ProductInfo.h"
#include "serialization/ProductLock.h"
#include "serialization/StorageDBSerializer.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::SupportRootScope;

namespace {

// Another process holding a game's lock as an installation would: it locks the file, writes its
// id, and keeps both until the test lets it go.
class HoldingProcess {
public:
    // Returns only after the child has answered or died, so a test that sees holding() true can
    // rely on the lock being taken. When a pipe or the fork fails, holding() stays false.
    explicit HoldingProcess(const std::string& gameId)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The test holds no lock of its own while it forks, so the child may use the class.
            ::close(ready[0]);
            ::close(release[1]);
            // Kept in a local to the end: _exit runs no destructors, so the lock goes with the
            // process and not through the handle.
            ProductLock::Attempt attempt = ProductLock::acquire(gameId);
            const char answer = attempt.outcome == ProductLock::Outcome::Acquired ? 'y' : 'n';
            if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
            char ignored;
            // Blocks until the parent closes its end; read then returns 0 and the loop ends. A
            // negative result, such as an interrupted call, is tried again. The child closed its
            // own copy of the write end above, without which end of file would never arrive.
            while (::read(release[0], &ignored, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 'n';
        // If the child dies before answering, read returns 0 and m_holding stays false. This needs
        // the parent's copy of the write end closed first, or the read would hang.
        if (::read(ready[0], &answer, 1) == 1) m_holding = answer == 'y';
        ::close(ready[0]);
    }
    ~HoldingProcess() { let(); }

    bool holding() const { return m_holding; }
    pid_t pid() const { return m_pid; }
    // Closes the pipe, then waits for the child, so the lock is free when this returns. Waiting
    // first would block forever on a child that is still reading. Both fields are reset, so a
    // second call, such as the destructor's, does nothing.
    void let()
    {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    // Write end of the pipe that keeps the child alive; -1 when there is nothing to close.
    int m_release = -1;
    bool m_holding = false;
};

}  // namespace

TEST(ProductLockTest, HandlesInOneProcessShareTheLockUntilTheLastIsDropped)
{
    SupportRootScope root;
    std::string name;
    {
        ProductLock::Attempt first = ProductLock::acquire("1207658930");
        ASSERT_EQ(first.outcome, ProductLock::Outcome::Acquired) << first.problem;
        ProductLock::Attempt nested = ProductLock::acquire("1207658930");
        ASSERT_EQ(nested.outcome, ProductLock::Outcome::Acquired) << nested.problem;
        // Another game is a lock of its own.
        ProductLock::Attempt other = ProductLock::acquire("1207658931");
        ASSERT_EQ(other.outcome, ProductLock::Outcome::Acquired) << other.problem;

        EXPECT_EQ(ProductLock::holder("1207658930", name), ::getpid());
        first.lock.reset();
        EXPECT_EQ(ProductLock::holder("1207658930", name), ::getpid()) << "the nested handle still holds it";
    }
    // A holder of 0 means that nobody has the lock; the nested handle and the other game's went
    // with the scope above.
    EXPECT_EQ(ProductLock::holder("1207658930", name), 0);
    EXPECT_EQ(ProductLock::holder("1207658931", name), 0);
    // Nothing is held, so another process gets it.
    HoldingProcess other("1207658930");
    EXPECT_TRUE(other.holding());
}

TEST(ProductLockTest, GameHeldByAnotherProcessIsBusyNamingThatProcess)
{
    SupportRootScope root;
    StorageDBSerializer::Start();
    HoldingProcess other("1207658932");
    ASSERT_TRUE(other.holding());

    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {{"at once", std::chrono::milliseconds(0)}, {"after a short wait", std::chrono::milliseconds(200)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        ProductLock::Attempt attempt = ProductLock::acquire("1207658932", c.wait);
        // Only the lower bound is checked. It is trivial for 0 ms, while 200 ms shows that the
        // call waited before answering Busy; an upper bound would depend on the machine's load.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait);
        EXPECT_EQ(attempt.outcome, ProductLock::Outcome::Busy);
        EXPECT_FALSE(attempt.lock);
        EXPECT_EQ(attempt.holder, other.pid());
        EXPECT_NE(attempt.problem.find("game 1207658932 is busy: process " + std::to_string(other.pid())),
                  std::string::npos)
            << attempt.problem;
    }
    std::string name;
    EXPECT_EQ(ProductLock::holder("1207658932", name), other.pid());
    EXPECT_FALSE(name.empty());

    // Storage operations on the game fail (after their few seconds of waiting) with the same
    // sentence instead of touching its files.
    ProductInfo product("1207658932");
    EXPECT_FALSE(StorageDBSerializer::SerializeProduct(product));
    EXPECT_NE(StorageDBSerializer::LastFailure().find("is busy: process " + std::to_string(other.pid())),
              std::string::npos)
        << StorageDBSerializer::LastFailure();

    other.let();
    // let() has waited for the child to end, so this attempt, made without a waiting time, cannot
    // meet a lock that is still being released.
    ProductLock::Attempt after = ProductLock::acquire("1207658932");
    EXPECT_EQ(after.outcome, ProductLock::Outcome::Acquired) << after.problem;
    StorageDBSerializer::Shutdown();
}

TEST(ProductLockTest, GameIdentifiersThatAreNotFileNamesAreRefused)
{
    SupportRootScope root;
    for (const char* id : {"", "..", "a/b"}) {
        SCOPED_TRACE(id);
        ProductLock::Attempt attempt = ProductLock::acquire(id);
        // The outcome is Failed and not Busy: these identifiers cannot become usable by waiting.
        EXPECT_EQ(attempt.outcome, ProductLock::Outcome::Failed);
        EXPECT_FALSE(attempt.problem.empty());
    }
}
