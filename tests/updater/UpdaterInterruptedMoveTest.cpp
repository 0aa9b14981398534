// A SIGKILL while the updater moves files into the bundle leaves every bundle file whole (its
// old content or its new one), and the next run completes the update.
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/EReturnCode.h"
#include "updater/IUpdaterShell.h"
#include "updater/UpdaterTestSupport.h"

using namespace OrvaneClient;
using namespace OrvaneTest;

namespace {

// In the child: after `stopAfter` files are in place it tells the parent and waits to be killed.
class StopAfterMoves : public IUpdaterShell {
public:
    StopAfterMoves(unsigned stopAfter, int signalFd) : m_stopAfter(stopAfter), m_signalFd(signalFd) {}
    void presentErrorWithMessage(const std::string&) override {}
    void initProgressBar() override {}
    void showProgressBarProgress(unsigned, unsigned) override {}
    void hideProgressBar() override {}
    void bringToFront() override {}
    void filesMoved(unsigned done, unsigned) override
    {
        if (done != m_stopAfter) return;
        const char byte = 1;
        if (::write(m_signalFd, &byte, 1) != 1) ::_exit(3);
        while (true) ::pause();
    }

private:
    unsigned m_stopAfter;
    int m_signalFd;
};

class UpdaterInterruptedMoveTest : public UpdaterEmulatorFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    std::map<std::string, std::string> newBundle() const
    {
        return {{"Contents/MacOS/OrvaneClient", "new client program, longer than the old one\n"},
                {"Contents/Resources/page.html", "<html>new page</html>\n"},
                {"Contents/Info.plist", "<plist>new</plist>\n"},
                {"Contents/Resources/added/icon.png", "a file the old bundle did not have\n"}};
    }

    EReturnCode run(IUpdaterShell* shell)
    {
        const std::string host = m_emulator.httpsAddress();
        Updater updater(options(), shell, Updater::Hosts{host, host});
        return updater.run();
    }
};

TEST_P(UpdaterInterruptedMoveTest, KilledDuringTheMovesLeavesOldOrNewFilesAndARerunCompletes)
{
    std::vector<ListEntry> entries;
    for (const auto& file : newBundle()) entries.push_back({"/OrvaneClient.app/" + file.first, file.second, "", ""});
    publishList("0.1.0.374", entries);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        StopAfterMoves shell(GetParam(), pipeFds[1]);
        ::_exit(run(&shell) == RC_SUCCESS ? 0 : 4);
    }
    ::close(pipeFds[1]);
    pollfd ready{pipeFds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 120000);
    char byte = 0;
    const bool stopped = polled == 1 && ::read(pipeFds[0], &byte, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ASSERT_TRUE(stopped) << "the child never reached the moves (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status));

    // Every file that is visible in the bundle is whole: old or new. Hidden leftovers of the
    // move step are allowed until the next run.
    const auto oldFiles = OldBundle();
    const auto newFiles = newBundle();
    size_t replaced = 0;
    for (const auto& file : ListTree(bundlePath())) {
        if (file.first.find("/.") != std::string::npos) continue;
        const auto wasOld = oldFiles.find(file.first);
        const auto isNew = newFiles.find(file.first);
        const bool old = wasOld != oldFiles.end() && wasOld->second == file.second;
        const bool fresh = isNew != newFiles.end() && isNew->second == file.second;
        EXPECT_TRUE(old || fresh) << file.first << " holds \"" << file.second << "\"";
        if (fresh) ++replaced;
    }
    EXPECT_EQ(replaced, GetParam());
    for (const auto& file : oldFiles) EXPECT_TRUE(Poco::File(bundlePath() + "/" + file.first).exists()) << file.first;

    m_emulator.requestLog().clear();
    EXPECT_EQ(run(nullptr), RC_SUCCESS);
    EXPECT_EQ(ListTree(bundlePath()), newFiles);
    // The verified copies the killed run left were used, not downloaded again.
    EXPECT_EQ(archiveRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AfterMoves, UpdaterInterruptedMoveTest, ::testing::Values(1u, 3u));

}  // namespace
