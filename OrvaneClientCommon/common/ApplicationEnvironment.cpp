/*
 * Works out folder paths from settings, environment variables and the account's home. The cache,
 * download and log paths are each one folder name appended to the support root, so whatever moves
 * the root moves them together. The bundle path is found independently of the root, from an
 * environment override or from the running executable's link in /proc.
 */
#include "common/ApplicationEnvironment.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <Poco/Path.h>

#include "common/Settings.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

const char* const kProductFolder = "orvane";

// The account's home: $HOME, else the password database's entry.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME")) {
        if (*home) return home;
    }
    // getpwuid_r puts the strings that entry points to in this buffer, so pw_dir is valid only
    // while the buffer lives; returning it copies it into a std::string first.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

std::string ApplicationEnvironment::GetApplicationSupportRootPath()
{
    // The environment's ORVANE_SUPPORT_ROOT, else the settings file's.
    const std::string root = Settings::Get("SUPPORT_ROOT");
    // expand resolves a leading ~ and environment variables, so the setting may be written
    // relative to the home folder.
    if (!root.empty()) return Poco::Path::expand(root);
    // The user's data folder, as every desktop program keeps it; a relative XDG_DATA_HOME is
    // invalid and ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME")) {
        if (data[0] == '/') return Utilities::AppendPath(data, kProductFolder);
    }
    return Utilities::AppendPath(Utilities::AppendPath(HomeFolder(), ".local/share"), kProductFolder);
}

std::string ApplicationEnvironment::GetWebcachePath()
{
    return Utilities::AppendPath(GetApplicationSupportRootPath(), "WebCache");
}

std::string ApplicationEnvironment::GetIconCachePath()
{
    return Utilities::AppendPath(GetApplicationSupportRootPath(), "IconsCache");
}

std::string ApplicationEnvironment::GetDownloadsPath()
{
    return Utilities::AppendPath(GetApplicationSupportRootPath(), "Downloads");
}

std::string ApplicationEnvironment::GetLogsPath()
{
    return Utilities::AppendPath(GetApplicationSupportRootPath(), "Logs");
}

std::string ApplicationEnvironment::GetExecutableDirectoryPath()
{
    if (const char* bundle = std::getenv("ORVANE_BUNDLE_PATH")) {
        if (*bundle) return bundle;
    }
    char buffer[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    Poco::Path exe(std::string(buffer, static_cast<size_t>(length)));
    Poco::Path folder = exe.parent();
    const int depth = folder.depth();
    // For /Apps/Orvane.app/Contents/MacOS/orvane the depth is 4, folder[3] is MacOS and folder[2]
    // is Contents, so two pops leave /Apps/Orvane.app. A depth of at least 3 ensures a folder
    // remains above Contents.
    if (depth >= 3 && folder[depth - 1] == "MacOS" && folder[depth - 2] == "Contents") {
        folder.popDirectory();
        folder.popDirectory();
    }
    std::string result = folder.toString();
    // toString ends a folder with a slash; it is cut except when the path is the root itself.
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace OrvaneClient
