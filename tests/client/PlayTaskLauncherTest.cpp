// Starting a game's play tasks: file tasks run below the installation folder with their whole
// argument text as one argument, waited for or left to run on their own; programs that resolve
// outside the installation folder (through "..", an absolute path or a link) are refused and do
// not run; URL tasks go to the opener.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/PlayTaskLauncher.h"
#include "support/LogCapture.h"
#include "support/NoChildToReap.h"
#include "support/TempDir.h"
#include "utils/IUrlOpener.h"

using namespace OrvaneClient;
using OrvaneTest::ExpectNoChildToReap;
using OrvaneTest::LogCapture;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

const char* const kGameId = "1700000001";

// Records its working folder, its argument count and each argument in the file the environment
// names (a task's one argument cannot carry it), then ends with status 7.
const char* const kRecorderScript = R"(#!/bin/sh
{ pwd; echo "$#"; for a in "$@"; do printf '%s\n' "$a"; done; } > "$PLAY_TASK_RECORD"
exit 7
)";

// Publishes its pid and stays until it is signalled.
const char* const kLingeringScript = R"(#!/bin/sh
echo $$ > "$PLAY_TASK_RECORD.tmp" && mv "$PLAY_TASK_RECORD.tmp" "$PLAY_TASK_RECORD"
exec sleep 60
)";

void WriteProgram(const std::string& path, const char* body)
{
    WriteFile(path, body);
    ::chmod(path.c_str(), 0755);
}

class RecordingUrlOpener : public IUrlOpener {
public:
    Status openUrl(const std::string& url) override
    {
        opened.push_back(url);
        return answer;
    }
    std::vector<std::string> opened;
    Status answer;
};

PlayTaskStruct FileTask(const std::string& path, const std::string& arguments, const std::string& workingDir)
{
    PlayTaskStruct task(workingDir, "Sample Game");
    task.taskType = PTT_FileTask;
    task.name = "Play";
    task.path = path;
    task.arguments = arguments;
    return task;
}

// A game installed in <root>/game with a recorder program in bin/, a link to it, a sub-folder to
// work in; and a program outside the game, in <root>/outside, that must never run.
class PlayTaskLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteProgram(game("bin/recorder"), kRecorderScript);
        WriteProgram(game("bin/lingering"), kLingeringScript);
        ASSERT_EQ(::symlink("recorder", game("bin/play").c_str()), 0);
        ASSERT_EQ(::mkdir(game("saves").c_str(), 0755), 0);
        WriteFile(game("data/readme.txt"), "not a program\n");
        WriteProgram(m_root.file("outside/recorder"), kRecorderScript);
        ::setenv("PLAY_TASK_RECORD", record().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PLAY_TASK_RECORD"); }

    std::string installation() const { return m_root.file("game"); }
    std::string game(const std::string& relative) const { return installation() + "/" + relative; }
    std::string record() const { return m_root.file("record"); }

    TempDir m_root;
    RecordingUrlOpener m_opener;
    PlayTaskLauncher m_launcher{m_opener};
};

}  // namespace

