#include "subsystems/SubSystem.h"

#include <exception>

#include <Poco/Exception.h>

#include "common/ExceptionText.h"
#include "common/Logger.h"

namespace OrvaneClient {

namespace {

// Queued ahead of any task to end a wait for one: a wake-up of the queue's waiters would be lost
// on a loop that is between its look at the stop flag and its wait.
class StopNotification : public Poco::Notification {};

// The subsystem whose loop runs on this thread, if any.
thread_local const SubSystem* t_runningSubSystem = nullptr;


}  // namespace

SubSystem::SubSystem(const std::string& name) : m_name(name) { createNotificationManagerThread(); }

SubSystem::~SubSystem()
{
    abortCurrentTask();
    destroyNotificationManagerThread();
    m_queue.clear();
}

bool SubSystem::pushUniqueTask(const ClientTask::Ptr& task)
{
    if (!task) return false;
    // A stopped loop would hold the task forever while the caller believes it will run.
    if (m_stop) return false;
    {
        std::lock_guard<std::mutex> lock(m_scheduledMutex);
        if (!m_scheduled.insert(task->getScheduledTaskId()).second) return false;
    }
    m_queue.enqueueNotification(task);
    return true;
}

void SubSystem::abortCurrentTask()
{
    // The flag goes up before the running task is read: a task the loop takes from now on sees
    // the flag and is not run.
    m_stop = true;
    m_queue.enqueueUrgentNotification(new StopNotification);
    if (ClientTask::Ptr task = currentTask()) task->abort();
}

void SubSystem::cancelCurrentTask()
{
    if (ClientTask::Ptr task = currentTask()) task->abort();
}

void SubSystem::onAuthLost()
{
    if (ClientTask::Ptr task = currentTask()) task->onAuthLost();
}

void SubSystem::removeScheduledTask(const ScheduledTaskId& id)
{
    std::lock_guard<std::mutex> lock(m_scheduledMutex);
    m_scheduled.erase(id);
}

void SubSystem::destroyNotificationManagerThread()
{
    std::unique_ptr<Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (!m_thread) return;
        // A thread cannot join or release itself; a handler of our own events ends up here.
        if (t_runningSubSystem == this) return;
        thread = std::move(m_thread);
    }
    // Joining a loop that never ends would hang the caller for good.
    m_stop = true;
    m_queue.enqueueUrgentNotification(new StopNotification);
    thread->join();
}

void SubSystem::createNotificationManagerThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::make_unique<Thread>("SubSystem " + m_name + " thread");
    m_thread->start([this] { manageNotifications(); });
}

ClientTask::Ptr SubSystem::currentTask() const
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    return m_current;
}

void SubSystem::manageNotifications()
{
    t_runningSubSystem = this;
    while (!m_stop) {
        Poco::AutoPtr<Poco::Notification> notification(m_queue.waitDequeueNotification());
        ClientTask::Ptr task;
        if (notification) task = ClientTask::Ptr(dynamic_cast<ClientTask*>(notification.get()), true);
        if (!task) continue;
        {
            std::lock_guard<std::mutex> lock(m_currentMutex);
            m_current = task;
        }
        const ScheduledTaskId id = task->getScheduledTaskId();
        task->setScheduledIdentityRelease([this, id] { removeScheduledTask(id); });
        if (!m_stop) runTask(task);
        task->setScheduledIdentityRelease(nullptr);
        {
            std::lock_guard<std::mutex> lock(m_currentMutex);
            m_current = nullptr;
        }
        // Once released, the identity may already belong to a new task queued behind this one.
        if (!task->scheduledIdentityReleased()) removeScheduledTask(id);
    }
    try {
        Poco::EventArgs args;
        stoppedEvent.notify(this, args);
    } catch (...) {
        Logger::LogError("SubSystem %s: a stopped-event handler failed: %s", m_name.c_str(),
                         DescribeCurrentException().c_str());
    }
}

void SubSystem::runTask(ClientTask::Ptr task)
{
    // One faulty task must not end the thread: the tasks behind it, and whoever waits for the
    // stopped event (an orderly shutdown), depend on the loop going on.
    std::string strId;
    std::string gameId;
    try {
        strId = task->GetStrId();
        gameId = task->GetGameId();
        task->doWork();
        if (!gameId.empty()) taskFinishedEvent.notify(this, gameId);
    } catch (...) {
        Logger::LogError("SubSystem %s: task %s (game '%s') failed: %s", m_name.c_str(), strId.c_str(),
                         gameId.c_str(), DescribeCurrentException().c_str());
    }
}

}  // namespace OrvaneClient
