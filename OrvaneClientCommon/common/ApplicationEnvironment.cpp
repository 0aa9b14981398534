#include "common/ApplicationEnvironment.h"

#include <cstdlib>

#include <unistd.h>

#include <Poco/Path.h>

#include "common/Utilities.h"

namespace OrvaneClient {

namespace {
const char* const kDefaultSharedRoot = "/Users/Shared";
const char* const kProductFolder = "Orvane";
}  // namespace

std::string ApplicationEnvironment::GetApplicationSupportRootPath()
{
    if (const char* root = std::getenv("ORVANE_SUPPORT_ROOT")) {
        if (*root) return Poco::Path::expand(root);
    }
    return Utilities::AppendPath(Poco::Path::expand(kDefaultSharedRoot), kProductFolder);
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
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    Poco::Path exe(std::string(buffer, static_cast<size_t>(length)));
    Poco::Path folder = exe.parent();
    const int depth = folder.depth();
    if (depth >= 3 && folder[depth - 1] == "MacOS" && folder[depth - 2] == "Contents") {
        folder.popDirectory();
        folder.popDirectory();
    }
    std::string result = folder.toString();
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace OrvaneClient
