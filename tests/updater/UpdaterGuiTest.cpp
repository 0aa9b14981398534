// The OrvaneUpdater program under a private X display: its window, a whole update that ends by
// starting the client again with "runWithoutUpdating", the error alert (closed here) after which
// the client still starts, and the argument and single-instance checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Process.h>

#include "updater/BuiltPrograms.h"
#include "updater/ProgramWindows.h"
#include "updater/UpdaterTestSupport.h"

using namespace OrvaneTest;

namespace {

const std::string kUpdater = UpdaterProgram();

// Presses Escape in the window `id` through the XTest extension, loaded at run time so the test
// needs no X development files.
bool PressEscapeIn(const std::string& id)
{
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
    // The libraries are never closed again, which is harmless in a short test process. When one is
    // missing the function returns false, and the caller's assertion fails.
    if (!x11 || !xtst) return false;
    using OpenDisplay = void* (*)(const char*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using SetInputFocus = int (*)(void*, unsigned long, int, unsigned long);
    using FakeKey = int (*)(void*, unsigned, int, unsigned long);
    using Sync = int (*)(void*, int);
    using CloseDisplay = int (*)(void*);
    // The function types are written out by hand and must match Xlib: a display is passed as
    // void*, windows and key symbols as unsigned long. A wrong type would compile and fail only at
    // run time.
    auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
    auto keycode = reinterpret_cast<KeysymToKeycode>(::dlsym(x11, "XKeysymToKeycode"));
    auto focus = reinterpret_cast<SetInputFocus>(::dlsym(x11, "XSetInputFocus"));
    auto sync = reinterpret_cast<Sync>(::dlsym(x11, "XSync"));
    auto close = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
    auto fake = reinterpret_cast<FakeKey>(::dlsym(xtst, "XTestFakeKeyEvent"));
    if (!open || !keycode || !focus || !sync || !close || !fake) return false;
    // A null name makes Xlib use the DISPLAY variable, the same display on which WindowId() looks
    // for windows.
    void* display = open(nullptr);
    if (!display) return false;
    // The id comes from xwininfo with its "0x" prefix, which stoul accepts in base 16. An empty id
    // would throw, so callers must have found the window first.
    const unsigned long window = std::stoul(id, nullptr, 16);
    const unsigned long kEscape = 0xff1b;
    // A key event made by XTest names no window and goes to the one with the focus, so the focus
    // is set first. The sync makes the server handle that before the key arrives.
    focus(display, window, /*RevertToParent*/ 2, /*CurrentTime*/ 0);
    sync(display, 0);
    // XTest takes the keyboard's key codes and not symbols, so Escape is looked up in the current
    // layout.
    const unsigned code = keycode(display, kEscape);
    // First the press, then the release; without the second the key would stay down on the
    // display.
    fake(display, code, 1, 0);
    fake(display, code, 0, 0);
    sync(display, 0);
    close(display);
    // Says that the keys were sent, not that the window reacted; the caller finds that out by
    // waiting for the updater to end.
    return true;
}

class UpdaterGuiTest : public UpdaterEmulatorFixture {
protected:
    void SetUp() override
    {
        // Has to come first, because the lines below use the bundle path and the emulator's
        // addresses.
        UpdaterEmulatorFixture::SetUp();
        // The client that gets started again records its arguments.
        InstallStandIn(bundlePath() + "/Contents/MacOS/OrvaneClient");
        // Goes to the launched updater alone and leaves the test's own environment as it is.
        m_environment = {
            {"ORVANE_API_STATUS_ENDPOINT_HOST", m_emulator.httpsAddress()},
            {"ORVANE_PROBLEM_REPORTER_ENDPOINT", "http://" + m_emulator.httpAddress() + "/problem.php"},
            {"ORVANE_LOG_HOST", "127.0.0.1"},
            {"ORVANE_STANDIN_RECORD", m_record.file("arguments")},
            // Leaks are still looked for in the program, not in the toolkit's caches.
            {"LSAN_OPTIONS", std::string("suppressions=") + ORVANE_SOURCE_DIR + "/tests/updater/lsan-gui-suppressions.txt"},
        };
    }

    // Returns while the updater is still running, so a test can look at its window; wait() on the
    // handle then gives the exit code. The three null pointers mean that no pipes are attached.
    Poco::ProcessHandle start(const std::vector<std::string>& arguments)
    {
        return Poco::Process::launch(kUpdater, arguments, m_install.path(), nullptr, nullptr, nullptr, m_environment);
    }

    std::vector<std::string> clientArguments(const std::vector<std::string>& extra = {}) const
    {
        // A complete call has these four arguments; the test for too few passes only two.
        std::vector<std::string> arguments = {"--gameId=1700000001", "--path=/games/sample",
                                              "--installationPath=" + installationPath(), "--bundlePath=" + bundlePath()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // One argument per line, closed by an empty line. The tests therefore take "\n\n" as the sign
    // that the client has written its whole record.
    std::string recordedArguments() const { return ReadFile(m_record.file("arguments")); }

    void delayArchives(int milliseconds)
    {
        OrvaneEmulator::FaultRule rule;
        rule.kind = OrvaneEmulator::FaultKind::Delay;
        rule.route = "/updates/*";
        rule.delayMs = milliseconds;
        // Zero sets no limit, so each archive is held back and not just the first.
        rule.times = 0;
        m_emulator.faults().add(rule);
    }

    TempDir m_record;
    Poco::Process::Env m_environment;
};

TEST_F(UpdaterGuiTest, ShowsItsWindowUpdatesAndStartsTheClientAgainWithoutUpdating)
{
    publishList("0.1.0.374", {{"/OrvaneClient.app/Contents/Resources/page.html", "<html>new page</html>\n", "", ""},
                              {"/OrvaneClient.app/Contents/Info.plist", "<plist>new</plist>\n", "", ""}});
    // WaitFor looks every 100 ms, and without the delay a small update could be over before the
    // window was seen. Two files differ, so two archives are held back.
    delayArchives(1500);
    Poco::ProcessHandle updater = start(clientArguments());

    std::string window;
    // The assignment inside the condition keeps the id for the screenshot below.
    EXPECT_TRUE(WaitFor([&] { return !(window = WindowId("Orvane Updater")).empty(); })) << "no updater window";
    if (const char* screenshot = std::getenv("ORVANE_UPDATER_SCREENSHOT")) {
        // Mid-update: the first archive has arrived, the second is still delayed.
        WaitFor([&] { return archiveRequests() >= 2; });
        // Gives the window time to draw the new progress while staying well inside the 1.5 seconds
        // of the second delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Command("import -window " + window + " " + screenshot);
    }
    EXPECT_EQ(updater.wait(), 0);

    EXPECT_EQ(ReadFile(bundlePath() + "/Contents/Resources/page.html"), "<html>new page</html>\n");
    EXPECT_EQ(ReadFile(bundlePath() + "/Contents/Info.plist"), "<plist>new</plist>\n");
    // The updater's end does not mean that the client has already written its arguments, so the
    // record is polled for up to 20 seconds.
    EXPECT_TRUE(WaitFor([&] { return recordedArguments().find("\n\n") != std::string::npos; }, 20));
    // The arguments arrive sorted by name and not in the order of clientArguments(), which starts
    // with --gameId.
    EXPECT_EQ(recordedArguments(), "--bundlePath=" + bundlePath() + "\n--gameId=1700000001\n--installationPath=" +
                                       installationPath() + "\n--path=/games/sample\n--runWithoutUpdating\n\n");
    const std::string log = ReadFile(m_support.path() + "/Logs/OrvaneUpdater.log");
    EXPECT_NE(log.find("Update complete, total 2 files updated"), std::string::npos) << log;
    EXPECT_TRUE(WindowId("Orvane Updater").empty());
}

TEST_F(UpdaterGuiTest, FailingRunShowsTheAlertAndStillStartsTheClient)
{
    // The configuration document cannot be fetched: -18.
    OrvaneEmulator::FaultRule rule;
    rule.route = "/orvane-client-config*";
    rule.status = 500;
    rule.times = 0;
    m_emulator.faults().add(rule);
    Poco::ProcessHandle updater = start(clientArguments({"--forceUpdate"}));

    std::string alert;
    // The title is matched as a whole, so the window "Orvane Updater" is not mistaken for the
    // alert. The test stops here without an alert, as the key press needs its id.
    ASSERT_TRUE(WaitFor([&] { return !(alert = WindowId("Orvane Updater failed")).empty(); })) << "no alert";
    // The client waits for the alert.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A client started too early would have had 300 ms to leave its record.
    EXPECT_TRUE(recordedArguments().empty());
    ASSERT_TRUE(PressEscapeIn(alert));

    // The program exits with 0 although the update failed: the failure is told by the alert and
    // the log, and the client starts regardless.
    EXPECT_EQ(updater.wait(), 0);
    EXPECT_TRUE(WaitFor([&] { return recordedArguments().find("\n\n") != std::string::npos; }, 20));
    EXPECT_NE(recordedArguments().find("--forceUpdate\n"), std::string::npos);
    EXPECT_NE(recordedArguments().find("--runWithoutUpdating\n"), std::string::npos);
    const std::string log = ReadFile(m_support.path() + "/Logs/OrvaneUpdater.log");
    EXPECT_NE(log.find("Updater failed downloading config metadata (channel: 'default'), continuing"), std::string::npos)
        << log;
}

TEST_F(UpdaterGuiTest, TooFewArgumentsEndWithoutAWindowAndASecondUpdaterEndsAtOnce)
{
    Poco::ProcessHandle tooFew = start({"--gameId=1", "--path=/x"});
    // An exit status keeps only eight bits, so -16 arrives as 240 and the cast to int8_t turns it
    // back; -17 arrives as 239.
    EXPECT_EQ(static_cast<int8_t>(tooFew.wait()), -16);

    publishList("0.1.0.374", {{"/OrvaneClient.app/Contents/Info.plist", "<plist>new</plist>\n", "", ""}});
    // The delay keeps the first updater alive for as long as the second needs to start and give
    // up.
    delayArchives(3000);
    Poco::ProcessHandle first = start(clientArguments());
    // An archive request shows that the first updater is well into its run, so the second one
    // meets it and not a program that is still starting.
    ASSERT_TRUE(WaitFor([&] { return archiveRequests() >= 1; }));
    Poco::ProcessHandle second = start(clientArguments());
    EXPECT_EQ(static_cast<int8_t>(second.wait()), -17);
    EXPECT_EQ(first.wait(), 0);
    // Only the first one started the client again.
    EXPECT_TRUE(WaitFor([&] { return recordedArguments().find("\n\n") != std::string::npos; }, 20));
    // The first empty line must also be the end of the record: with 120 characters it has to stand
    // at 118. A second start would add another record and leave the first empty line further
    // ahead.
    EXPECT_EQ(recordedArguments().find("\n\n"), recordedArguments().size() - 2);
}

}  // namespace
