/*
 * Drives the OperationsManager thread pool with operations whose progress the tests can watch and
 * hold back. A ProbeOperation reports to a shared Probe from a worker thread and returns a
 * feedback, which the pool posts to a Poco notification queue; the test thread polls that queue
 * through a Collector, whose NotificationsManager picks the handler by type id. Operations and
 * pool keep using the Probe and the queue until the workers are done, so both are declared before
 * the pool and destroyed after it. Waits on the workers are bounded by kPatience.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Thread.h>

#include "subsystems/CalculateHashFeedback.h"
#include "subsystems/CalculateHashOperation.h"
#include "subsystems/FailedOperationFeedback.h"
#include "support/LogCapture.h"
#include "subsystems/NotificationsManager.h"
#include "subsystems/OperationsManager.h"
#include "subsystems/ResultNotification.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// Generous: only a fault makes a test wait this long.
const std::chrono::seconds kPatience(10);

// Result that carries the index of the operation that made it, so a test can tell exactly which
// operations got their results through.
class ProbeFeedback : public OperationFeedback {
public:
    explicit ProbeFeedback(int index, bool sawAbort) : index(index), sawAbort(sawAbort) {}
    // Handlers are looked up by id, so the static id and the one an object returns from getId()
    // have to stay the same value.
    static GTypeId classId() { return MakeGTypeId("ProbeFeedback"); }
    GTypeId getId() const override { return classId(); }
    const int index;
    const bool sawAbort;
};

// A feedback class no owner registers.
class StrayFeedback : public OperationFeedback {
public:
    static GTypeId classId() { return MakeGTypeId("StrayFeedback"); }
    GTypeId getId() const override { return classId(); }
};

// What the operations of one test did, shared across the worker threads.
class Probe {
public:
    // Runs on the worker thread as an operation starts. The count, the peak, the index and the
    // thread name change under one lock, so a reader sees them in step. With two overlapping
    // operations the peak goes to 1, then 2, and stays at 2 after both have left.
    void enter(int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
        m_started.insert(index);
        // Poco returns null for a thread it did not start. The placeholder name then fails the
        // worker name patterns in the tests instead of crashing here.
        const Poco::Thread* thread = Poco::Thread::current();
        m_threadNames.insert(thread ? thread->getName() : "<not a POCO thread>");
        m_changed.notify_all();
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_changed.notify_all();
    }
    // Called from the operation's destructor, so it also counts operations that were dropped
    // without ever running.
    void destroyed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_destroyed;
    }
    // Gated operations run until this, or until the pool's abort flag goes up.
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void waitForRelease(const std::atomic<bool>& abortFlag)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The abort flag is not ours to be notified about: look at it every few milliseconds.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // Ends on release, on abort or after kPatience, so an operation that nobody releases still
        // gives its worker back. Each wait_for lets go of the mutex, which is what allows other
        // operations to enter and the test to read the counts meanwhile.
        while (!m_released && !abortFlag && std::chrono::steady_clock::now() < deadline) {
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    bool waitForRunning(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for exactly `count`, not at least that many. This is dependable only with gated
        // operations, which stay inside once entered; ungated ones could pass through the value
        // before this thread wakes. Returns false when patience runs out.
        return m_changed.wait_for(lock, kPatience, [&] { return m_running == count; });
    }
    int running()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    int maxRunning()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_maxRunning;
    }
    std::set<int> started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    int destroyedCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_destroyed;
    }
    std::set<std::string> threadNames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threadNames;
    }

private:
    // Guards all the fields below, which worker threads write and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_running = 0;
    // Highest value m_running has reached; it never goes down, so an overlap too short for the
    // test to observe directly still shows.
    int m_maxRunning = 0;
    int m_destroyed = 0;
    bool m_released = false;
    std::set<int> m_started;
    std::set<std::string> m_threadNames;
};

// Operation that reports its start, end and destruction to the Probe. It keeps only a reference,
// so the Probe must outlive the pool that owns the operation.
class ProbeOperation : public Operation {
public:
    ProbeOperation(Probe& probe, int index, bool gated) : m_probe(probe), m_index(index), m_gated(gated) {}
    ~ProbeOperation() override { m_probe.destroyed(); }

    std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>& abortFlag) override
    {
        m_probe.enter(m_index);
        if (m_gated) m_probe.waitForRelease(abortFlag);
        // Leaving comes before the feedback is built, so running() can already be 0 while the
        // result has not been posted. Tests that need the result wait on the queue instead.
        m_probe.leave();
        auto feedback = std::make_unique<ProbeFeedback>(m_index, abortFlag.load());
        feedback->setError(0);
        return feedback;
    }

private:
    Probe& m_probe;
    int m_index;
    bool m_gated;
};

// An ungated operation runs straight through; a gated one occupies its worker until releaseAll(),
// an abort or the time limit.
std::unique_ptr<Operation> Op(Probe& probe, int index, bool gated = false)
{
    return std::make_unique<ProbeOperation>(probe, index, gated);
}

// The owner side: takes results off the queue through a NotificationsManager.
class Collector {
public:
    Collector()
    {
        m_dispatch.registerHandler(&Collector::handleProbe);
        // handleAny takes the base feedback type, which does not say which results it is for, so
        // the id is given here. The other two handlers name a concrete type in their parameter.
        m_dispatch.registerHandler(CalculateHashFeedback::classId(), &Collector::handleAny);
        m_dispatch.registerHandler(&Collector::handleFailed);
    }

    // Returns how many results reached a handler; those without one are not counted. The handlers
    // fill plain vectors with no lock, so dispatching and reading the vectors belong on the same
    // thread.
    size_t process(Poco::NotificationQueue& queue) { return m_dispatch.process(*this, queue); }

    // Dispatches until `count` probe results arrived or patience runs out.
    bool collect(Poco::NotificationQueue& queue, size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (probeIndexes.size() < count && std::chrono::steady_clock::now() < deadline) {
            process(queue);
            if (probeIndexes.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The comparison is exact, so a dispatch that brings in more results than expected also
        // returns false. The count covers everything collected so far, not just what this call
        // added.
        return probeIndexes.size() == count;
    }

    // Dispatches until `count` results of any kind arrived or patience runs out.
    bool collectAll(Poco::NotificationQueue& queue, size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (total() < count && std::chrono::steady_clock::now() < deadline) {
            process(queue);
            if (total() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return total() == count;
    }
    size_t total() const { return probeIndexes.size() + hashPaths.size() + failedReasons.size(); }

    void handleProbe(const ProbeFeedback& feedback) { probeIndexes.push_back(feedback.index); }
    void handleAny(const OperationFeedback& feedback)
    {
        // The cast is to a reference, so it throws std::bad_cast for any other feedback type. This
        // handler must therefore stay registered only under the id of CalculateHashFeedback.
        const auto& hash = dynamic_cast<const CalculateHashFeedback&>(feedback);
        hashPaths.push_back(hash.path());
        hashErrors.push_back(hash.error());
    }
    void handleFailed(const FailedOperationFeedback& feedback)
    {
        EXPECT_EQ(feedback.error(), 1);
        failedReasons.push_back(feedback.reason());
    }

    std::vector<int> probeIndexes;
    std::vector<std::string> hashPaths;
    std::vector<int> hashErrors;
    std::vector<std::string> failedReasons;

private:
    NotificationsManager<Collector> m_dispatch;
};

// The indexes 0 to count - 1 in order, so Range(4) is {0, 1, 2, 3}.
std::vector<int> Range(int count)
{
    std::vector<int> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) values[static_cast<size_t>(i)] = i;
    return values;
}

// Waits for results to be posted without taking them off. The size is read again at the end, so
// the answer means something only while no one else is emptying the queue.
bool WaitForQueueSize(Poco::NotificationQueue& queue, int size)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (queue.size() != size && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return queue.size() == size;
}

// Throws whatever `thrower` throws from its work.
class ThrowingOperation : public Operation {
public:
    explicit ThrowingOperation(std::function<void()> thrower) : m_thrower(std::move(thrower)) {}
    std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>&) override
    {
        m_thrower();
        // Reached only if the thrower returns normally, which none of the cases below does.
        return nullptr;
    }

private:
    std::function<void()> m_thrower;
};

// A hashing operation whose work fails by throwing: its owner expects a CalculateHashFeedback.
class ThrowingHashOperation : public CalculateHashOperation {
public:
    using CalculateHashOperation::CalculateHashOperation;
    // Replaces the real hashing, so the path given to the constructor need not exist.
    std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>&) override { throw std::bad_alloc(); }
};

// Pool with its own worker name, which the tests expect in the thread names and at the start of
// the error log lines. A virtual call made inside the base constructor would not reach this
// override, so the name has to be asked for after construction.
class NamedPool : public OperationsManager {
public:
    using OperationsManager::OperationsManager;

protected:
    std::string getWorkerThreadName() const override { return "Scanner hash worker"; }
};

}  // namespace

TEST(OperationsManagerTest, RunsEveryOperationOnceAndPostsEachResultOnItsNamedThreads)
{
    Probe probe;
    Poco::NotificationQueue results;
    Collector collector;
    {
        // The inner scope destroys the pool before the checks. An operation may outlive the
        // posting of its result for a moment, so only after the workers are done is the count of
        // 40 destroyed operations certain.
        OperationsManager pool(results);
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(pool.performAsync(Op(probe, i)));
        ASSERT_TRUE(collector.collect(results, 40));
    }
    // Several workers run side by side and may finish in any order, so the indexes are sorted
    // before the comparison. A lost or repeated result would still show.
    std::sort(collector.probeIndexes.begin(), collector.probeIndexes.end());
    EXPECT_EQ(collector.probeIndexes, Range(40));
    EXPECT_EQ(probe.destroyedCount(), 40);
    EXPECT_EQ(results.size(), 0);
    // Matches the numbers 0 to 15, one for each thread of the pool. regex_match needs the whole
    // name to fit, so worker#16 fails.
    const std::regex workerName("OperationsManager worker#([0-9]|1[0-5])");
    for (const auto& name : probe.threadNames()) EXPECT_TRUE(std::regex_match(name, workerName)) << name;
}

TEST(OperationsManagerTest, NeverRunsMoreOperationsAtOnceThanMaxWorkers)
{
    for (const uint16_t limit : {uint16_t(1), uint16_t(2), uint16_t(5)}) {
        SCOPED_TRACE("maxWorkers " + std::to_string(limit));
        Probe probe;
        Poco::NotificationQueue results;
        Collector collector;
        OperationsManager pool(results);
        pool.setMaxWorkers(limit);
        // Enough for three full rounds and one more: limits of 1, 2 and 5 give 4, 7 and 16
        // operations, leaving 3, 5 and 11 pending while the first round is held.
        const int count = limit * 3 + 1;
        for (int i = 0; i < count; ++i) ASSERT_TRUE(pool.performAsync(Op(probe, i, true)));

        ASSERT_TRUE(probe.waitForRunning(limit));
        // Give idle workers every chance to take more work than allowed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(probe.running(), limit);
        const std::vector<int> first = Range(limit);
        // The started indexes must be exactly the first ones given, so this also checks that work
        // is taken in the order it was handed in.
        EXPECT_EQ(probe.started(), std::set<int>(first.begin(), first.end()));
        EXPECT_EQ(pool.pendingCount(), static_cast<size_t>(count - limit));

        probe.releaseAll();
        ASSERT_TRUE(collector.collect(results, static_cast<size_t>(count)));
        // The peak covers the time after the release too, when workers finish and take new work in
        // quick succession.
        EXPECT_EQ(probe.maxRunning(), limit);
    }
}

TEST(OperationsManagerTest, MaxWorkersIsClampedToThePoolSize)
{
    Poco::NotificationQueue results;
    OperationsManager pool(results);
    EXPECT_EQ(pool.maxWorkers(), 16);
    // Pairs of given and kept values: 0 is raised to 1, so that work can still proceed, 1 to 16
    // are kept, and 17 and 65535 come down to 16.
    const std::vector<std::pair<uint16_t, uint16_t>> cases = {{0, 1}, {1, 1}, {7, 7}, {16, 16}, {17, 16}, {65535, 16}};
    for (const auto& [given, kept] : cases) {
        pool.setMaxWorkers(given);
        EXPECT_EQ(pool.maxWorkers(), kept) << "given " << given;
    }
    // A null operation is refused at the call, before a worker could try to run it.
    EXPECT_FALSE(pool.performAsync(nullptr));
}

TEST(OperationsManagerTest, AbortDropsPendingWorkAndTheRunningResultThenTakesNewWork)
{
    Probe probe;
    Poco::NotificationQueue results;
    Collector collector;
    OperationsManager pool(results);
    pool.setMaxWorkers(1);
    // With a single worker, this gated operation holds back the five that follow, so they are
    // certain to be pending when the abort comes.
    ASSERT_TRUE(pool.performAsync(Op(probe, 0, true)));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(pool.performAsync(Op(probe, i)));
    // Without this wait the abort could find operation 0 still pending and drop it, and started()
    // would be empty.
    ASSERT_TRUE(probe.waitForRunning(1));

    // Nothing here calls releaseAll(), so it is the abort flag that lets operation 0 go. The
    // checks below read the state at once, so abort() must not return before that operation has
    // finished.
    pool.abort();

    // The running operation saw the flag and returned; its result and the pending work are gone.
    EXPECT_EQ(probe.running(), 0);
    EXPECT_EQ(probe.started(), std::set<int>{0});
    // One operation that ran and five that never started, all released by the time abort()
    // returns.
    EXPECT_EQ(probe.destroyedCount(), 6);
    EXPECT_EQ(pool.pendingCount(), 0u);
    EXPECT_EQ(pool.activeCount(), 0u);
    EXPECT_EQ(results.size(), 0);

    // The pool goes on working, and the abort flag its operations see is down again.
    ASSERT_TRUE(pool.performAsync(Op(probe, 6)));
    ASSERT_TRUE(collector.collect(results, 1));
    EXPECT_EQ(collector.probeIndexes, std::vector<int>{6});
}

// Workers that have gone idle take work given later, and an abort of an idle pool returns: both
// waits end on the change they wait for.
TEST(OperationsManagerTest, IdleWorkersTakeLaterWorkAndAnIdleAbortReturns)
{
    Probe probe;
    Poco::NotificationQueue results;
    Collector collector;
    OperationsManager pool(results);
    pool.setMaxWorkers(2);
    ASSERT_TRUE(pool.performAsync(Op(probe, 0)));
    ASSERT_TRUE(collector.collect(results, 1));
    for (int round = 1; round <= 3; ++round) {
        // Long enough for every worker to be asleep again.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(pool.performAsync(Op(probe, round)));
        // The collector keeps its earlier results, so round 1 waits for a total of 2, round 2 for
        // 3 and round 3 for 4.
        ASSERT_TRUE(collector.collect(results, static_cast<size_t>(round + 1))) << "round " << round;
    }
    auto aborting = std::async(std::launch::async, [&] { pool.abort(); });
    ASSERT_EQ(aborting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(collector.probeIndexes, (std::vector<int>{0, 1, 2, 3}));
}

// The owner keeps giving work while another thread aborts again and again (a scanner cancelled
// from the user's thread): nothing is lost but what an abort drops, and the pool stays usable.
TEST(OperationsManagerTest, AbortFromAnotherThreadWhileTheOwnerGivesWork)
{
    Probe probe;
    Poco::NotificationQueue results;
    Collector collector;
    OperationsManager pool(results);
    pool.setMaxWorkers(2);
    // Lets the aborting thread stop early once all the work has been given, instead of finishing
    // its 20 rounds.
    std::atomic<bool> giving{true};
    std::thread aborter([&] {
        for (int i = 0; i < 20 && giving; ++i) {
            pool.abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(pool.performAsync(Op(probe, i)));
        // Dispatches ten times during the loop, at 0, 20 and so on up to 180, so results are taken
        // off the queue while the other thread's aborts may be clearing it.
        if (i % 20 == 0) collector.process(results);
    }
    giving = false;
    // The join has to come before operation 1000 is given: with no abort left to drop it, its
    // result must arrive.
    aborter.join();
    ASSERT_TRUE(pool.performAsync(Op(probe, 1000)));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Looks for index 1000 rather than for a number of results, because how many of the first 200
    // survive depends on when the aborts fell.
    while (std::find(collector.probeIndexes.begin(), collector.probeIndexes.end(), 1000) == collector.probeIndexes.end() &&
           std::chrono::steady_clock::now() < deadline) {
        collector.process(results);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(std::find(collector.probeIndexes.begin(), collector.probeIndexes.end(), 1000), collector.probeIndexes.end());
    // At most the 200 operations of the loop and the last one, so no result may have been
    // delivered twice beyond that total.
    EXPECT_LE(collector.probeIndexes.size(), 201u);
}

TEST(OperationsManagerTest, AbortAlsoDropsResultsPostedButNotYetDispatched)
{
    Probe probe;
    Poco::NotificationQueue results;
    OperationsManager pool(results);
    ASSERT_TRUE(pool.performAsync(Op(probe, 0)));
    // The result is left in the queue on purpose: the operation is finished by now, and abort()
    // has to clear what was already posted.
    ASSERT_TRUE(WaitForQueueSize(results, 1));
    pool.abort();
    EXPECT_EQ(results.size(), 0);
}

TEST(OperationsManagerTest, DestructionWithWorkInFlightPostsNothingAndReleasesEverything)
{
    Probe probe;
    Poco::NotificationQueue results;
    {
        OperationsManager pool(results);
        pool.setMaxWorkers(2);
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.performAsync(Op(probe, i, true)));
        // Both workers must be inside their operations before the scope ends, otherwise the pool
        // could be destroyed with nothing in flight.
        ASSERT_TRUE(probe.waitForRunning(2));
    }
    EXPECT_EQ(probe.running(), 0);
    EXPECT_EQ(probe.started().size(), 2u);
    // Two operations that were running and four that were still pending; destroying the pool has
    // to release both kinds.
    EXPECT_EQ(probe.destroyedCount(), 6);
    EXPECT_EQ(results.size(), 0);
}

TEST(OperationsManagerTest, SubclassNamesItsWorkerThreads)
{
    Probe probe;
    Poco::NotificationQueue results;
    Collector collector;
    NamedPool pool(results);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.performAsync(Op(probe, i)));
    ASSERT_TRUE(collector.collect(results, 4));
    const std::regex workerName("Scanner hash worker#([0-9]|1[0-5])");
    for (const auto& name : probe.threadNames()) EXPECT_TRUE(std::regex_match(name, workerName)) << name;
}

// More throwing operations than the pool has threads: were a throw to cost its worker, the work
// given afterwards would never run. Each failure arrives as a failed result the owner can count.
TEST(OperationsManagerTest, ThrowingOperationsAreFailedResultsAndThePoolKeepsItsWorkers)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* reason;
    };
    // The expected reasons show how each kind is turned into text. Poco::IOException is also a
    // std::exception, but its what() gives only the name "I/O error", so the message must come
    // from displayText() and that type has to be caught first.
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::runtime_error("read failed"); }, "read failed"},
        {"library exception", [] { throw Poco::IOException("device gone"); }, "I/O error: device gone"},
        {"anything else", [] { throw 7; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Probe probe;
        Poco::NotificationQueue results;
        Collector collector;
        NamedPool pool(results);
        // Twice the thread count, so even if each throw cost one worker, none would be left for
        // the work that follows.
        const int throwing = 2 * OperationsManager::kThreadCount;
        for (int i = 0; i < throwing; ++i) ASSERT_TRUE(pool.performAsync(std::make_unique<ThrowingOperation>(c.thrower)));
        // This one throws as well, yet its failure must arrive as a CalculateHashFeedback with its
        // path and error 1, not as the general failed result. An owner that waits for a hash can
        // then match the failure to its file.
        ASSERT_TRUE(pool.performAsync(std::make_unique<ThrowingHashOperation>("bin/game", "/nowhere/bin/game")));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.performAsync(Op(probe, i)));

        // The throwing operations, the one hash operation and the four probes. Waiting for the sum
        // of all kinds shows that each operation given produced a result, whether it threw or not.
        ASSERT_TRUE(collector.collectAll(results, throwing + 1 + 4));
        EXPECT_EQ(collector.failedReasons, std::vector<std::string>(throwing, c.reason));
        EXPECT_EQ(collector.hashPaths, std::vector<std::string>{"bin/game"});
        EXPECT_EQ(collector.hashErrors, std::vector<int>{1});
        std::sort(collector.probeIndexes.begin(), collector.probeIndexes.end());
        EXPECT_EQ(collector.probeIndexes, Range(4));
        // Only the general failures are counted here, one line for each throwing operation, with
        // the pool's own name in front.
        EXPECT_EQ(log.count(std::string("Scanner hash worker: an operation failed: ") + c.reason,
                            Poco::Message::PRIO_ERROR),
                  static_cast<size_t>(throwing));
        // A worker counts itself idle just after posting its result.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (pool.activeCount() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(pool.activeCount(), 0u);
    }
}

TEST(NotificationsManagerTest, DispatchesByTypeAndLogsAndSkipsUnknownIdentifiers)
{
    OrvaneTest::LogCapture log;
    Poco::NotificationQueue queue;
    queue.enqueueNotification(new ResultNotification(std::make_unique<ProbeFeedback>(1, false)));
    queue.enqueueNotification(new ResultNotification(std::make_unique<StrayFeedback>()));
    queue.enqueueNotification(new ResultNotification(std::make_unique<CalculateHashFeedback>("a/b.dat", "")));
    // A plain notification carries no feedback and so has no id to look up. It is taken off the
    // queue and passed over without the line about a missing handler, which is why that line is
    // counted just once below.
    queue.enqueueNotification(new Poco::Notification);
    queue.enqueueNotification(new ResultNotification(std::make_unique<ProbeFeedback>(2, false)));

    Collector collector;
    // Three of the five notifications reach a handler: two probes and one hash. The other two must
    // not stop the dispatch, since the last probe is queued behind them.
    EXPECT_EQ(collector.process(queue), 3u);

    EXPECT_EQ(collector.probeIndexes, (std::vector<int>{1, 2}));
    EXPECT_EQ(collector.hashPaths, std::vector<std::string>{"a/b.dat"});
    EXPECT_EQ(queue.size(), 0);
    EXPECT_EQ(log.countContaining("No handler registered for GTypeId " + std::to_string(StrayFeedback::classId())), 1u);
    EXPECT_EQ(log.countContaining("No handler registered for GTypeId"), 1u);
}

TEST(NotificationsManagerTest, IdentifiersAreTheHashOfTheClassName)
{
    EXPECT_EQ(CalculateHashFeedback::classId(), Utilities::Hash64bit("CalculateHashFeedback"));
    EXPECT_EQ(CalculateHashFeedback("p", "h").getId(), CalculateHashFeedback::classId());
    EXPECT_NE(CalculateHashFeedback::classId(), StrayFeedback::classId());
    // The error starts at 1 even when a hash is given, so success has to be set explicitly.
    EXPECT_EQ(CalculateHashFeedback("p", "h").error(), 1);
}
