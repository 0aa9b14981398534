/*
 * Launches the updater bundle nested in the downloaded client, but only if its executable is in
 * the verified set given to the constructor. run() first ends running instances, then checks
 * existence, then verification, and starts the program elevated last. The instances are therefore
 * signalled even when the launch is refused afterwards.
 */
#include "updater/FallbackLauncher.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "common/CommonConstants.h"
#include "common/Logger.h"
#include "common/ProcessSpawner.h"
#include "updater/AppLauncher.h"

namespace OrvaneClient {

FallbackLauncher::FallbackLauncher(std::string folder, std::string executableName, std::vector<std::string> arguments,
                                   std::set<std::string> verified)
    : m_folder(std::move(folder)),
      m_executableName(std::move(executableName)),
      m_arguments(std::move(arguments)),
      m_verified(std::move(verified))
{
}

std::string FallbackLauncher::bundlePath() const
{
    return m_folder + "/" + CLIENT_EXECUTABLE + "/" + "Contents/Resources" + "/" + m_executableName;
}

bool FallbackLauncher::run()
{
    const std::string path = bundlePath();
    AppLauncher::TerminateRunning(AppLauncher::UPDATER_BUNDLE_IDENTIFIER);
    AppLauncher::TerminateRunning(AppLauncher::CLIENT_BUNDLE_IDENTIFIER);
    if (::access(path.c_str(), F_OK) != 0) {
        Logger::LogFatal("File '%s' does not exist. Aborting fallback launch...", path.c_str());
        return false;
    }
    const std::string executable = AppLauncher::BundleExecutable(path);
    // Cuts the folder off to get the form used in the verified set. With folder "/tmp/d", the
    // executable "/tmp/d/OrvaneClient.app/x" gives "/OrvaneClient.app/x"; the leading slash has to
    // stay for the lookup to match.
    const std::string entry = executable.substr(m_folder.size());
    if (m_verified.count(entry) == 0) {
        Logger::LogFatal("File '%s' was not verified against the file list. Aborting fallback launch...",
                         executable.c_str());
        return false;
    }
    ProcessSpawner spawner(executable, m_arguments);
    if (!spawner.spawnElevated()) {
        Logger::LogError("Failed start process: '%s'. ErrorCode: %d", path.c_str(), errno);
        return false;
    }
    Logger::LogInfo("Started process: '%s'", path.c_str());
    return true;
}

}  // namespace OrvaneClient
