// A pool of 16 worker threads running Operations, at most maxWorkers of them at once, in the order
// they were given. Each result is posted as a ResultNotification to the results queue chosen by the
// owner, who dispatches it on its own thread (NotificationsManager). abort() drops the work not yet
// started, waits for the running operations and guarantees that none of their results arrive.
// An operation that throws is logged and reported through its makeFailedFeedback(); the worker
// thread stays in the pool.
//
// The manager owns every operation handed to performAsync. Its calls come from the owner's thread,
// except abort(), which any thread may make (a scanner is aborted from the thread that cancels the
// install) while the owner goes on calling the others; never from an operation, which abort()
// would wait for, and never once the destruction has begun. The results queue must outlive the
// manager. The threads start with the first operation. Idle workers and an abort sleep until the
// work they wait for changes, never on a timer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/NotificationQueue.h>

#include "subsystems/Operation.h"
#include "common/Thread.h"

namespace OrvaneClient {

class OperationsManager {
public:
    static constexpr uint16_t kThreadCount = 16;

    explicit OperationsManager(Poco::NotificationQueue& resultsQueue);
    // Drops pending operations, waits for the running ones (their results are not posted) and
    // joins the threads.
    virtual ~OperationsManager();
    OperationsManager(const OperationsManager&) = delete;
    OperationsManager& operator=(const OperationsManager&) = delete;

    // Limit of operations running at once; clamped to 1..16. 16 as constructed.
    void setMaxWorkers(uint16_t maxWorkers);
    uint16_t maxWorkers() const;

    // Queues the operation behind those already pending; false (and nothing queued) for null.
    bool performAsync(std::unique_ptr<Operation> operation);

    // Deletes every pending operation, waits until no operation runs, and empties the results
    // queue, so that no result of work given before the call reaches the owner afterwards.
    void abort();

    // Posts a ResultNotification owning `feedback` to the results queue.
    void sendOperationFeedback(std::unique_ptr<OperationFeedback> feedback);

    // Operations given and not yet started, and operations running now.
    size_t pendingCount() const;
    unsigned activeCount() const;

protected:
    // The threads are named this followed by "#" and their index, 0 to 15.
    virtual std::string getWorkerThreadName() const;

private:
    void startThreadsLocked();
    void run();
    // doWork(), or the operation's failed result when it throws; null when there is no result.
    std::unique_ptr<OperationFeedback> runOperation(Operation& operation);

    Poco::NotificationQueue& m_resultsQueue;

    mutable std::mutex m_mutex;
    std::condition_variable m_workChanged;  // work given, a place freed, the limit raised, stop
    std::condition_variable m_idle;         // the last running operation finished
    std::deque<std::unique_ptr<Operation>> m_pending;
    std::atomic<unsigned> m_activeCount{0};
    uint16_t m_maxWorkers = kThreadCount;
    bool m_stop = false;
    unsigned m_aborting = 0;          // abort() calls in progress
    std::atomic<bool> m_abort{false};  // the flag operations see; set while m_aborting > 0 or stopping
    std::vector<std::unique_ptr<Thread>> m_threads;
    std::string m_workerName;  // set before the threads start, read-only afterwards
};

}  // namespace OrvaneClient
