/*
 * Starts real programs through ProcessSpawner and checks what they were given and what is left
 * behind in the calling process. A program started with spawnElevated runs detached and is no
 * child of the test, so the scripts write what they saw to files, and the tests poll for those. A
 * program started with spawnAndWait is a child whose exit status comes back with the call, so its
 * files can be read at once. After a start, successful or failed, the tests also check that no
 * child is left to reap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include "support/LogCapture.h"
#include "support/NoChildToReap.h"
#include "common/ProcessSpawner.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::ExpectNoChildToReap;
using OrvaneTest::LogCapture;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

// Records where and how it was started, then publishes "<out>.done" last.
const char* const kRecorderScript = R"(#!/bin/sh
out="$1"
shift
pwd > "$out.cwd"
echo "$PPID" > "$out.ppid"
for a in "$@"; do printf '%s\n' "$a"; done > "$out.args"
for f in /proc/$$/fd/*; do readlink "$f"; done > "$out.fds"
echo done > "$out.tmp" && mv "$out.tmp" "$out.done"
)";

// Publishes its pid and stays until it is signalled.
const char* const kLingeringScript = R"(#!/bin/sh
echo $$ > "$1.tmp" && mv "$1.tmp" "$1"
exec sleep 60
)";

// The mode is set after writing, so the kernel may run the file through its "#!" line. Returning
// the path lets callers write and name the script in one step.
std::string WriteScript(const std::string& path, const char* body)
{
    WriteFile(path, body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Started programs are not our children, so their output is awaited on disk, within a bound.
bool WaitForFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Existence is enough, because the scripts write to a temporary name and rename it: once
        // the file is there, it is complete.
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool ProcessGone(pid_t pid)
{
    // Signal 0 sends nothing and just asks whether the process exists. ESRCH means it doesn't;
    // another error, such as missing permission, means that it does.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A process that ended but was not yet reaped by its new parent counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    // The line starts like "4242 (sleep) S". Reading by words works while the name has no space in
    // it. If the process vanishes before the file is opened, the state stays empty and the next
    // poll sees ESRCH.
    stat >> pidText >> name >> state;
    return state == "Z";
}

// Polls because waitpid works for one's own children alone, and a detached program isn't one.
bool WaitUntilGone(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ProcessGone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(ProcessSpawnerTest, StartsTheProgramDetachedInItsOwnFolderWithArgumentsUnchanged)
{
    TempDir dir;
    // Placed in a subfolder, so that its own folder differs from the temporary root and the
    // recorded working directory proves something.
    const std::string program = WriteScript(dir.file("support/installer.sh"), kRecorderScript);
    const std::string out = dir.file("record");
    // A descriptor the client holds open must not reach the program.
    const std::string marker = dir.file("held-by-client.lock");
    WriteFile(marker, "");
    // Opened without the close-on-exec flag, so it would pass to the program unless the spawner
    // sees to it.
    const int held = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    // Each of these would change if a shell handled it: it would split on the space, expand $HOME
    // and "*", drop the empty one and run what follows the ";".
    const std::vector<std::string> arguments = {"two words", "quote\"d 'and' $HOME", "*", "", "--flag=1;ls"};
    std::vector<std::string> all = {out};
    all.insert(all.end(), arguments.begin(), arguments.end());

    ProcessSpawner spawner(program, all);
    // The result is -1 until a start succeeds and 0 from then on.
    EXPECT_EQ(spawner.getResult(), -1);
    ASSERT_TRUE(spawner.spawnElevated());
    EXPECT_EQ(spawner.getResult(), 0);
    EXPECT_TRUE(spawner.isStarted());
    ExpectNoChildToReap();

    // The descriptor is closed only after this wait. Closed earlier, it could be missing from the
    // program's list without the spawner having kept it back.
    ASSERT_TRUE(WaitForFile(out + ".done"));
    ::close(held);
    EXPECT_EQ(ReadFile(out + ".cwd"), dir.file("support") + "\n");
    // The program's parent must be some other process, as it was started detached.
    EXPECT_NE(std::stoi(ReadFile(out + ".ppid")), ::getpid());
    std::string expectedArguments;
    for (const auto& argument : arguments) expectedArguments += argument + "\n";
    EXPECT_EQ(ReadFile(out + ".args"), expectedArguments);
    EXPECT_EQ(ReadFile(out + ".fds").find(marker), std::string::npos) << ReadFile(out + ".fds");

    // One spawner starts one process.
    EXPECT_FALSE(spawner.spawnElevated());
}

TEST(ProcessSpawnerTest, ReturnsWithoutWaitingForTheProgram)
{
    TempDir dir;
    const std::string program = WriteScript(dir.file("linger.sh"), kLingeringScript);
    const std::string pidFile = dir.file("linger.pid");

    ProcessSpawner spawner(program, {pidFile});
    ASSERT_TRUE(spawner.spawnElevated());
    ExpectNoChildToReap();

    ASSERT_TRUE(WaitForFile(pidFile));
    // The script replaces itself with sleep by exec, so the pid it wrote is the pid of the
    // sleeping process, and the signal below reaches it directly.
    const pid_t pid = std::stoi(ReadFile(pidFile));
    // Still running after the start has returned, so the call can't have waited for its end.
    EXPECT_FALSE(ProcessGone(pid));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitUntilGone(pid));
}

TEST(ProcessSpawnerTest, ProgramStartedFromAWorkerThreadHasNoSignalsBlocked)
{
    TempDir dir;
    const std::string report = dir.file("signals.txt");

    // POCO threads block SIGTERM, SIGQUIT and SIGPIPE; an installer started from one must not
    // inherit that. The program prints its own mask to the standard output it inherits.
    const int savedOutput = ::dup(STDOUT_FILENO);
    const int reportFile = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(savedOutput, 0);
    ASSERT_GE(reportFile, 0);
    // Empties the buffer while the old output is still in place; otherwise earlier test output
    // would land in the report file.
    std::fflush(stdout);
    ::dup2(reportFile, STDOUT_FILENO);

    bool started = false;
    // `started` is written on the worker and read after join, which makes the value visible
    // without a lock.
    struct Work : Poco::Runnable {
        bool& started;
        explicit Work(bool& s) : started(s) {}
        void run() override
        {
            // /proc/self is the reading process, so grep prints its own signal masks, which are
            // those it was started with.
            ProcessSpawner spawner("/usr/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
            started = spawner.spawnElevated();
        }
    } work(started);
    Poco::Thread worker("installer");
    worker.start(work);
    // Poco's thread keeps just a reference to `work`, so it has to be joined while `work` still
    // exists.
    worker.join();

    ::dup2(savedOutput, STDOUT_FILENO);
    ::close(savedOutput);
    ::close(reportFile);
    // Checked after the standard output is restored, so that a failure message doesn't end up in
    // the report file.
    ASSERT_TRUE(started);
    ExpectNoChildToReap();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The program runs detached and may still be writing. SigIgn is the second of the two lines,
    // so its presence shows that the first is there too.
    while (ReadFile(report).find("SigIgn") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFile(report), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ProcessSpawnerTest, ProgramsThatCannotRunAreReportedAsFailures)
{
    TempDir dir;
    WriteFile(dir.file("not-executable.sh"), "#!/bin/sh\nexit 0\n");
    ::chmod(dir.file("not-executable.sh").c_str(), 0644);

    // The reasons are the system's texts for ENOENT and EACCES. An error that arises while
    // starting has to reach the caller, even though a started program would run detached.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing.sh"), "No such file or directory"},
        {dir.file("not-executable.sh"), "Permission denied"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ProcessSpawner spawner(c.path, {});
        EXPECT_FALSE(spawner.spawnElevated()) << c.path;
        EXPECT_EQ(spawner.getResult(), -1) << c.path;
        EXPECT_FALSE(spawner.isStarted()) << c.path;
        EXPECT_EQ(log.count("Could not start process " + c.path + ": " + c.reason), 1u) << c.path;
        // A failed attempt mustn't leave a helper process behind either.
        ExpectNoChildToReap();
    }
}

TEST(ProcessSpawnerTest, KeepsTheCallersAbortSignalAliveWithoutUsingIt)
{
    TempDir dir;
    auto standard = std::make_shared<std::atomic<int>>(0);
    Poco::SharedPtr<std::atomic<int>> poco(new std::atomic<int>(0));
    {
        // One spawner gets a std::shared_ptr and the other a Poco::SharedPtr. Each must hold its
        // own share, so the counts are 2 while the spawners live and 1 afterwards.
        ProcessSpawner first(dir.file("none"), {}, standard);
        ProcessSpawner second(dir.file("none"), {}, poco);
        EXPECT_EQ(standard.use_count(), 2);
        EXPECT_EQ(poco.referenceCount(), 2);
        *standard = 1;
        *poco = 1;
    }
    EXPECT_EQ(standard.use_count(), 1);
    EXPECT_EQ(poco.referenceCount(), 1);
}

TEST(ProcessSpawnerTest, WaitingReturnsTheProgramsExitStatusAndLeavesNoChild)
{
    TempDir dir;
    const struct {
        const char* body;
        int exitStatus;
    } cases[] = {
        {"#!/bin/sh\nexit 0\n", 0},
        {"#!/bin/sh\nexit 3\n", 3},
        // A signal's end is reported as shells do.
        {"#!/bin/sh\nkill -TERM $$\n", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        // The same path is rewritten in each round, which works because the previous program has
        // ended by the time spawnAndWait returns.
        const std::string program = WriteScript(dir.file("exits.sh"), c.body);
        ProcessSpawner spawner(program, {});
        // Starts at a value none of the cases expects, so the check proves that the call set it.
        int exitStatus = -1;
        ASSERT_TRUE(spawner.spawnAndWait(exitStatus)) << c.body;
        // A program ended by a signal gives 128 plus its number; for SIGTERM, which is 15, that is
        // 143.
        EXPECT_EQ(exitStatus, c.exitStatus) << c.body;
        // A non-zero exit is the program's result and no failure to start, so no reason is
        // recorded.
        EXPECT_TRUE(spawner.getFailure().empty()) << c.body;
        ExpectNoChildToReap();
    }
}

TEST(ProcessSpawnerTest, WaitedProgramStartsInTheFolderSetAndIsTheCallersChild)
{
    TempDir dir;
    // The script lives in "bin" and is told to start in "work", so the recorded folder shows which
    // of the two was used.
    const std::string program = WriteScript(dir.file("bin/recorder.sh"), kRecorderScript);
    const std::string out = dir.file("record");
    ::mkdir(dir.file("work").c_str(), 0755);

    ProcessSpawner spawner(program, {out, "-a b"});
    spawner.setWorkingDirectory(dir.file("work"));
    int exitStatus = -1;
    ASSERT_TRUE(spawner.spawnAndWait(exitStatus));
    EXPECT_EQ(exitStatus, 0);
    // Finished when the call returns: nothing to wait for on disk.
    EXPECT_EQ(ReadFile(out + ".cwd"), dir.file("work") + "\n");
    EXPECT_EQ(ReadFile(out + ".args"), "-a b\n");
    // Here the parent is this process, unlike after a detached start; only a parent can wait for
    // the exit status.
    EXPECT_EQ(std::stoi(ReadFile(out + ".ppid")), ::getpid());
    ExpectNoChildToReap();
}

TEST(ProcessSpawnerTest, WaitingForAProgramThatCannotRunFailsWithTheReason)
{
    TempDir dir;
    const std::string program = WriteScript(dir.file("fine.sh"), "#!/bin/sh\nexit 0\n");
    // In the second case the program itself is fine and the folder is missing. The reason is the
    // same, and the log line still names the program.
    const struct {
        std::string path;
        std::string folder;
        std::string reason;
    } cases[] = {
        {dir.file("missing.sh"), std::string(), "No such file or directory"},
        {program, dir.file("no-such-folder"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ProcessSpawner spawner(c.path, {});
        // An empty folder means that none is set, which leaves the spawner's default in place.
        if (!c.folder.empty()) spawner.setWorkingDirectory(c.folder);
        int exitStatus = -1;
        EXPECT_FALSE(spawner.spawnAndWait(exitStatus)) << c.path;
        EXPECT_EQ(spawner.getFailure(), c.reason) << c.path;
        EXPECT_FALSE(spawner.isStarted()) << c.path;
        EXPECT_EQ(log.count("Could not start process " + c.path + ": " + c.reason), 1u) << c.path;
        ExpectNoChildToReap();
    }
}
