// The file records of one product, each map keyed by the file's relative path: files present in
// the installation, files being or to be downloaded, and the files of the remote definition being
// installed. Products hold tens of thousands of files, so lookups go through hash maps.
// Owned by its ProductInfo; only the thread of the task working on the product changes it.
#pragma once

#include <cstddef>
#include <string>

#include <Poco/HashMap.h>

#include "client/DownloadingFileInfo.h"
#include "client/InstalledFileInfo.h"
#include "client/RemoteFileDefinition.h"

namespace OrvaneClient {

class ProductFiles {
public:
    using InstalledMap = Poco::HashMap<std::string, InstalledFileInfo::Ptr>;
    using DownloadingMap = Poco::HashMap<std::string, DownloadingFileInfo::Ptr>;
    using RemoteMap = Poco::HashMap<std::string, RemoteFileDefinition::Ptr>;

    static constexpr std::size_t INITIAL_BUCKETS = 64;

    ProductFiles();

    // Stores the record under its path, replacing any other. A null record is ignored.
    void insertOrUpdateInstalledFileInfo(const InstalledFileInfo::Ptr& info);
    // Stores the record only when none is stored under its path; true when it was stored.
    bool addInstalledFileInfo(const InstalledFileInfo::Ptr& info);
    bool addDownloadingFileInfo(const DownloadingFileInfo::Ptr& info);
    // Stores the definition under its path, replacing any other.
    void addRemoteFileInfo(const RemoteFileDefinition::Ptr& definition);

    // Null when no record is stored under `path`.
    InstalledFileInfo::Ptr findInstalledFileInfo(const std::string& path) const;
    DownloadingFileInfo::Ptr findDownloadingFileInfo(const std::string& path) const;
    RemoteFileDefinition::Ptr findRemoteFileInfo(const std::string& path) const;

    // True when a record was removed.
    bool removeInstalledFileInfo(const std::string& path);
    bool removeDownloadingFileInfo(const std::string& path);
    bool removeRemoteFileInfo(const std::string& path);

    InstalledMap& installed() { return m_installed; }
    const InstalledMap& installed() const { return m_installed; }
    DownloadingMap& downloading() { return m_downloading; }
    const DownloadingMap& downloading() const { return m_downloading; }
    RemoteMap& remote() { return m_remote; }
    const RemoteMap& remote() const { return m_remote; }

    void clear();

private:
    InstalledMap m_installed;
    DownloadingMap m_downloading;
    RemoteMap m_remote;
};

}  // namespace OrvaneClient
