// Where the client and the updater keep their data. The application-support root is the user's
// data folder, $XDG_DATA_HOME/orvane (else ~/.local/share/orvane); the setting ORVANE_SUPPORT_ROOT
// (environment or settings file) moves it, for instance to one folder an administrator shares
// between accounts (tests give each run its own). Files and folders below it are created with
// 0666/0777 narrowed by the umask, never wider. Reads the environment on every call; safe from any
// thread.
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
