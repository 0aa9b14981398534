// A child process that uses a file the way a running game does, for tests of "in use": it holds
// the file open, maps it, or runs it as its program. The constructor returns once the child uses
// the file (or failed() tells why not); the destructor kills and reaps the child.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace OrvaneTest {

class FileHolder {
public:
    enum class Use { Open, Mapped, Program };

    static const char* name(Use use)
    {
        switch (use) {
        case Use::Open: return "open";
        case Use::Mapped: return "mapped";
        case Use::Program: return "program";
        }
        return "?";
    }

    // For Mapped and Program, `path` must be an executable copy of a program that waits (sleep).
    FileHolder(Use use, const std::string& path)
    {
        switch (use) {
        case Use::Open:
            // fd 3 is opened before "ready" is written, and survives the exec of sleep.
            spawn({"/bin/sh", "-c", "exec 3<\"$0\"; echo ready; exec sleep 60", path}, true);
            if (m_pid > 0 && readLine() != "ready") m_error = "the holder never became ready";
            break;
        case Use::Program:
            // posix_spawn returns once the child runs the new program.
            spawn({path, "60"}, false);
            break;
        case Use::Mapped:
            // The loader maps the program and closes it; the loader itself is the process's exe.
            spawn({"/lib64/ld-linux-x86-64.so.2", path, "60"}, false);
            if (m_pid > 0 && !waitForMapping(path)) m_error = "the program was never mapped";
            break;
        }
    }

    ~FileHolder() { stop(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // Empty when the child uses the file.
    const std::string& failed() const { return m_error; }
    pid_t pid() const { return m_pid; }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_output >= 0) {
            ::close(m_output);
            m_output = -1;
        }
    }

private:
    void spawn(const std::vector<std::string>& arguments, bool captureOutput)
    {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeFds[2] = {-1, -1};
        if (captureOutput) {
            if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
                m_error = "pipe failed";
                return;
            }
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        }
        const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (captureOutput) {
            ::close(pipeFds[1]);
            m_output = pipeFds[0];
        }
        if (rc != 0) {
            m_pid = -1;
            m_error = "spawn failed";
        }
    }

    std::string readLine()
    {
        std::string line;
        char c = 0;
        while (::read(m_output, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    bool waitForMapping(const std::string& path) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream maps("/proc/" + std::to_string(m_pid) + "/maps");
            std::stringstream text;
            text << maps.rdbuf();
            if (text.str().find(path) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_error;
};

}  // namespace OrvaneTest
