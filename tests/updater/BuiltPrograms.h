// Where the updater tests find the programs the build made beside them: test programs live in
// the build folder's "tests" folder, the OrvaneUpdater bundle and the stand-in client in the
// build folder itself.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace OrvaneTest {

inline std::string BuildFolder()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    path.erase(path.rfind('/'));
    path.erase(path.rfind('/'));
    return path;
}

inline std::string UpdaterProgram() { return BuildFolder() + "/OrvaneUpdater.app/Contents/MacOS/OrvaneUpdater"; }

// Appends its arguments to $ORVANE_STANDIN_RECORD, one per line, then an empty line.
inline std::string StandInClient() { return BuildFolder() + "/orvane-updater-standin-client"; }

// Copies the stand-in program to `path`, runnable.
inline void InstallStandIn(const std::string& path)
{
    std::ifstream in(StandInClient(), std::ios::binary);
    WriteFile(path, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    ::chmod(path.c_str(), 0755);
}

}  // namespace OrvaneTest
