// A named thread ("SubSystem " + name + " thread") that runs queued client tasks one at a time, in
// the order they were pushed. A task whose identity (class identifier, game identifier) is already
// queued or running is refused. abortCurrentTask() ends the subsystem for good: the running task is
// asked to stop, nothing queued runs any more, and the stopped event follows.
//
// pushUniqueTask, abortCurrentTask and onAuthLost may be called from any thread. Both events are
// raised on the subsystem's thread. A task (or a handler of the task-finished event) that throws is
// logged with its identity and the exception, and the loop goes on with the next task.
// Destruction stops the thread (aborting the running task) and drops the queued tasks; it must not
// happen on the subsystem's own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/EventArgs.h>
#include <Poco/NotificationQueue.h>

#include "tasks/ClientTask.h"
#include "subsystems/ScheduledTaskId.h"
#include "common/Thread.h"

namespace OrvaneClient {

class SubSystem {
public:
    // Starts the thread at once.
    explicit SubSystem(const std::string& name);
    ~SubSystem();
    SubSystem(const SubSystem&) = delete;
    SubSystem& operator=(const SubSystem&) = delete;

    // Queues `task` and returns true, unless a task with the same identity is queued or running,
    // or the subsystem has been stopped: then the task is dropped and the result is false.
    bool pushUniqueTask(const ClientTask::Ptr& task);

    // Stops the task loop and asks the running task, if any, to abort. Tasks still queued never
    // run; the stopped event is raised once the running task has returned.
    void abortCurrentTask();

    // Asks the running task, if any, to abort, and keeps the loop going: queued tasks still run.
    // For cancelling one piece of work without ending the subsystem.
    void cancelCurrentTask();

    // Passes a lost authorization on to the running task, if any.
    void onAuthLost();

    // Forgets an identity, so that a task with it is accepted again.
    void removeScheduledTask(const ScheduledTaskId& id);

    // Stops the task loop (the running task finishes undisturbed), joins the thread and releases
    // it. Does nothing when called on the subsystem's own thread.
    void destroyNotificationManagerThread();

    const std::string& name() const { return m_name; }

    // Raised on the subsystem's thread after the task loop has ended.
    Poco::BasicEvent<const Poco::EventArgs> stoppedEvent;
    // Raised on the subsystem's thread after a task naming a game has run; carries its game.
    Poco::BasicEvent<const std::string> taskFinishedEvent;

private:
    void createNotificationManagerThread();
    void manageNotifications();
    void runTask(ClientTask::Ptr task);
    ClientTask::Ptr currentTask() const;

    const std::string m_name;
    std::atomic<bool> m_stop{false};
    Poco::NotificationQueue m_queue;

    mutable std::mutex m_scheduledMutex;
    std::set<ScheduledTaskId> m_scheduled;

    // The running task is shared with callers of abortCurrentTask/onAuthLost, which hold their
    // own reference while they call into it.
    mutable std::mutex m_currentMutex;
    ClientTask::Ptr m_current;

    std::mutex m_threadMutex;
    std::unique_ptr<Thread> m_thread;
};

}  // namespace OrvaneClient
