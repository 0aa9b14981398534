// The engine's preferences for orvane-cli: every folder below the support root, as the desktop
// client has them, except that a command may put the game library elsewhere (install --path) and
// limit the download speed for its run (install --limit-rate).
// Immutable after construction; read from any thread.
#pragma once

#include <string>

#include "common/UserPreferences.h"

namespace OrvaneCli {

class CliPreferences : public OrvaneClient::UserPreferences {
public:
    // An empty `libraryPath` keeps the library below the support root.
    // `downloadSpeedLimit` in bytes per second, 0 for none.
    explicit CliPreferences(const std::string& libraryPath = std::string(), int32_t downloadSpeedLimit = 0);

    const std::string& getLibraryPath() const override;
    int32_t getDownloadSpeedLimit() const override { return m_downloadSpeedLimit; }

private:
    std::string m_libraryOverride;
    int32_t m_downloadSpeedLimit;
};

}  // namespace OrvaneCli
