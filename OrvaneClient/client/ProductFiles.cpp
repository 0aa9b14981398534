/*
 * Keeps three independent hash maps of shared records and gives them the same lookup and removal
 * through two templates. The key is taken from the record's own path at the moment it is stored,
 * so a record must not change its path while it is in a map. Installed records can be stored
 * either way, replacing or keeping an existing one; downloading records are kept, remote ones
 * replaced.
 */
#include "client/ProductFiles.h"

namespace OrvaneClient {

namespace {

// Returns a shared pointer by value, so the record stays alive for the caller even if its entry is
// erased afterwards.
template <typename Map>
typename Map::MappedType FindIn(const Map& map, const std::string& path)
{
    const auto found = map.find(path);
    if (found == map.end()) return typename Map::MappedType();
    return found->second;
}

template <typename Map>
bool EraseFrom(Map& map, const std::string& path)
{
    const auto found = map.find(path);
    if (found == map.end()) return false;
    map.erase(found);
    return true;
}

}  // namespace

ProductFiles::ProductFiles() : m_installed(INITIAL_BUCKETS), m_downloading(INITIAL_BUCKETS), m_remote(INITIAL_BUCKETS)
{
}

void ProductFiles::insertOrUpdateInstalledFileInfo(const InstalledFileInfo::Ptr& info)
{
    if (!info) return;
    m_installed[info->getFileInfo().getPath()] = info;
}

bool ProductFiles::addInstalledFileInfo(const InstalledFileInfo::Ptr& info)
{
    if (!info) return false;
    // insert leaves an existing entry alone and reports that in second, so adding the same path
    // twice gives true, then false.
    return m_installed.insert(InstalledMap::ValueType(info->getFileInfo().getPath(), info)).second;
}

bool ProductFiles::addDownloadingFileInfo(const DownloadingFileInfo::Ptr& info)
{
    if (!info) return false;
    return m_downloading.insert(DownloadingMap::ValueType(info->getFileInfo().getPath(), info)).second;
}

void ProductFiles::addRemoteFileInfo(const RemoteFileDefinition::Ptr& definition)
{
    if (!definition) return;
    m_remote[definition->getPath()] = definition;
}

InstalledFileInfo::Ptr ProductFiles::findInstalledFileInfo(const std::string& path) const
{
    return FindIn(m_installed, path);
}

DownloadingFileInfo::Ptr ProductFiles::findDownloadingFileInfo(const std::string& path) const
{
    return FindIn(m_downloading, path);
}

RemoteFileDefinition::Ptr ProductFiles::findRemoteFileInfo(const std::string& path) const
{
    return FindIn(m_remote, path);
}

bool ProductFiles::removeInstalledFileInfo(const std::string& path) { return EraseFrom(m_installed, path); }

bool ProductFiles::removeDownloadingFileInfo(const std::string& path) { return EraseFrom(m_downloading, path); }

bool ProductFiles::removeRemoteFileInfo(const std::string& path) { return EraseFrom(m_remote, path); }

void ProductFiles::clear()
{
    // Drops only the maps' references; a record held elsewhere lives on.
    m_installed.clear();
    m_downloading.clear();
    m_remote.clear();
}

}  // namespace OrvaneClient