TEST_F(PlayTaskLauncherTest, FileTaskRunsBelowTheInstallationWithItsWholeArgumentTextAsOneArgument)
{
    const struct {
        PlayTaskStruct task;
        std::string program;
        std::string folder;
        std::string recorded;  // working folder, argument count, arguments
    } cases[] = {
        {FileTask("bin/recorder", "-a b", ""), game("bin/recorder"), installation(),
         installation() + "\n1\n-a b\n"},
        {FileTask("bin/recorder", "", "saves"), game("bin/recorder"), game("saves"), game("saves") + "\n0\n"},
        // Quotes and shell characters are text, not syntax: there is no shell.
        {FileTask("bin/recorder", "\"x y\" $HOME; ls *", "bin"), game("bin/recorder"), game("bin"),
         game("bin") + "\n1\n\"x y\" $HOME; ls *\n"},
        // A link and a ".." that stay inside, and an absolute path inside, are the game's own.
        {FileTask("bin/play", "-a b", ""), game("bin/recorder"), installation(), installation() + "\n1\n-a b\n"},
        {FileTask("saves/../bin/recorder", "", ""), game("bin/recorder"), installation(), installation() + "\n0\n"},
        {FileTask(game("bin/recorder"), "", ""), game("bin/recorder"), installation(), installation() + "\n0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task.path + " [" + c.task.arguments + "] in '" + c.task.workingDir + "'");
        ::unlink(record().c_str());
        LogCapture log;
        PlayTaskLauncher::Launched launched;
        const Status status =
            m_launcher.launch(kGameId, installation(), c.task, PlayTaskLauncher::Wait::UntilExit, &launched);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(launched.program, c.program);
        EXPECT_EQ(launched.workingFolder, c.folder);
        EXPECT_EQ(launched.exitStatus, 7);
        EXPECT_EQ(ReadFile(record()), c.recorded);
        EXPECT_EQ(log.count("Launching play task for game 1700000001 (Play: " + c.task.path + ")"), 1u);
        EXPECT_EQ(log.count("PlayTask path " + c.program), 1u);
        ExpectNoChildToReap();
    }
}

TEST_F(PlayTaskLauncherTest, DetachedProgramRunsOnItsOwnAndLeavesNoChild)
{
    PlayTaskLauncher::Launched launched;
    const Status status = m_launcher.launch(kGameId, installation(), FileTask("bin/lingering", "", ""),
                                            PlayTaskLauncher::Wait::Detach, &launched);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(launched.exitStatus, -1);
    ExpectNoChildToReap();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(record()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string pidText = ReadFile(record());
    ASSERT_FALSE(pidText.empty());
    const pid_t pid = std::stoi(pidText);
    EXPECT_EQ(::kill(pid, 0), 0);
    // Another session: a Ctrl-C meant for the client does not reach the game.
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
}

TEST_F(PlayTaskLauncherTest, ProgramsOutsideTheInstallationOrUnusableAreRefusedAndNothingRuns)
{
    ASSERT_EQ(::symlink(m_root.file("outside/recorder").c_str(), game("bin/escape").c_str()), 0);
    ASSERT_EQ(::symlink(m_root.file("outside").c_str(), game("tools").c_str()), 0);
    const struct {
        PlayTaskStruct task;
        std::string installation;
        std::string reason;  // the end of the status message
    } cases[] = {
        {FileTask("../outside/recorder", "", ""), installation(),
         "outside the installation folder " + installation()},
        {FileTask("bin/../../outside/recorder", "-a b", ""), installation(),
         "outside the installation folder " + installation()},
        {FileTask(m_root.file("outside/recorder"), "", ""), installation(),
         "outside the installation folder " + installation()},
        {FileTask("bin/escape", "", ""), installation(), "outside the installation folder " + installation()},
        {FileTask("tools/recorder", "", ""), installation(), "outside the installation folder " + installation()},
        {FileTask("/bin/sh", "-c 'touch x'", ""), installation(), "outside the installation folder " + installation()},
        // The installation folder itself is no program.
        {FileTask(".", "", ""), installation(), "outside the installation folder " + installation()},
        {FileTask("bin/missing", "", ""), installation(), "No such file or directory"},
        {FileTask("bin", "", ""), installation(), "it is not a file"},
        {FileTask("data/readme.txt", "", ""), installation(), "Permission denied"},
        {FileTask("", "", ""), installation(), "the task names no program"},
        {FileTask("bin/recorder", "", "no-such-folder"), installation(), "No such file or directory"},
        {FileTask("bin/recorder", "", ""), std::string(), "the game has no installation folder"},
        {FileTask("bin/recorder", "", ""), m_root.file("gone"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task.path + " in '" + c.installation + "', working folder '" + c.task.workingDir + "'");
        ::unlink(record().c_str());
        LogCapture log;
        PlayTaskLauncher::Launched launched;
        const Status status =
            m_launcher.launch(kGameId, c.installation, c.task, PlayTaskLauncher::Wait::UntilExit, &launched);
        ASSERT_FALSE(status.ok());
        const std::string& message = status.message();
        EXPECT_GE(message.size(), c.reason.size());
        EXPECT_EQ(message.compare(message.size() - std::min(message.size(), c.reason.size()), std::string::npos,
                                  c.reason),
                  0)
            << message;
        EXPECT_TRUE(launched.program.empty());
        EXPECT_EQ(log.count("Play task of game 1700000001 not started: " + message), 1u) << message;
        EXPECT_EQ(log.countContaining("PlayTask path"), 0u);
        EXPECT_FALSE(::access(record().c_str(), F_OK) == 0) << "a refused program ran";
        ExpectNoChildToReap();
    }
}

TEST_F(PlayTaskLauncherTest, UrlTaskGoesToTheOpenerAndItsRefusalIsReported)
{
    PlayTaskStruct forum("", "Sample Game");
    forum.taskType = PTT_URLTask;
    forum.name = "Forum";
    forum.link = "https://forum.example.invalid/sample";

    PlayTaskLauncher::Launched launched;
    ASSERT_TRUE(m_launcher.launch(kGameId, installation(), forum, PlayTaskLauncher::Wait::UntilExit, &launched).ok());
    EXPECT_EQ(launched.link, forum.link);
    EXPECT_TRUE(launched.program.empty());
    ASSERT_EQ(m_opener.opened, std::vector<std::string>{forum.link});

    m_opener.answer = Status::Error("cannot open", "file:///etc/passwd", "only http and https addresses are opened");
    forum.link = "file:///etc/passwd";
    LogCapture log;
    const Status refused = m_launcher.launch(kGameId, installation(), forum, PlayTaskLauncher::Wait::Detach);
    EXPECT_EQ(refused.message(), m_opener.answer.message());
    EXPECT_EQ(log.count("Failed to open url file:///etc/passwd from play task for gameId 1700000001"), 1u);

    // A task of no known type starts nothing.
    PlayTaskStruct manual("", "Sample Game");
    manual.name = "Manual";
    EXPECT_FALSE(m_launcher.launch(kGameId, installation(), manual, PlayTaskLauncher::Wait::Detach).ok());
    EXPECT_EQ(m_opener.opened.size(), 2u);
}
