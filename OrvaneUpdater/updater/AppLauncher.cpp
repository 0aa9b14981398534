/*
 * Starts the program inside an application bundle and asks a running instance to quit.
 * launchUpdatedApp gets the program's path from BundleExecutable, checks it and hands it to
 * ProcessSpawner with the arguments. TerminateRunning works separately, from the process id
 * BundleInstanceLock reports for an identifier.
 */
#include "updater/AppLauncher.h"

#include <csignal>

#include <unistd.h>

#include <Poco/Path.h>

#include "common/BundleInstanceLock.h"
#include "common/Logger.h"
#include "common/ProcessSpawner.h"

namespace OrvaneClient {

const char* const AppLauncher::CLIENT_BUNDLE_IDENTIFIER = "com.zeq.orvane";
const char* const AppLauncher::UPDATER_BUNDLE_IDENTIFIER = "com.zeq.orvane.updater";

// Trailing slashes are stripped first, since a path ending in one has an empty file name.
// "/opt/Foo.app/" gives "/opt/Foo.app/Contents/MacOS/Foo"; a name without the ".app" ending is
// used whole.
std::string AppLauncher::BundleExecutable(const std::string& bundlePath)
{
    std::string bundle = bundlePath;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    std::string name = Poco::Path(bundle).getFileName();
    const std::string suffix = ".app";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
    }
    return bundle + "/Contents/MacOS/" + name;
}

bool AppLauncher::launchUpdatedApp(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    if (bundlePath.empty()) return false;
    Logger::LogInfo("Bundle to launch: %s", bundlePath.c_str());
    std::string description;
    for (const auto& argument : arguments) description += (description.empty() ? "" : " ") + argument;
    Logger::LogInfo("Launch params for updated Client: %s", description.c_str());
    const std::string executable = BundleExecutable(bundlePath);
    if (::access(executable.c_str(), X_OK) != 0) {
        Logger::LogError("Failed to launch the Orvane Client: %s is not an executable program", executable.c_str());
        return false;
    }
    ProcessSpawner spawner(executable, arguments);
    if (!spawner.spawnElevated()) {
        Logger::LogError("Failed to launch the Orvane Client: %s could not be started", executable.c_str());
        return false;
    }
    return true;
}

bool AppLauncher::TerminateRunning(const std::string& bundleIdentifier)
{
    const pid_t pid = BundleInstanceLock::RunningInstance(bundleIdentifier);
    // A pid of 0 or below must not reach kill(), which would then signal a whole group of
    // processes.
    if (pid <= 0 || pid == ::getpid()) return false;
    // True means the signal was sent; the process may still be running.
    return ::kill(pid, SIGTERM) == 0;
}

}  // namespace OrvaneClient
