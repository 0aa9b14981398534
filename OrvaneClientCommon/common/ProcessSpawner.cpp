#include "common/ProcessSpawner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {

// Everything below runs in a forked child of a process with many threads, so it may only use
// async-signal-safe calls; every text it needs is prepared before the fork.

[[noreturn]] void ReportAndExit(int reportDescriptor, int error)
{
    ssize_t written;
    do {
        written = ::write(reportDescriptor, &error, sizeof(error));
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// The program must not inherit the spawning thread's blocked signals (POCO threads block SIGTERM,
// SIGQUIT and SIGPIPE) nor signals the client ignores.
void ResetSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaults, nullptr);
}

// Descriptors the client holds (sockets, the single-instance lock file) must not outlive it in
// the installer, so every one past the standard three is closed when the program starts.
void MarkDescriptorsCloseOnExec(int highestDescriptor)
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int descriptor = 3; descriptor <= highestDescriptor; ++descriptor) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

ProcessSpawner::ProcessSpawner(std::string path, std::vector<std::string> arguments)
    : m_path(std::move(path)), m_arguments(std::move(arguments))
{
}

bool ProcessSpawner::spawnElevated() { return spawn(true, nullptr); }

bool ProcessSpawner::spawnAndWait(int& exitStatus) { return spawn(false, &exitStatus); }

bool ProcessSpawner::fail(const std::string& executable, const std::string& reason)
{
    m_failure = reason;
    Logger::LogError("Could not start process %s: %s", executable.c_str(), reason.c_str());
    return false;
}

bool ProcessSpawner::spawn(bool detached, int* exitStatus)
{
    if (m_started) return false;
    m_failure.clear();

    std::string executable;
    std::string folder;
    try {
        const Poco::Path absolute = Poco::Path(m_path).makeAbsolute();
        executable = absolute.toString();
        folder = m_workingDirectory.empty() ? absolute.parent().toString() : m_workingDirectory;
    } catch (const Poco::Exception& e) {
        return fail(m_path, e.displayText());
    }

    std::vector<char*> argv;
    argv.reserve(m_arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (auto& argument : m_arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int highestDescriptor = static_cast<int>(std::min<long>(openMax > 0 ? openMax : 1024, 65536)) - 1;

    // The started program reports through this pipe only when it could not be executed; a
    // successful exec closes it without a word.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(executable, std::strerror(errno));

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(executable, std::strerror(error));
    }
    if (child == 0) {
        ::close(report[0]);
        if (detached) {
            ::setsid();
            const pid_t program = ::fork();
            if (program < 0) ReportAndExit(report[1], errno);
            // The intermediate ends at once, so the program is adopted by init and never becomes
            // a zombie of the client.
            if (program > 0) ::_exit(0);
        }
        ResetSignals();
        MarkDescriptorsCloseOnExec(highestDescriptor);
        if (::chdir(folder.c_str()) != 0) ReportAndExit(report[1], errno);
        ::execv(executable.c_str(), argv.data());
        ReportAndExit(report[1], errno);
    }

    ::close(report[1]);
    int status = 0;
    pid_t reaped = -1;
    if (detached) {
        do {
            reaped = ::waitpid(child, &status, 0);
        } while (reaped < 0 && errno == EINTR);
    }
    int childError = 0;
    ssize_t received;
    do {
        received = ::read(report[0], &childError, sizeof(childError));
    } while (received < 0 && errno == EINTR);
    ::close(report[0]);

    if (!detached) {
        // The program runs (or has failed to) until it ends; either way it is reaped here.
        do {
            reaped = ::waitpid(child, &status, 0);
        } while (reaped < 0 && errno == EINTR);
    }
    if (received > 0) return fail(executable, std::strerror(childError));
    // Without a status (children reaped automatically) the report pipe alone decides.
    if (detached && reaped == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return fail(executable, "the starting process failed");

    m_started = true;
    m_result = 0;
    if (exitStatus) {
        if (reaped != child) {
            m_failure = "its end could not be awaited: " + std::string(std::strerror(errno));
            Logger::LogError("Started process %s, but %s", executable.c_str(), m_failure.c_str());
            *exitStatus = -1;
        } else {
            *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return true;
}

}  // namespace OrvaneClient
