// Where the client core keeps product data: the downloads, storage, support and library folders,
// and the download speed limit. The object behind it lives as long as the process; callers keep
// only references to the texts it returns. Nothing here creates the folders: whoever writes into
// one creates it when needed.
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneClient {

class IUserPreferences {
public:
    virtual ~IUserPreferences() = default;
    virtual const std::string& getDownloadsPath() const = 0;
    virtual const std::string& getStoragePath() const = 0;
    virtual const std::string& getSupportPath() const = 0;
    virtual const std::string& getLibraryPath() const = 0;
    // Bytes per second; 0 means no limit.
    virtual int32_t getDownloadSpeedLimit() const = 0;
};

}  // namespace OrvaneClient
