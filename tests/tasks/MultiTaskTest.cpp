/*
 * Checks how a MultiTask runs its sub-tasks: one after another in the order they were added, with
 * one finished event at the end. Each RecordingTask writes its runs and the calls passed on to it
 * into a journal shared by the test, so a single comparison covers both which calls were made and
 * their order. A FinishCounter counts the finished events, which must be one after a full or empty
 * run and none after an abort.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/MultiTask.h"

using namespace OrvaneClient;

namespace {

// Records its runs in a shared journal; may abort its parent while running.
class RecordingTask : public ClientTask {
public:
    RecordingTask(std::string name, std::vector<std::string>& journal, MultiTask* abortParent = nullptr)
        : m_name(std::move(name)), m_journal(journal), m_abortParent(abortParent)
    {
    }
    std::string GetStrId() const override { return "RecordingTask"; }
    void doWork() override
    {
        ClientTask::doWork();
        m_journal.push_back(m_name);
        // The run is noted before the parent is aborted, so "b" stands in the journal ahead of the
        // abort entries it causes.
        if (m_abortParent) m_abortParent->abort();
    }
    void onAuthLost() override { m_journal.push_back(m_name + ":authLost"); }
    // Just records the call and changes nothing in the task. If a sub-task does not run after an
    // abort, that is the parent's doing.
    void abort() override { m_journal.push_back(m_name + ":abort"); }

private:
    std::string m_name;
    // A reference to the test's own list, which has to outlive the task. The tests declare the
    // journal before the MultiTask for that reason.
    std::vector<std::string>& m_journal;
    // A plain pointer, null when the task should not abort anything. The parent holds this task,
    // so a counting pointer back to it would keep both alive.
    MultiTask* m_abortParent;
};

struct FinishCounter {
    int count = 0;
    void onFinished(const void*, const Poco::EventArgs&) { ++count; }
};

}  // namespace

TEST(MultiTaskTest, RunsSubTasksInOrderThenFinishes)
{
    std::vector<std::string> journal;
    MultiTask::Ptr multi(new MultiTask);
    multi->addSubTask(new RecordingTask("a", journal));
    multi->addSubTask(new RecordingTask("b", journal));
    FinishCounter counter;
    multi->finishedEvent += Poco::delegate(&counter, &FinishCounter::onFinished);
    multi->doWork();
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(counter.count, 1);
}

// Without sub-tasks there is nothing whose end could trigger the event, so the MultiTask has to
// raise it by itself.
TEST(MultiTaskTest, EmptyMultiTaskFinishesAtOnce)
{
    MultiTask::Ptr multi(new MultiTask);
    FinishCounter counter;
    multi->finishedEvent += Poco::delegate(&counter, &FinishCounter::onFinished);
    multi->doWork();
    EXPECT_EQ(counter.count, 1);
}

// The abort comes from inside the second sub-task, while the parent is in the middle of its loop.
// All three are told, including "a", which has already run, and "c", which has not started.
TEST(MultiTaskTest, AbortDuringSubTaskStopsBeforeNextAndNeverFinishes)
{
    std::vector<std::string> journal;
    MultiTask::Ptr multi(new MultiTask);
    multi->addSubTask(new RecordingTask("a", journal));
    multi->addSubTask(new RecordingTask("b", journal, multi.get()));
    multi->addSubTask(new RecordingTask("c", journal));
    FinishCounter counter;
    multi->finishedEvent += Poco::delegate(&counter, &FinishCounter::onFinished);
    multi->doWork();
    // The abort is passed to every sub-task, but "c" never runs.
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "a:abort", "b:abort", "c:abort"}));
    EXPECT_EQ(counter.count, 0);
}

// The id has an empty game part, as a MultiTask belongs to no single game.
TEST(MultiTaskTest, IdentityIsClassNameWithoutGame)
{
    MultiTask::Ptr multi(new MultiTask);
    EXPECT_EQ(multi->getScheduledTaskId(), ScheduledTaskId("MultiTask", ""));
}
