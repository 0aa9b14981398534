// Where the client and the updater keep their shared data. The application-support root is the
// same for every account of the machine; ORVANE_SUPPORT_ROOT moves it (tests give each run its own).
#pragma once

#include <string>

namespace OrvaneClient {

class ApplicationEnvironment {
public:
    static std::string GetApplicationSupportRootPath();
    static std::string GetWebcachePath();
    static std::string GetIconCachePath();
    static std::string GetDownloadsPath();
    static std::string GetLogsPath();
    // The running application bundle: three folders up from Contents/MacOS/<program>, or the
    // executable's own folder when it does not sit in a bundle. ORVANE_BUNDLE_PATH overrides it.
    static std::string GetExecutableDirectoryPath();
};

}  // namespace OrvaneClient
