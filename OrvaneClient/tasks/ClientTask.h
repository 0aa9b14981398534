// The unit of work of the client core. A task is queued on a SubSystem, run once by its thread
// (doWork) and released afterwards. abort() and onAuthLost() arrive from other threads while
// doWork() runs; results leave through the concrete task's events, on the running thread.
#pragma once

#include <functional>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include "subsystems/ScheduledTaskId.h"

namespace OrvaneClient {

class ClientTask : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<ClientTask>;

    ~ClientTask() override = default;

    // The task's class identifier ("ClientTask" here; each subclass returns its class name).
    virtual std::string GetStrId() const;
    // The game the task works on; empty for every task but an installation.
    virtual std::string GetGameId() const;
    // Subclasses call this first: it logs the start of the task.
    virtual void doWork();
    virtual void onAuthLost() = 0;
    virtual void abort() = 0;

    // The task's identity for queueing: (GetStrId(), GetGameId()).
    ScheduledTaskId getScheduledTaskId() const;

    // A task calls this on its own thread once its outcome is final, just before reporting it:
    // whoever hears the result and asks for the same work again gets a task queued behind this
    // one instead of a request refused as a duplicate of a task that is only tidying up. The
    // subsystem wires the release before doWork() and skips its own afterwards when it ran.
    void releaseScheduledIdentity();
    void setScheduledIdentityRelease(std::function<void()> release);
    bool scheduledIdentityReleased() const { return m_identityReleased; }

private:
    std::function<void()> m_releaseIdentity;
    bool m_identityReleased = false;
};

}  // namespace OrvaneClient
