// Starts a support installer (or any program): the executable runs with the given arguments,
// unchanged and without a shell, in the executable's own folder unless another is set, with no
// signal blocked or ignored and no descriptor but the standard three. Nothing is elevated.
// spawnElevated() starts it detached: the caller does not wait and is never left with a child to
// reap (an intermediate process that ends at once is reaped here; the program runs in its own
// session). spawnAndWait() starts it as a child in the caller's process group, so a terminal's
// Ctrl-C reaches it too, and returns once it has ended and been reaped.
// One spawner starts one process; use it from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvaneClient {

class ProcessSpawner {
public:
    ProcessSpawner(std::string path, std::vector<std::string> arguments);

    // The caller's abort signal is kept alive with the spawner but not consulted: a started
    // installer is never interrupted. Any copyable shared pointer type is accepted.
    template <class AbortSignalPtr>
    ProcessSpawner(std::string path, std::vector<std::string> arguments, AbortSignalPtr abortSignal)
        : ProcessSpawner(std::move(path), std::move(arguments))
    {
        m_abortSignal = std::make_shared<AbortSignalPtr>(std::move(abortSignal));
    }

    // The folder the program starts in, instead of its executable's own folder.
    void setWorkingDirectory(const std::string& folder) { m_workingDirectory = folder; }

    // True when the program was started (its executable was found and executed); getResult()
    // is then 0. False, with one logged error, when it could not be started; getResult() stays
    // -1, getFailure() says why, and a later call may try again. Once a process was started,
    // later calls return false.
    bool spawnElevated();
    // Like spawnElevated(), then waits for the program to end: `exitStatus` is its exit code, or
    // 128 plus the signal's number when a signal ended it (as shells report it).
    bool spawnAndWait(int& exitStatus);

    // Why the last start failed ("No such file or directory"); empty otherwise.
    const std::string& getFailure() const { return m_failure; }

    int32_t getResult() const { return m_result; }
    bool isStarted() const { return m_started; }

private:
    bool spawn(bool detached, int* exitStatus);
    bool fail(const std::string& executable, const std::string& reason);

    std::string m_path;
    std::string m_workingDirectory;
    std::string m_failure;
    std::vector<std::string> m_arguments;
    std::shared_ptr<void> m_abortSignal;
    int32_t m_result = -1;
    bool m_started = false;
};

}  // namespace OrvaneClient
