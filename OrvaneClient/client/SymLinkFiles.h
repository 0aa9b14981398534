// The symbolic links of one product, each map ordered by the link's relative path: the links the
// client created and the links of the remote definition being installed.
// Owned by its ProductInfo; only the thread of the task working on the product changes it.
#pragma once

#include <map>
#include <string>

#include "client/InstalledSymLinkInfo.h"
#include "client/RemoteSymLinkDefinition.h"

namespace OrvaneClient {

class SymLinkFiles {
public:
    using InstalledMap = std::map<std::string, InstalledSymLinkInfo::Ptr>;
    using RemoteMap = std::map<std::string, RemoteSymLinkDefinition::Ptr>;

    // Stores the record under its path only when that path is not present; true when stored.
    bool addInstalledSymLinkInfo(const InstalledSymLinkInfo::Ptr& info);
    // True when a record was removed.
    bool removeInstalledSymLinkInfo(const std::string& path);
    // Stores the definition under its path, replacing any other.
    void addRemoteSymLinkInfo(const RemoteSymLinkDefinition::Ptr& definition);

    InstalledMap& installed() { return m_installed; }
    const InstalledMap& installed() const { return m_installed; }
    RemoteMap& remote() { return m_remote; }
    const RemoteMap& remote() const { return m_remote; }

    void clear();

private:
    InstalledMap m_installed;
    RemoteMap m_remote;
};

}  // namespace OrvaneClient
