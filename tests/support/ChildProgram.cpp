/*
 * Starts a child process on three pipes and gathers its output and exit status. One task blocks
 * until the child ends and hands over the raw status through a future, while two threads drain
 * output and errors into the stored result. The constructor returns after the input has been
 * written and closed. Collecting the result takes the status first and joins the readers next, and
 * only then is the result complete enough to copy.
 */
#include "support/ChildProgram.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <Poco/Exception.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

namespace OrvaneTest {

namespace {

// Follows the shell's convention: exit(3) gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& input)
{
    try {
        Poco::Process::Env env(environment.begin(), environment.end());
        Poco::ProcessHandle handle = Poco::Process::launch(program, arguments, std::string(), &m_in, &m_out, &m_err, env);
        m_pid = handle.id();
    } catch (const Poco::Exception& e) {
        m_run.err = "cannot start " + program + ": " + e.displayText();
        // A future that is already ready lets wait() run its usual path without a child. The pid
        // stays -1 and no reader threads exist.
        std::promise<int> none;
        none.set_value(-1);
        m_exit = none.get_future();
        return;
    }
    // The wait blocks in waitpid: it ends the moment the child does, with no polling.
    const pid_t pid = m_pid;
    m_exit = std::async(std::launch::async, [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        return status;
    });
    // Both readers start before the input is written. Otherwise a child that fills its output pipe
    // while input is still being sent would block, and the constructor with it.
    m_outReader = std::thread([this] {
        Poco::PipeInputStream from(m_out);
        Poco::StreamCopier::copyToString(from, m_run.out);
    });
    m_errReader = std::thread([this] {
        Poco::PipeInputStream from(m_err);
        Poco::StreamCopier::copyToString(from, m_run.err);
    });
    {
        // A child that exits without reading its input must not end the test with SIGPIPE.
        struct sigaction ignore {}, previous {};
        // The signal disposition belongs to the whole process, so the previous one is put back
        // once close() has flushed the rest of the input.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        Poco::PipeOutputStream toChild(m_in);
        toChild << input;
        toChild.close();
        ::sigaction(SIGPIPE, &previous, nullptr);
    }
}

ChildProgram::~ChildProgram()
{
    // With a limit of zero, a child still running is killed at once. The call also joins the
    // readers, since destroying a joinable std::thread terminates the program.
    if (!m_collected) wait(std::chrono::seconds(0));
}

bool ChildProgram::running() const
{
    // The future is no longer valid once wait() has taken the status, so this is false from then
    // on.
    return m_pid > 0 && m_exit.valid() && m_exit.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void ChildProgram::signal(int signal)
{
    // Until the waiter has reaped it, the pid is still the child's and cannot be reused.
    if (running()) ::kill(m_pid, signal);
}

void ChildProgram::kill(int signal, std::chrono::seconds limit)
{
    this->signal(signal);
    if (running() && m_exit.wait_for(limit) != std::future_status::ready) ::kill(m_pid, SIGKILL);
    // Waits without taking the status, so a later wait() can still report it, for example 143
    // after SIGTERM.
    if (m_exit.valid()) m_exit.wait();
}

ProgramRun ChildProgram::wait(std::chrono::seconds limit)
{
    if (m_collected) return m_run;
    m_collected = true;
    bool killed = false;
    if (m_pid > 0 && m_exit.wait_for(limit) != std::future_status::ready) {
        ::kill(m_pid, SIGKILL);
        killed = true;
    }
    const int status = m_exit.get();
    // Output ends when the child and everything it started have closed their ends.
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
    // A child killed at its limit reports -1 instead of 137, which keeps a time-out apart from a
    // SIGKILL sent by the test.
    if (m_pid > 0) m_run.exitCode = killed || status < 0 ? -1 : ExitCodeOf(status);
    return m_run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& input,
                      std::chrono::seconds limit)
{
    ChildProgram child(program, arguments, environment, input);
    return child.wait(limit);
}

}  // namespace OrvaneTest
