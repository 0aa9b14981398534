// Starts a support installer (or any program) as a detached process: the executable runs with the
// given arguments, unchanged and without a shell, in the executable's own folder. The caller does
// not wait for it and is never left with a child to reap: the program is started through an
// intermediate process that ends at once and is reaped here. Nothing is elevated.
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

    // True when the program was started (its executable was found and executed); getResult()
    // is then 0. False, with one logged error, when it could not be started; getResult() stays
    // -1 and a later call may try again. Once a process was started, later calls return false.
    bool spawnElevated();

    int32_t getResult() const { return m_result; }
    bool isStarted() const { return m_started; }

private:
    std::string m_path;
    std::vector<std::string> m_arguments;
    std::shared_ptr<void> m_abortSignal;
    int32_t m_result = -1;
    bool m_started = false;
};

}  // namespace OrvaneClient
