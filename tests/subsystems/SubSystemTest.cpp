/*
 * Exercises a subsystem that runs queued tasks one after another on its own thread, refuses
 * duplicates, and reports finished games and its own stop through events. The tasks and event
 * handlers write short entries such as "start:x" into a shared journal, and the test thread waits
 * for an entry before it checks anything that depends on it. Gated tasks hold the loop at a known
 * point until the test releases or aborts them, which keeps the results independent of timing. The
 * journal is declared before the subsystem in each test, because tasks destroyed along with the
 * subsystem still write to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>

#include "subsystems/SubSystem.h"
#include "support/LogCapture.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// Generous: only a fault makes a test wait this long.
const std::chrono::seconds kPatience(10);

// What the tasks and the subsystem's events did, in order, shared across threads.
class Journal {
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        // Wakes every waiter, since threads waiting for an entry and gated tasks waiting for a
        // release share this one condition variable.
        m_changed.notify_all();
    }

    // Searches everything recorded so far, so an entry written before the call returns true at
    // once. Labels therefore have to be distinct within a test, or a wait could be met by an
    // earlier task. Returns false when the patience runs out.
    bool waitFor(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate runs with the mutex held, so it must use the locked variant: calling
        // contains() here would lock a non-recursive mutex twice.
        return m_changed.wait_for(lock, kPatience, [&] { return containsLocked(entry); });
    }

    bool contains(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return containsLocked(entry);
    }

    // Position of `entry`, or -1.
    int indexOf(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find(m_entries.begin(), m_entries.end(), entry);
        return found == m_entries.end() ? -1 : static_cast<int>(found - m_entries.begin());
    }

    // Entries starting with `prefix`, in order, without it.
    std::vector<std::string> withPrefix(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (const auto& entry : m_entries) {
            // An entry shorter than the prefix simply fails to match. One equal to the prefix
            // yields an empty string, which is how tests count "stopped" entries by the size of
            // the result.
            if (entry.compare(0, prefix.size(), prefix) == 0) found.push_back(entry.substr(prefix.size()));
        }
        return found;
    }

    void release(const std::string& label)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The label is remembered rather than just signalled, so a release that comes before the
        // task reaches its gate is not lost.
        m_released.insert(label);
        m_changed.notify_all();
    }

    // Blocks a gated task until the test releases it or it is aborted.
    void waitForRelease(const std::string& label, const std::atomic<bool>& aborted)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait is bounded too, so a task that is never released goes on after the patience
        // runs out instead of hanging the test run.
        m_changed.wait_for(lock, kPatience, [&] { return aborted || m_released.count(label) != 0; });
    }

    void notifyAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    // Count, entry and thread name change under one lock, so a test that has seen "start:x" also
    // sees the matching count and thread name.
    void enter(const std::string& label, const std::string& threadName)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_running;
        // Keeps the peak, not the current number: if a second task entered before the first left,
        // this would become 2 and stay there after both had ended.
        m_maxRunning = std::max(m_maxRunning, m_running);
        m_entries.push_back("start:" + label);
        m_threadNames.insert(threadName);
        m_changed.notify_all();
    }

    void leave(const std::string& label)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_entries.push_back("end:" + label);
        m_changed.notify_all();
    }

    int maxRunning()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_maxRunning;
    }

    std::set<std::string> threadNames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threadNames;
    }

    // The sender and argument types must match the event's signature for Poco::delegate to accept
    // the method.
    void onStopped(const void*, const Poco::EventArgs&) { add("stopped"); }
    void onTaskFinished(const void*, const std::string& gameId) { add("finished:" + gameId); }

private:
    // The caller must hold m_mutex.
    bool containsLocked(const std::string& entry) const
    {
        return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
    }

    // Guards all the fields below. The test thread reads them while the subsystem's thread writes.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
    std::set<std::string> m_released;
    std::set<std::string> m_threadNames;
    int m_running = 0;
    int m_maxRunning = 0;
};

// A task with a chosen identity that writes what happens to it into the journal. A gated task
// runs until the test releases it or it is aborted.
class JournalTask : public ClientTask {
public:
    // The class text and the game id together form the identity used to detect duplicates; the
    // label only names the task in the journal, so two tasks can share an identity and still be
    // told apart.
    JournalTask(Journal& journal, std::string label, std::string strId, std::string gameId = "", bool gated = false,
                bool releasesIdentity = false)
        : m_journal(journal), m_label(std::move(label)), m_strId(std::move(strId)), m_gameId(std::move(gameId)),
          m_gated(gated), m_releasesIdentity(releasesIdentity)
    {
    }
    // Shows when the last reference to the task is dropped, which lets tests check that refused,
    // finished and queued tasks are let go.
    ~JournalTask() override { m_journal.add("destroyed:" + m_label); }

    std::string GetStrId() const override { return m_strId; }
    std::string GetGameId() const override { return m_gameId; }
    void doWork() override
    {
        ClientTask::doWork();
        // As a task does once its result is final and about to be reported.
        if (m_releasesIdentity) releaseScheduledIdentity();
        // Poco returns null for a thread it did not start. The placeholder name then shows up in
        // the recorded set and fails the thread name check instead of crashing here.
        const Poco::Thread* thread = Poco::Thread::current();
        m_journal.enter(m_label, thread ? thread->getName() : "<not a POCO thread>");
        if (m_gated) {
            m_journal.waitForRelease(m_label, m_aborted);
        } else {
            // Widens the window in which a second task would overlap, were the loop to allow it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_journal.leave(m_label);
    }
    void onAuthLost() override { m_journal.add("authLost:" + m_label); }
    // Called from another thread while doWork may be blocked at the gate. The flag must be set
    // before the journal entry is added: add() takes the mutex and notifies, so the gate either
    // sees the flag when it checks or is woken to check again. In the other order the task could
    // sleep until its patience ran out.
    void abort() override
    {
        m_aborted = true;
        m_journal.add("abort:" + m_label);
    }

private:
    // Not owned; the journal must outlive the task, including its destructor.
    Journal& m_journal;
    std::string m_label;
    std::string m_strId;
    std::string m_gameId;
    bool m_gated;
    bool m_releasesIdentity;
    std::atomic<bool> m_aborted{false};
};

// The returned pointer takes over the new task. The task made here keeps its identity while it
// runs; a test that needs an early release builds a JournalTask directly.
ClientTask::Ptr Task(Journal& journal, const std::string& label, const std::string& strId,
                     const std::string& gameId = "", bool gated = false)
{
    return ClientTask::Ptr(new JournalTask(journal, label, strId, gameId, gated));
}

ClientTask::Ptr Gated(Journal& journal, const std::string& label, const std::string& strId,
                      const std::string& gameId = "")
{
    return Task(journal, label, strId, gameId, true);
}

// A task whose work throws whatever `thrower` throws.
class ThrowingTask : public ClientTask {
public:
    // Writes a start entry but no end entry, so tests follow it through its log line, its
    // destruction and the tasks queued behind it.
    ThrowingTask(Journal& journal, std::string gameId, std::function<void()> thrower)
        : m_journal(journal), m_gameId(std::move(gameId)), m_thrower(std::move(thrower))
    {
    }
    ~ThrowingTask() override { m_journal.add("destroyed:thrower"); }
    // The text is fixed, so two of these tasks for the same game count as duplicates.
    std::string GetStrId() const override { return "ThrowingTask"; }
    std::string GetGameId() const override { return m_gameId; }
    void doWork() override
    {
        m_journal.add("start:thrower");
        m_thrower();
    }
    void onAuthLost() override {}
    void abort() override {}

private:
    Journal& m_journal;
    std::string m_gameId;
    std::function<void()> m_thrower;
};

}  // namespace

// A task that throws is logged with its identity and the exception; the thread goes on with the
// next task, and a later abort still ends in the stopped event (what an orderly shutdown waits for).
TEST(SubSystemTest, ThrowingTaskIsLoggedAndTheLoopGoesOnAndStillStops)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* logged;
    };
    // One case for each kind of thrown value. The Poco case expects the path in the log, which
    // what() alone would not give because it returns just the exception's name; the int carries no
    // text at all and falls back to a fixed wording.
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::runtime_error("disk on fire"); },
         "SubSystem installer: task ThrowingTask (game '7') failed: disk on fire"},
        {"library exception", [] { throw Poco::FileNotFoundException("/nowhere"); },
         "SubSystem installer: task ThrowingTask (game '7') failed: File not found: /nowhere"},
        {"anything else", [] { throw 42; },
         "SubSystem installer: task ThrowingTask (game '7') failed: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Journal journal;
        SubSystem subsystem("installer");
        subsystem.stoppedEvent += Poco::delegate(&journal, &Journal::onStopped);

        ASSERT_TRUE(subsystem.pushUniqueTask(ClientTask::Ptr(new ThrowingTask(journal, "7", c.thrower))));
        ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "after", "AfterTask")));
        // Tasks run in push order on one thread, so once this one has ended the failing task is
        // over and its log line can be counted without another wait.
        ASSERT_TRUE(journal.waitFor("end:after"));
        EXPECT_EQ(log.count(c.logged, Poco::Message::PRIO_ERROR), 1u);
        EXPECT_TRUE(journal.contains("destroyed:thrower"));
        // The identity of the failed task is free again.
        EXPECT_TRUE(subsystem.pushUniqueTask(ClientTask::Ptr(new ThrowingTask(journal, "7", [] {}))));

        // Gated so that the abort is certain to find a running task. Its start also shows that the
        // loop got past the second throwing task, which does nothing this time.
        ASSERT_TRUE(subsystem.pushUniqueTask(Gated(journal, "running", "GatedTask")));
        ASSERT_TRUE(journal.waitFor("start:running"));
        subsystem.abortCurrentTask();
        EXPECT_TRUE(journal.waitFor("stopped"));
    }
}

TEST(SubSystemTest, ThrowingTaskFinishedHandlerDoesNotEndTheLoop)
{
    // Throws from the event handler, after the task's own work has succeeded. The failure is still
    // logged under that task's name and game.
    struct Thrower {
        void onTaskFinished(const void*, const std::string& gameId) { throw std::runtime_error("handler for " + gameId); }
    } thrower;
    LogCapture log;
    Journal journal;
    SubSystem subsystem("short");
    subsystem.taskFinishedEvent += Poco::delegate(&thrower, &Thrower::onTaskFinished);

    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "game", "InstallProductTask", "1453")));
    // Has no game id, so it raises no finished event and the handler throws just once, which the
    // count of one relies on.
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "after", "AfterTask")));
    ASSERT_TRUE(journal.waitFor("end:after"));
    EXPECT_EQ(log.count("SubSystem short: task InstallProductTask (game '1453') failed: handler for 1453",
                        Poco::Message::PRIO_ERROR),
              1u);
    subsystem.taskFinishedEvent -= Poco::delegate(&thrower, &Thrower::onTaskFinished);
}

TEST(SubSystemTest, RefusesDuplicateWhileQueuedOrRunningAndAcceptsItAfterItRan)
{
    Journal journal;
    SubSystem subsystem("installer");

    // Holds the loop so that the tasks pushed next stay queued, and the answers do not depend on
    // how fast they would run.
    ASSERT_TRUE(subsystem.pushUniqueTask(Gated(journal, "blocker", "BlockerTask")));
    ASSERT_TRUE(journal.waitFor("start:blocker"));

    // Queued behind the blocker.
    EXPECT_TRUE(subsystem.pushUniqueTask(Gated(journal, "install", "InstallProductTask", "1453")));
    // Same class text and game as the queued task, so it is refused although its label differs.
    EXPECT_FALSE(subsystem.pushUniqueTask(Task(journal, "whileQueued", "InstallProductTask", "1453")));
    // Either half of the identity differing makes another task.
    EXPECT_TRUE(subsystem.pushUniqueTask(Task(journal, "otherGame", "InstallProductTask", "1454")));
    EXPECT_TRUE(subsystem.pushUniqueTask(Task(journal, "otherClass", "CheckForUpdatesToManifestsTask", "1453")));

    journal.release("blocker");
    // Waiting for the start moves the check from the queued state to the running one: the identity
    // must stay taken after the task has left the queue.
    ASSERT_TRUE(journal.waitFor("start:install"));
    EXPECT_FALSE(subsystem.pushUniqueTask(Task(journal, "whileRunning", "InstallProductTask", "1453")));

    journal.release("install");
    // The loop forgets a task's identity before it takes the next one, so once a later task has
    // started the identity is free again.
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "marker", "MarkerTask")));
    ASSERT_TRUE(journal.waitFor("start:marker"));
    EXPECT_TRUE(subsystem.pushUniqueTask(Task(journal, "again", "InstallProductTask", "1453")));
    ASSERT_TRUE(journal.waitFor("end:again"));

    // Checked after "again" has ended. Whatever was queued before it has run by then, so a missing
    // start entry means the task was refused, not that it is late.
    EXPECT_FALSE(journal.contains("start:whileQueued"));
    EXPECT_FALSE(journal.contains("start:whileRunning"));
    EXPECT_TRUE(journal.contains("end:otherGame"));
    EXPECT_TRUE(journal.contains("end:otherClass"));
    EXPECT_FALSE(subsystem.pushUniqueTask(ClientTask::Ptr()));
}

TEST(SubSystemTest, ATaskThatReleasedItsIdentityLetsTheSameWorkQueueBehindIt)
{
    Journal journal;
    SubSystem subsystem("installer");

    // Built directly to set the last two flags: gated, and releasing its identity. The release
    // happens before the start entry is written, so the wait below ensures the identity is already
    // free.
    ASSERT_TRUE(subsystem.pushUniqueTask(
        ClientTask::Ptr(new JournalTask(journal, "reported", "InstallProductTask", "1453", true, true))));
    ASSERT_TRUE(journal.waitFor("start:reported"));
    // Its result is out while it still runs: asking again queues a new task, once.
    EXPECT_TRUE(subsystem.pushUniqueTask(Gated(journal, "again", "InstallProductTask", "1453")));
    // The identity now belongs to "again", so giving it up early makes room for one follower, not
    // for any number.
    EXPECT_FALSE(subsystem.pushUniqueTask(Task(journal, "twice", "InstallProductTask", "1453")));

    // The first task's end leaves the identity with the task queued behind it.
    journal.release("reported");
    ASSERT_TRUE(journal.waitFor("start:again"));
    // If the end of the first task had cleared the identity without checking whose it was, this
    // push would be accepted and the same work would be queued twice.
    EXPECT_FALSE(subsystem.pushUniqueTask(Task(journal, "whileAgainRuns", "InstallProductTask", "1453")));
    journal.release("again");
    ASSERT_TRUE(journal.waitFor("end:again"));
    EXPECT_FALSE(journal.contains("start:twice"));
    EXPECT_FALSE(journal.contains("start:whileAgainRuns"));
}

TEST(SubSystemTest, RunsTasksOneAtATimeInPushOrderOnItsNamedThread)
{
    Journal journal;
    SubSystem subsystem("short");
    std::vector<std::string> labels;
    for (int i = 0; i < 8; ++i) {
        labels.push_back("t" + std::to_string(i));
        // The class text is the same for all eight, so the game ids "0" to "7" are what keep them
        // from being refused as duplicates.
        ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, labels.back(), "OrderTask", std::to_string(i))));
    }
    ASSERT_TRUE(journal.waitFor("end:t7"));

    EXPECT_EQ(journal.withPrefix("start:"), labels);
    EXPECT_EQ(journal.maxRunning(), 1);
    // A single name in the set means that each task ran on the subsystem's own thread and none on
    // the caller's.
    EXPECT_EQ(journal.threadNames(), std::set<std::string>{"SubSystem short thread"});
}

TEST(SubSystemTest, AbortCurrentTaskStopsItRunsNothingMoreAndRaisesStoppedOnce)
{
    Journal journal;
    // Held by pointer so that the test can destroy the subsystem halfway and then look at what its
    // destruction added to the journal.
    auto subsystem = std::make_unique<SubSystem>("installer");
    subsystem->stoppedEvent += Poco::delegate(&journal, &Journal::onStopped);

    // Gated and never released: the abort is what lets it return, and until then the two tasks
    // behind it cannot start.
    ASSERT_TRUE(subsystem->pushUniqueTask(Gated(journal, "running", "InstallProductTask", "1")));
    ASSERT_TRUE(subsystem->pushUniqueTask(Task(journal, "queued1", "InstallProductTask", "2")));
    ASSERT_TRUE(subsystem->pushUniqueTask(Task(journal, "queued2", "LoadProductsTask")));
    ASSERT_TRUE(journal.waitFor("start:running"));

    subsystem->abortCurrentTask();
    ASSERT_TRUE(journal.waitFor("stopped"));

    EXPECT_TRUE(journal.contains("abort:running"));
    // Stopped is raised only after the running task has returned.
    EXPECT_LT(journal.indexOf("end:running"), journal.indexOf("stopped"));
    EXPECT_FALSE(journal.contains("start:queued1"));
    EXPECT_FALSE(journal.contains("start:queued2"));
    // A stopped subsystem would hold a new task forever: it refuses it.
    EXPECT_FALSE(subsystem->pushUniqueTask(Task(journal, "late", "LateTask")));

    subsystem.reset();
    // Destroying a subsystem that has already stopped must not raise the event a second time.
    EXPECT_EQ(journal.withPrefix("stopped").size(), 1u);
    // The queued tasks are released with the subsystem.
    EXPECT_TRUE(journal.contains("destroyed:queued1"));
    EXPECT_TRUE(journal.contains("destroyed:queued2"));
    // The refused task was held by nothing but the temporary pointer passed in, so it is gone as
    // soon as the push returns.
    EXPECT_TRUE(journal.contains("destroyed:late"));
}

TEST(SubSystemTest, CancelCurrentTaskAbortsOnlyTheRunningTaskAndKeepsTheLoopGoing)
{
    Journal journal;
    SubSystem subsystem("installer");
    subsystem.stoppedEvent += Poco::delegate(&journal, &Journal::onStopped);
    subsystem.cancelCurrentTask();  // nothing running: nothing to cancel

    ASSERT_TRUE(subsystem.pushUniqueTask(Gated(journal, "running", "InstallProductTask", "1")));
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "queued", "InstallProductTask", "2")));
    ASSERT_TRUE(journal.waitFor("start:running"));
    subsystem.cancelCurrentTask();

    // The gate was never released, so reaching the queued task shows both that the cancel freed
    // the running one and that the loop went on.
    ASSERT_TRUE(journal.waitFor("end:queued"));
    // Exactly one entry: the early cancel with nothing running left no mark that could hit a later
    // task, and the queued task was spared.
    EXPECT_EQ(journal.withPrefix("abort:"), std::vector<std::string>{"running"});
    // Same identity as the cancelled task, which is free again because the loop has moved on to a
    // later one.
    EXPECT_TRUE(subsystem.pushUniqueTask(Task(journal, "later", "InstallProductTask", "1")));
    ASSERT_TRUE(journal.waitFor("end:later"));
    EXPECT_FALSE(journal.contains("stopped"));
}

TEST(SubSystemTest, TaskFinishedEventCarriesTheGameOfEachFinishedGameTask)
{
    Journal journal;
    SubSystem subsystem("installer");
    subsystem.taskFinishedEvent += Poco::delegate(&journal, &Journal::onTaskFinished);

    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "game1453", "InstallProductTask", "1453")));
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "noGame", "LoadProductsTask")));
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "game77", "InstallProductTask", "77")));
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "marker", "MarkerTask")));
    // Waiting for the end of "game77" would be too early, since its event is raised after that
    // entry. The start of the next task shows that the event has been delivered.
    ASSERT_TRUE(journal.waitFor("start:marker"));

    // The task without a game id sits between the two others and adds nothing to the list.
    EXPECT_EQ(journal.withPrefix("finished:"), (std::vector<std::string>{"1453", "77"}));
    EXPECT_LT(journal.indexOf("end:game1453"), journal.indexOf("finished:1453"));
    // The handler runs before the loop takes the next task: the journal reads "end:game1453",
    // "finished:1453", "start:noGame".
    EXPECT_LT(journal.indexOf("finished:1453"), journal.indexOf("start:noGame"));
}

TEST(SubSystemTest, OnAuthLostReachesOnlyTheRunningTask)
{
    Journal journal;
    SubSystem subsystem("short");
    subsystem.onAuthLost();  // nothing running: nothing to tell

    ASSERT_TRUE(subsystem.pushUniqueTask(Gated(journal, "running", "SignInUserTask")));
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "queued", "CheckAPIStatusTask")));
    ASSERT_TRUE(journal.waitFor("start:running"));
    subsystem.onAuthLost();
    // Losing the sign-in only informs the task and does not open its gate, so it has to be
    // released by hand for the queued task to run.
    journal.release("running");
    ASSERT_TRUE(journal.waitFor("end:queued"));

    EXPECT_EQ(journal.withPrefix("authLost:"), std::vector<std::string>{"running"});
    EXPECT_FALSE(journal.contains("abort:running"));
}

TEST(SubSystemTest, DestructionAbortsTheRunningTaskAndReleasesQueuedOnesUnrun)
{
    Journal journal;
    {
        // The inner scope ends the subsystem's life while a task is running. The checks after it
        // do not wait, so the destructor must return only once that task has ended and both tasks
        // have been let go.
        SubSystem subsystem("installer");
        ASSERT_TRUE(subsystem.pushUniqueTask(Gated(journal, "running", "InstallProductTask", "1")));
        ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "queued", "InstallProductTask", "2")));
        ASSERT_TRUE(journal.waitFor("start:running"));
    }
    EXPECT_TRUE(journal.contains("abort:running"));
    EXPECT_TRUE(journal.contains("destroyed:running"));
    EXPECT_TRUE(journal.contains("destroyed:queued"));
    EXPECT_FALSE(journal.contains("start:queued"));
}

TEST(SubSystemTest, DestroyingTheThreadLetsTheRunningTaskFinishAndEndsTheLoop)
{
    Journal journal;
    SubSystem subsystem("short");
    subsystem.stoppedEvent += Poco::delegate(&journal, &Journal::onStopped);
    ASSERT_TRUE(subsystem.pushUniqueTask(Task(journal, "first", "FirstTask")));
    // The task is over before the thread is destroyed, so the stop is tested on a loop with
    // nothing left to run and no abort should be recorded.
    ASSERT_TRUE(journal.waitFor("end:first"));

    subsystem.destroyNotificationManagerThread();
    // Checked without waiting: the call must not return before the loop has ended and the event
    // has been raised.
    EXPECT_TRUE(journal.contains("stopped"));
    EXPECT_FALSE(journal.contains("abort:first"));
    // No loop is left to run a new task, so it is refused just as after an abort.
    EXPECT_FALSE(subsystem.pushUniqueTask(Task(journal, "late", "LateTask")));
    subsystem.destroyNotificationManagerThread();  // a second call has nothing left to do
    EXPECT_EQ(journal.withPrefix("stopped").size(), 1u);
}
