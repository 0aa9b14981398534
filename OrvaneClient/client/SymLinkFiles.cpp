/*
 * Keeps a product's installed and remote links in two independent maps keyed by path, ignoring
 * null records.
 */
#include "client/SymLinkFiles.h"

namespace OrvaneClient {

bool SymLinkFiles::addInstalledSymLinkInfo(const InstalledSymLinkInfo::Ptr& info)
{
    if (!info) return false;
    // emplace leaves a taken path untouched and reports false in `second`.
    return m_installed.emplace(info->getFullPath(), info).second;
}

bool SymLinkFiles::removeInstalledSymLinkInfo(const std::string& path) { return m_installed.erase(path) > 0; }

void SymLinkFiles::addRemoteSymLinkInfo(const RemoteSymLinkDefinition::Ptr& definition)
{
    if (!definition) return;
    m_remote[definition->getPath()] = definition;
}

void SymLinkFiles::clear()
{
    m_installed.clear();
    m_remote.clear();
}

}  // namespace OrvaneClient
