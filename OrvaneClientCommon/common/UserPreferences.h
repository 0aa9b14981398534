// The preferences of this machine: every folder sits below the shared application-support root,
// fixed when the object is made (a later move of the root does not change it). The download
// speed is never limited. Immutable after construction, so safe to read from any thread.
#pragma once

#include "common/IUserPreferences.h"

namespace OrvaneClient {

class UserPreferences : public IUserPreferences {
public:
    UserPreferences();
    ~UserPreferences() override = default;

    const std::string& getDownloadsPath() const override { return m_downloadsPath; }
    const std::string& getStoragePath() const override { return m_storagePath; }
    const std::string& getSupportPath() const override { return m_supportPath; }
    const std::string& getLibraryPath() const override { return m_libraryPath; }
    int32_t getDownloadSpeedLimit() const override { return m_downloadSpeedLimit; }

private:
    std::string m_downloadsPath;
    std::string m_storagePath;
    std::string m_libraryPath;
    std::string m_supportPath;
    int32_t m_downloadSpeedLimit = 0;
};

}  // namespace OrvaneClient
