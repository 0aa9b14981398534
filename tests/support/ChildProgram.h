// A program run as a child of the test, the way a person or a script runs it: its standard input
// fed and closed, its output and errors captured, its exit code reported. Output is read while the
// child runs, so a chatty child never blocks on a full pipe. Bounded: a child still running at its
// limit is killed, and one still running when its ChildProgram goes is killed too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Pipe.h>

namespace OrvaneTest {

// What a finished child did.
struct ProgramRun {
    int exitCode = -1;  // -1: killed at its time limit (or never started); 128 + N: ended by signal N
    std::string out;
    std::string err;
};

class ChildProgram {
public:
    // Starts `program` with the test's environment plus (overriding) `environment`; `input` is
    // written to its standard input, which is then closed. A child that cannot be started ends
    // at once with exit code -1 and the reason in `err`.
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::string& input = std::string());
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const;
    // Sends `signal` while the child runs and returns at once (wait() collects the end).
    void signal(int signal);
    // Sends `signal` and returns once the child has ended; SIGKILL follows when `signal` has not
    // ended it within `limit`.
    void kill(int signal, std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits for the end, killing the child after `limit`, and returns what it did. Once only.
    ProgramRun wait(std::chrono::seconds limit);

private:
    pid_t m_pid = -1;
    Poco::Pipe m_in, m_out, m_err;
    std::future<int> m_exit;  // the wait status, once the child ended
    std::thread m_outReader, m_errReader;
    ProgramRun m_run;
    bool m_collected = false;
};

// Runs `program` to its end (at most `limit`) and returns what it did.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& input = std::string(),
                      std::chrono::seconds limit = std::chrono::seconds(60));

#ifdef ORVANE_CLI_PATH
// orvane-cli, as built with the tests.
inline ProgramRun RunCli(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                         const std::string& input = std::string(), std::chrono::seconds limit = std::chrono::seconds(60))
{
    return RunProgram(ORVANE_CLI_PATH, arguments, environment, input, limit);
}
#endif

}  // namespace OrvaneTest
