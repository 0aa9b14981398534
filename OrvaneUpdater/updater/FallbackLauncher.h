// Starts the updater inside the newly downloaded client bundle when this one could not move the
// files into place: "<folder>/OrvaneClient.app/Contents/Resources/<executable name>". Running
// updaters and clients are asked to end first. Downloaded code is never started unchecked: the
// program is started only when its path is one of the verified downloads (files whose MD5
// matched the list fetched over verified TLS).
// Use from one thread. Failures are results with one logged line.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace OrvaneClient {

class FallbackLauncher {
public:
    // `verified`: entry paths ("/OrvaneClient.app/...") of the verified downloads in `folder`.
    FallbackLauncher(std::string folder, std::string executableName, std::vector<std::string> arguments,
                     std::set<std::string> verified);

    bool run();

    // The bundle that run() starts.
    std::string bundlePath() const;

private:
    std::string m_folder;
    std::string m_executableName;
    std::vector<std::string> m_arguments;
    std::set<std::string> m_verified;
};

}  // namespace OrvaneClient
