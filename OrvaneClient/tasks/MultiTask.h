// Runs several tasks one after the other as one queued task, then raises its finished event.
// An abort (or a lost authorization) stops it before the next sub-task; it then never finishes.
#pragma once

#include <atomic>
#include <vector>

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>
#include <Poco/EventArgs.h>

#include "tasks/ClientTask.h"

namespace OrvaneClient {

class MultiTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<MultiTask>;

    void addSubTask(const ClientTask::Ptr& task);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    // Raised on the running thread after the last sub-task, unless aborted.
    Poco::BasicEvent<const Poco::EventArgs> finishedEvent;

private:
    std::vector<ClientTask::Ptr> m_subTasks;
    std::atomic<bool> m_aborted{false};
};

}  // namespace OrvaneClient
