// Peak memory of a piece of work, measured in a child process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace OrvaneTest {

// What running `work` in a child process did to the child's peak resident memory, in KiB: the
// peak after it less the peak before it. Measured by the kernel (not by a sanitizer), so it sees
// every page touched, whoever allocated it. The child's other results come back through `report`.
struct ChildOutcome {
    long peakGrowthKiB = -1;
    int exitStatus = -1;
    char report[256] = {};
};

inline ChildOutcome RunInChild(const std::function<std::string()>& work)
{
    ChildOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0) return outcome;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const std::string report = work();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        ChildOutcome measured;
        measured.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
        std::strncpy(measured.report, report.c_str(), sizeof(measured.report) - 1);
        const ssize_t written = ::write(channel[1], &measured, sizeof(measured));
        ::_exit(written == static_cast<ssize_t>(sizeof(measured)) ? 0 : 1);
    }
    ::close(channel[1]);
    ChildOutcome received;
    const bool read = child > 0 && ::read(channel[0], &received, sizeof(received)) == static_cast<ssize_t>(sizeof(received));
    ::close(channel[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (read) outcome = received;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace OrvaneTest
