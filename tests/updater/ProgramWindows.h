// What the window tests of the updater ask the private X display and the process table: a
// command's output, a top-level window by its title, the processes running a program, and a
// bounded wait for a condition.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

namespace OrvaneTest {

inline std::string Command(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

// The id of the top-level window titled exactly `title`, or "" when there is none.
inline std::string WindowId(const std::string& title)
{
    const std::string tree = Command("xwininfo -root -tree 2>/dev/null");
    const std::string quoted = " \"" + title + "\":";
    const auto at = tree.find(quoted);
    if (at == std::string::npos) return "";
    const auto lineStart = tree.rfind('\n', at) + 1;
    std::string line = tree.substr(lineStart, at - lineStart);
    line.erase(0, line.find_first_not_of(' '));
    return line;
}

// Waits up to `seconds` for `condition`, checking every 100 ms.
template <typename Condition>
bool WaitFor(Condition condition, int seconds = 60)
{
    for (int i = 0; i < seconds * 10; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The live processes whose program is the file `program` (an exact path, so a test finds only
// what it started from its own temporary folder).
inline std::vector<pid_t> ProcessesRunning(const std::string& program)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        char buffer[4096];
        const ssize_t length = ::readlink(("/proc/" + name + "/exe").c_str(), buffer, sizeof(buffer) - 1);
        if (length > 0 && std::string(buffer, static_cast<size_t>(length)) == program) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace OrvaneTest
