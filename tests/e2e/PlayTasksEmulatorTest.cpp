// The play-task and registration commands of orvane-cli on the sample game installed from the
// store emulator: tasks lists the information files' play tasks, launch starts the primary one
// (waiting for it on request and returning its exit status) and refuses what leaves the game's
// folder; a copy of the game moved elsewhere, forgotten and imported again verifies against the
// store's manifest and is brought up to date without downloading a file.
#include "e2e/InstallEmulatorSupport.h"

#include <Poco/Process.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace OrvaneTest;

namespace {

const int kOfflineUnplayable = 6;

struct CliCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string errorStart;  // the one line on standard error starts so
};

class PlayTasksEmulatorTest : public InstallEmulatorFixture {
protected:
    void SetUp() override
    {
        InstallEmulatorFixture::SetUp();
        signIn();
        const ProgramRun installed = runCli({"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    }

    void writeProgram(const std::string& path, const std::string& body)
    {
        WriteFile(path, body);
        ::chmod(path.c_str(), 0755);
    }

    // A failing command: its exit status and its one line on standard error.
    void expectFailure(const CliCase& c)
    {
        const ProgramRun run = runCli(c.arguments, std::chrono::seconds(60));
        std::string line;
        for (const auto& argument : c.arguments) line += argument + " ";
        EXPECT_EQ(run.exitCode, c.exitCode) << line << run.err;
        EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << line << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << line << run.err;
    }

    // The number `tasks` gives the task called `name`, or -1.
    int taskNumber(const std::string& name)
    {
        const ProgramRun listed = runCli({"tasks", kSampleGame});
        std::istringstream lines(listed.out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find(" " + name + " (");
            if (at != std::string::npos) return std::stoi(line.substr(line.find(']') + 2));
        }
        return -1;
    }
};

}  // namespace

TEST_F(PlayTasksEmulatorTest, LaunchStartsTheInstalledGameAndWaitReturnsItsExitStatus)
{
    const ProgramRun listed = runCli({"tasks", kSampleGame});
    ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("0 * Play (program: bin/sample-game)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("1   Read me (program: data/readme.txt)"), std::string::npos) << listed.out;

    // The sample game itself says where it runs from, on the output it shares with the command.
    const ProgramRun played = runCli({"launch", kSampleGame, "--wait"}, std::chrono::seconds(60));
    EXPECT_EQ(played.exitCode, 0) << played.out << played.err;
    EXPECT_NE(played.out.find("Orvane Sample Game is running from " + gameFolder()), std::string::npos) << played.out;
    EXPECT_NE(played.out.find("started task 0 (Play) of game 1700000001: " + gameFolder() + "/bin/sample-game in " +
                              gameFolder()),
              std::string::npos)
        << played.out;
    EXPECT_NE(played.out.find("ended with status 0"), std::string::npos) << played.out;

    // --wait hands the program's own status back; without it the command does not wait.
    writeProgram(gameFolder() + "/bin/sample-game", "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(runCli({"launch", kSampleGame, "--wait"}, std::chrono::seconds(60)).exitCode, 3);
    const std::string marker = m_root.path() + "/detached-ran";
    writeProgram(gameFolder() + "/bin/sample-game", "#!/bin/sh\nsleep 1\npwd > '" + marker + "'\nexit 5\n");
    const ProgramRun detached = runCli({"launch", kSampleGame}, std::chrono::seconds(60));
    EXPECT_EQ(detached.exitCode, 0) << detached.out << detached.err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(marker).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadFile(marker), gameFolder() + "\n");

    // An add-on's information file naming a program outside the game: refused, and it never runs.
    const std::string escaped = m_root.path() + "/escaped";
    writeProgram(m_library + "/escape.sh", "#!/bin/sh\ntouch '" + escaped + "'\n");
    WriteFile(gameFolder() + "/.zeqgame-1700000002.info",
              R"({"gameId": "1700000002", "dependencyGameId": "1700000001", "language": "en", "name": "Add-on",
                  "workingDir": "", "playTasks": [{"type": "FileTask", "name": "Escape", "path": "../escape.sh"}]})");
    // Information files are read in the folder's listing order: ask for the numbers.
    const int escape = taskNumber("Escape");
    const int readMe = taskNumber("Read me");
    ASSERT_GE(escape, 0);
    ASSERT_GE(readMe, 0);

    const CliCase cases[] = {
        {{"launch", kSampleGame, "--task", std::to_string(escape)}, 69,
         "orvane-cli: launch: task " + std::to_string(escape) + " (Escape) of game 1700000001: refused to start"},
        {{"launch", kSampleGame, "--task", std::to_string(readMe)}, 69,
         "orvane-cli: launch: task " + std::to_string(readMe) + " (Read me) of game 1700000001: cannot start"},
        {{"launch", kSampleGame, "--task", "3"}, 64, "orvane-cli: launch: game 1700000001 has 3 play task(s); there is no task 3"},
        {{"launch", kSampleGame, "--task", "-1"}, 64, "orvane-cli: launch: --task takes a task number"},
        {{"launch", "4242"}, 69, "orvane-cli: launch: game 4242 is not installed on this machine"},
        {{"launch"}, 64, "orvane-cli: launch: needs exactly one game id"},
        {{"tasks", "4242"}, 69, "orvane-cli: tasks: game 4242 is not installed on this machine"},
        {{"tasks", kSampleGame, "extra"}, 64, "orvane-cli: tasks: needs exactly one game id"},
    };
    for (const CliCase& c : cases) expectFailure(c);
    EXPECT_FALSE(Poco::File(escaped).exists()) << "a program outside the game ran";
}

TEST_F(PlayTasksEmulatorTest, MovedCopyImportedVerifiesAgainstTheStoreAndInstallsWithoutDownloading)
{
    const std::string moved = m_root.path() + "/moved";
    Poco::File(moved).createDirectories();
    const std::string copy = moved + "/" + kSampleFolderName;
    ASSERT_EQ(Poco::Process::launch("/bin/cp", {"-a", gameFolder(), copy}).wait(), 0);

    const ProgramRun forgotten = runCli({"forget", kSampleGame});
    ASSERT_EQ(forgotten.exitCode, 0) << forgotten.out << forgotten.err;
    EXPECT_EQ(indexedState(kSampleGame), -1);
    EXPECT_TRUE(Poco::File(gameFolder() + "/bin/sample-game").exists()) << "forget leaves the files";

    const ProgramRun imported = runCli({"import", kSampleGame, copy});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    EXPECT_EQ(indexedState(kSampleGame), kOfflineUnplayable);

    // No records yet: verify hashes the copy against the store's manifest, and notices a change.
    const ProgramRun verified = runCli({"verify", kSampleGame});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("match the store's manifest"), std::string::npos) << verified.out;
    const std::string original = ReadFile(copy + "/data/strings.txt");
    WriteFile(copy + "/data/strings.txt", "tampered");
    const ProgramRun tampered = runCli({"verify", kSampleGame});
    EXPECT_EQ(tampered.exitCode, 1) << tampered.out << tampered.err;
    EXPECT_NE(tampered.out.find(copy + "/data/strings.txt: differs from the store's"), std::string::npos)
        << tampered.out;
    WriteFile(copy + "/data/strings.txt", original);

    m_emulator.requestLog().clear();
    const ProgramRun updated = runCli({"install", kSampleGame, "--dlc", kSampleAddOn});
    ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
    EXPECT_NE(updated.out.find("is installed in " + copy), std::string::npos) << updated.out;
    EXPECT_TRUE(fileRequests().empty()) << fileRequests().front().path;
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(copy));
    const ProgramRun recorded = runCli({"verify", kSampleGame});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;

    const std::string empty = m_root.path() + "/empty";
    Poco::File(empty).createDirectories();
    const CliCase cases[] = {
        {{"import", kSampleGame, copy}, 69, "orvane-cli: import: game 1700000001 is already installed"},
        {{"import", "4242", empty}, 69, "orvane-cli: import: '" + empty + "' holds no information file of game 4242"},
        {{"import", "4242", m_root.path() + "/nowhere"}, 69, "orvane-cli: import: '" + m_root.path() + "/nowhere' is not a folder"},
        {{"import", kSampleGame}, 64, "orvane-cli: import: needs a game id and the game's folder"},
        {{"forget", "4242"}, 69, "orvane-cli: forget: game 4242 is not installed on this machine"},
        {{"forget"}, 64, "orvane-cli: forget: needs exactly one game id"},
    };
    for (const CliCase& c : cases) expectFailure(c);
    EXPECT_EQ(indexedState("4242"), -1);
}
