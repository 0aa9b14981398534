/*
 * Works out the folder preferences once, at construction: three are fixed subfolders of a root
 * read a single time, while the downloads folder has its own lookup.
 */
#include "common/UserPreferences.h"

#include "common/ApplicationEnvironment.h"
#include "common/Utilities.h"

namespace OrvaneClient {

UserPreferences::UserPreferences()
{
    const std::string root = ApplicationEnvironment::GetApplicationSupportRootPath();
    m_downloadsPath = ApplicationEnvironment::GetDownloadsPath();
    m_storagePath = Utilities::AppendPath(root, "Storage");
    m_libraryPath = Utilities::AppendPath(root, "Library");
    m_supportPath = Utilities::AppendPath(root, "Support");
}

}  // namespace OrvaneClient
