/*
 * Runs the added sub-tasks in order on the calling thread, while an abort or a lost authorization
 * first sets the shared flag and then reaches each sub-task, so one cut short is not followed by
 * the next.
 */
#include "tasks/MultiTask.h"

namespace OrvaneClient {

void MultiTask::addSubTask(const ClientTask::Ptr& task) { m_subTasks.push_back(task); }

std::string MultiTask::GetStrId() const { return "MultiTask"; }

void MultiTask::doWork()
{
    ClientTask::doWork();
    for (auto& task : m_subTasks) {
        if (m_aborted) return;
        task->doWork();
    }
    Poco::EventArgs args;
    finishedEvent.notify(this, args);
}

void MultiTask::onAuthLost()
{
    m_aborted = true;
    for (auto& task : m_subTasks) task->onAuthLost();
}

void MultiTask::abort()
{
    m_aborted = true;
    for (auto& task : m_subTasks) task->abort();
}

}  // namespace OrvaneClient
