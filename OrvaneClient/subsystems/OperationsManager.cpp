#include "subsystems/OperationsManager.h"

#include <algorithm>
#include <exception>

#include <Poco/Exception.h>

#include "common/ExceptionText.h"
#include "common/Logger.h"
#include "subsystems/ResultNotification.h"

namespace OrvaneClient {

OperationsManager::OperationsManager(Poco::NotificationQueue& resultsQueue) : m_resultsQueue(resultsQueue) {}

OperationsManager::~OperationsManager()
{
    std::vector<std::unique_ptr<Thread>> threads;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stop = true;
        m_abort = true;
        m_pending.clear();
        m_workChanged.notify_all();
        m_idle.wait(lock, [this] { return m_activeCount == 0; });
        threads.swap(m_threads);
    }
    for (auto& thread : threads) thread->join();
}

void OperationsManager::setMaxWorkers(uint16_t maxWorkers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxWorkers = std::clamp<uint16_t>(maxWorkers, 1, kThreadCount);
    m_workChanged.notify_all();
}

uint16_t OperationsManager::maxWorkers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxWorkers;
}

bool OperationsManager::performAsync(std::unique_ptr<Operation> operation)
{
    if (!operation) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return false;
    startThreadsLocked();
    m_pending.push_back(std::move(operation));
    m_workChanged.notify_one();
    return true;
}

void OperationsManager::abort()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag goes up before anything else: an operation finishing from now on posts nothing, and
    // no worker takes new work.
    ++m_aborting;
    m_abort = true;
    m_pending.clear();
    m_idle.wait(lock, [this] { return m_activeCount == 0; });
    // Results posted before the flag went up are dropped too; the owner sees nothing of this work.
    m_resultsQueue.clear();
    if (--m_aborting == 0 && !m_stop) m_abort = false;
    // Work the owner gave while the flag was up waits for a worker.
    m_workChanged.notify_all();
}

void OperationsManager::sendOperationFeedback(std::unique_ptr<OperationFeedback> feedback)
{
    m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
}

size_t OperationsManager::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

unsigned OperationsManager::activeCount() const { return m_activeCount; }

std::string OperationsManager::getWorkerThreadName() const { return "OperationsManager worker"; }

// REQUIRES: m_mutex held.
void OperationsManager::startThreadsLocked()
{
    if (!m_threads.empty()) return;
    // Started on first use rather than in the constructor, so that a subclass's thread name is
    // the one used.
    const std::string baseName = getWorkerThreadName();
    // Workers name themselves in log lines from this copy: a virtual call from a worker could
    // meet a subclass already being destroyed.
    m_workerName = baseName;
    for (uint16_t i = 0; i < kThreadCount; ++i) {
        m_threads.push_back(std::make_unique<Thread>(baseName + "#" + std::to_string(i)));
        m_threads.back()->start([this] { run(); });
    }
}

std::unique_ptr<OperationFeedback> OperationsManager::runOperation(Operation& operation)
{
    try {
        return operation.doWork(m_abort);
    } catch (...) {
        // The worker stays in the pool and the owner hears of the failure like any other result.
        const std::string reason = DescribeCurrentException();
        Logger::LogError("%s: an operation failed: %s", m_workerName.c_str(), reason.c_str());
        try {
            return operation.makeFailedFeedback(reason);
        } catch (...) {
            Logger::LogError("%s: the failed result of an operation could not be made: %s",
                             m_workerName.c_str(), DescribeCurrentException().c_str());
        }
    }
    return nullptr;
}

void OperationsManager::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_pending.empty() || m_activeCount >= m_maxWorkers || m_abort) {
            m_workChanged.wait(lock);
            continue;
        }
        std::unique_ptr<Operation> operation = std::move(m_pending.front());
        m_pending.pop_front();
        ++m_activeCount;
        lock.unlock();

        std::unique_ptr<OperationFeedback> feedback = runOperation(*operation);
        // abort() waits for this operation before it empties the queue, so a result posted here
        // before the flag is seen is still dropped.
        if (feedback && !m_abort) sendOperationFeedback(std::move(feedback));
        feedback.reset();
        operation.reset();

        lock.lock();
        --m_activeCount;
        // The place this worker freed is its own to fill at the top of the loop; waking the
        // others would only have them find nothing to do.
        if (m_activeCount == 0) m_idle.notify_all();
    }
}

}  // namespace OrvaneClient
