// orvane-cli as a desktop program and a script tool: the launcher an install writes and uninstall
// removes, results on standard output and progress on standard error, one JSON object per line
// with --json, and no colour when NO_COLOR is set.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "e2e/InstallEmulatorSupport.h"

namespace OrvaneTest {
namespace {

// Runs the built orvane-cli as a separate program and checks what a user or a script would see of
// it. The fixture tests sign in and then install through the store emulator, which runCli reaches
// through the environment it passes on; launcherPath() names the file whose presence or absence
// they check afterwards. The colour test needs no emulator: RunOnTerminal() gives the program a
// pseudo-terminal and returns the text for the test to search. Lines() splits captured output so
// that it can be parsed line by line, and ValidateDesktopFile() leaves the verdict on a launcher
// to an external validator.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns the validator's exit code, or -1 when the pipe can't be opened or the command didn't
// exit normally. Its error stream is merged into the pipe, so output holds the complaints for the
// failure message.
int ValidateDesktopFile(const std::string& path, std::string& output)
{
    const std::string command = "desktop-file-validate '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliDesktopEmulatorTest : public InstallEmulatorFixture {
protected:
    // cliEnvironment() hands m_dataHome to the program as XDG_DATA_HOME, which is why the launcher
    // is looked for below that folder.
    std::string launcherPath() const { return m_dataHome.path() + "/applications/orvane-1700000001.desktop"; }
};

TEST_F(CliDesktopEmulatorTest, InstallWritesAValidLauncherForTheClientAndUninstallRemovesIt)
{
    signIn();
    const ProgramRun install = runCli({"install", kSampleGame, "--path", m_library});
    ASSERT_EQ(0, install.exitCode) << install.out << install.err;

    // Results on standard output; the progress lines on standard error only.
    EXPECT_NE(std::string::npos, install.out.find("game 1700000001 is installed in")) << install.out;
    EXPECT_NE(std::string::npos, install.out.find("desktop launcher " + launcherPath())) << install.out;
    EXPECT_EQ(std::string::npos, install.out.find("downloading")) << install.out;
    EXPECT_NE(std::string::npos, install.err.find("downloading")) << install.err;
    // The escape character starts a terminal colour sequence, so neither captured stream may
    // contain one.
    EXPECT_EQ(std::string::npos, install.out.find('\033'));
    EXPECT_EQ(std::string::npos, install.err.find('\033'));

    std::string validation;
    ASSERT_EQ(0, ValidateDesktopFile(launcherPath(), validation)) << validation;
    const std::string launcher = ReadFile(launcherPath());
    EXPECT_NE(std::string::npos, launcher.find("\nName=Orvane Sample Game\n")) << launcher;
    // The client of this build folder, for this game and library.
    const std::string client =
        Poco::Path(std::string(ORVANE_CLI_PATH)).parent().parent().parent().toString() +
        "OrvaneClient.app/Contents/MacOS/OrvaneClient";
    // The first parent() drops the file name and the next two a folder each: /b/x/y/cli becomes
    // /b/, whose trailing slash lets the bundle path be appended directly. The newlines around the
    // text make the whole Exec line match, not just a part of it.
    EXPECT_NE(std::string::npos,
              launcher.find("\nExec=" + client + " --gameId=1700000001 --path=" + m_library + "\n"))
        << launcher;

    const ProgramRun uninstall = runCli({"uninstall", kSampleGame});
    ASSERT_EQ(0, uninstall.exitCode) << uninstall.out << uninstall.err;
    EXPECT_NE(0, ::access(launcherPath().c_str(), F_OK)) << "the launcher outlived the game";
}

TEST_F(CliDesktopEmulatorTest, JsonPrintsOneObjectPerLineAndNoShortcutWritesNoLauncher)
{
    signIn();
    const ProgramRun install = runCli({"--json", "install", kSampleGame, "--path", m_library, "--no-shortcut"});
    ASSERT_EQ(0, install.exitCode) << install.out << install.err;
    EXPECT_NE(0, ::access(launcherPath().c_str(), F_OK));

    // Every line of both streams is one JSON object; the results and the progress are apart.
    auto objects = [](const std::string& text) {
        std::vector<Poco::JSON::Object::Ptr> parsed;
        for (const std::string& line : Lines(text)) {
            try {
                Poco::JSON::Parser parser;
                // A line holding valid JSON of another kind, such as an array, makes extract()
                // throw, so it's reported below just like a syntax error.
                const Poco::JSON::Object::Ptr object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
                EXPECT_TRUE(object) << line;
                if (object) parsed.push_back(object);
            } catch (const Poco::Exception& e) {
                ADD_FAILURE() << "not one JSON object: " << line << " (" << e.displayText() << ")";
            }
        }
        return parsed;
    };
    // Without this flag, empty output would pass, because the loop would have nothing to check.
    bool installed = false;
    for (const auto& object : objects(install.out)) {
        EXPECT_NE("progress", object->getValue<std::string>("event"));
        installed = installed || object->getValue<std::string>("event") == "installed";
    }
    EXPECT_TRUE(installed) << install.out;
    // Standard error may carry other events too; each comparison adds 1 or 0, and one progress
    // object is enough.
    size_t progress = 0;
    for (const auto& object : objects(install.err)) progress += object->getValue<std::string>("event") == "progress";
    EXPECT_GT(progress, 0u) << install.err;
}

// Runs orvane-cli on a terminal of its own and returns all it printed there.
std::string RunOnTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    int terminal = -1;
    // The child's standard output and error both go to the new terminal, so the parent reads them
    // as one text.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    // NO_COLOR is removed first because a value inherited from the caller would spoil the cases
    // that expect colour. If the program can't be started, _exit() ends the child without running
    // the test program's exit handlers.
    if (child == 0) {
        ::unsetenv("NO_COLOR");
        // putenv() keeps the pointer instead of copying the text; the strings belong to the
        // caller's vector and last until execv().
        for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv = {const_cast<char*>(ORVANE_CLI_PATH)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        // execv() finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(ORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    std::string printed;
    // A failed fork gives empty text, which fails the caller's searches for the error message.
    if (child < 0) return printed;
    char buffer[1024];
    // Reading ends with EIO once the program has closed the terminal.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof(buffer))) > 0;) printed.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    // The child is reaped after its output has been drained; waiting first could hang if it
    // blocked on a full terminal buffer. The exit status isn't examined.
    int status = 0;
    ::waitpid(child, &status, 0);
    return printed;
}

TEST(CliColourTest, ColourOnlyOnATerminalAndNeverWithNoColorOrADumbTerminal)
{
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        bool colour;
    };
    const Case cases[] = {
        {"a terminal", {"TERM=xterm-256color"}, true},
        {"NO_COLOR set", {"TERM=xterm-256color", "NO_COLOR=1"}, false},
        {"NO_COLOR empty counts as unset", {"TERM=xterm-256color", "NO_COLOR="}, true},
        {"a dumb terminal", {"TERM=dumb"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A usage error: one failure line on standard error, the terminal.
        const std::string printed = RunOnTerminal({"install"}, c.environment);
        EXPECT_NE(std::string::npos, printed.find("install:")) << printed;
        EXPECT_NE(std::string::npos, printed.find("needs exactly one game id")) << printed;
        // Checks both directions: "NO_COLOR=" expects an escape character somewhere in the text,
        // "NO_COLOR=1" expects none.
        EXPECT_EQ(c.colour, printed.find('\033') != std::string::npos) << printed;
    }
}

}  // namespace
}  // namespace OrvaneTest
