/*
 * Exercises the thread wrapper: naming, both ways of passing work, repeated joins, destruction and
 * a refused second start. Workers report through variables owned by the test, which reads them
 * after the thread has been joined or destroyed. That order is what makes the results complete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string>

#include "common/Thread.h"

using OrvaneClient::Thread;

namespace {

std::string CurrentOsThreadName()
{
    // Linux thread names take at most 16 bytes with the terminator, so this buffer cannot cut the
    // name itself.
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof(name));
    return name;
}

void SetFlag(void* data) { static_cast<std::atomic<int>*>(data)->store(7); }

}  // namespace

TEST(ThreadTest, RunsWorkUnderItsNameCutToTheKernelLimit)
{
    // The limit leaves 15 characters: "ClientCore Loop" fits exactly, while the longer name ends
    // after "insta".
    struct Case {
        std::string name;
        std::string osName;
    } cases[] = {{"ClientCore Loop", "ClientCore Loop"}, {"SubSystem installer thread", "SubSystem insta"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        Thread thread(c.name);
        EXPECT_EQ(thread.name(), c.name);
        // A plain string is enough for the result, because it is read only after join.
        thread.start(std::function<void()>([&seen] { seen = CurrentOsThreadName(); }));
        thread.join();
        EXPECT_EQ(seen, c.osName);
    }
}

TEST(ThreadTest, FunctionAndDataFormRunsAndJoinMayBeRepeated)
{
    std::atomic<int> flag{0};
    Thread thread("worker");
    thread.start(&SetFlag, &flag);
    thread.join();
    // A second join on finished work must return instead of blocking or throwing.
    thread.join();
    EXPECT_TRUE(thread.tryJoin(0));
    EXPECT_EQ(flag.load(), 7);
    EXPECT_FALSE(thread.isRunning());
}

TEST(ThreadTest, DestroyingWaitsForTheWork)
{
    std::atomic<bool> finished{false};
    {
        Thread thread("short-lived");
        thread.start(std::function<void()>([&finished] {
            // The delay makes it likely that the destructor starts while the work is still
            // running.
            Poco::Thread::sleep(50);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished);
}

TEST(ThreadTest, StartingARunningThreadAgainFailsWithoutDisturbingIt)
{
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    Thread thread("twice");
    thread.start(std::function<void()>([&] {
        ++runs;
        while (!release) Poco::Thread::sleep(1);
    }));
    // The first work cannot end before release is set, so this start meets unfinished work.
    EXPECT_ANY_THROW(thread.start(std::function<void()>([&] { ++runs; })));
    // Must come before join, which would otherwise wait forever.
    release = true;
    thread.join();
    EXPECT_EQ(runs.load(), 1);
}
