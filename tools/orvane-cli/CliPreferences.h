// The engine's preferences for orvane-cli: every folder below the support root, as the desktop
// client has them, except that a command may put the game library elsewhere (install --path).
// Immutable after construction; read from any thread.
#pragma once

#include <string>

#include "common/UserPreferences.h"

namespace OrvaneCli {

class CliPreferences : public OrvaneClient::UserPreferences {
public:
    // An empty `libraryPath` keeps the library below the support root.
    explicit CliPreferences(const std::string& libraryPath = std::string());

    const std::string& getLibraryPath() const override;

private:
    std::string m_libraryOverride;
};

}  // namespace OrvaneCli
