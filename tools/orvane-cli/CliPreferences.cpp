#include "CliPreferences.h"

#include <Poco/Path.h>

namespace OrvaneCli {

// The engine joins the library with the game's folder name, so a relative folder given on the
// command line is made absolute against the folder the command was started in.
CliPreferences::CliPreferences(const std::string& libraryPath, int32_t downloadSpeedLimit)
    : m_libraryOverride(libraryPath.empty() ? std::string() : Poco::Path(libraryPath).makeAbsolute().toString()),
      m_downloadSpeedLimit(downloadSpeedLimit)
{
    while (m_libraryOverride.size() > 1 && m_libraryOverride.back() == '/') m_libraryOverride.pop_back();
}

const std::string& CliPreferences::getLibraryPath() const
{
    return m_libraryOverride.empty() ? OrvaneClient::UserPreferences::getLibraryPath() : m_libraryOverride;
}

}  // namespace OrvaneCli
