// The client's record of one product on this machine: the product-level definition plus the three
// folders of the installation, the state of every installed file, every file being downloaded and
// its parts, the directories, links, support installers already run and redistributables, the
// identification of a pending installation, and the product's state. The product databases and
// the index store it; the synchronizer changes it while it works. It does no input or output.
// Shared by reference count, with no lock. The core's product list shares its records with the
// manifest update check, which runs on the installer thread over a copy of the list and may change
// them (up-to-date state, records read from the database). The install task never works on a
// record of that list: it reads its own from the product's database (or makes a new one) and
// alone changes it while it runs; the core hears of it through events carrying copies of its
// presentation data, and when the task has finished replaces its listed record with one read
// from the database again (handleReloadProductInfo).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/DirInfo.h"
#include "client/EProductState.h"
#include "client/EProductUpToDateState.h"
#include "client/FileInformation.h"
#include "client/MiniManifestContents.h"
#include "client/ProductDefinitionBase.h"
#include "client/ProductFiles.h"
#include "client/ProductIdentification.h"
#include "client/ProductPresentationData.h"
#include "client/RedistInfo.h"
#include "client/RemoteProductDefinition.h"
#include "client/RemoteSupportInfo.h"
#include "client/SymLinkFiles.h"

namespace OrvaneClient {

class ProductInfo : public ProductDefinitionBase {
public:
    using Ptr = Poco::SharedPtr<ProductInfo>;
    using DirList = std::vector<DirInfo>;
    using RedistList = std::vector<RedistInfo>;

    // Which stores a record was read from; bits of the loaded-data mask.
    enum EDataSection : uint32_t {
        SECTION_INDEX = 1,
        SECTION_DATABASE = 2,
    };

    ProductInfo() = default;
    explicit ProductInfo(const std::string& gameId);

    // The record is stored by the product databases, never as JSON.
    void serialize(Poco::JSON::Object::Ptr& object) override;

    // The three folders are stored with forward slashes only.
    const std::string& getLocalPath() const { return m_localPath; }
    void setLocalPath(const std::string& path);
    const std::string& getDownloadsPath() const { return m_downloadsPath; }
    void setDownloadsPath(const std::string& path);
    const std::string& getSupportPath() const { return m_supportPath; }
    void setSupportPath(const std::string& path);
    // The name of the game's folder, as the manifest gives it.
    const std::string& getProductDir() const { return installDirectory; }

    // Where a file of this product lives once installed: game, redistributable and reserved files
    // below the local path, support files below the support path; empty for any other type.
    std::string getPathForInstallation(const FileInformation& info) const;

    ProductFiles& getFiles() { return m_files; }
    const ProductFiles& getFiles() const { return m_files; }
    SymLinkFiles& getLinks() { return m_links; }
    const SymLinkFiles& getLinks() const { return m_links; }

    EProductState getProductState() const { return m_productState; }
    // With `log`, a change of state writes one information line; the state is stored in every case.
    void setProductState(EProductState state, bool log);
    EProductUpToDateState getUpToDateState() const { return m_upToDateState; }
    void setUpToDateState(EProductUpToDateState state) { m_upToDateState = state; }

    void markSection(EDataSection section) { m_loadedData |= section; }
    uint32_t getLoadedData() const { return m_loadedData; }
    bool hasLoadedSection(EDataSection section) const { return (m_loadedData & section) != 0; }

    // Directories in order.
    DirList::iterator dir_begin() { return m_dirs.begin(); }
    DirList::iterator dir_end() { return m_dirs.end(); }
    DirList::const_iterator dir_begin() const { return m_dirs.begin(); }
    DirList::const_iterator dir_end() const { return m_dirs.end(); }
    const DirList& getDirs() const { return m_dirs; }
    // Replaces the entry whose definition has `path`, else appends `info`.
    void setDirInfo(const std::string& path, const DirInfo& info);
    // True when an entry was removed.
    bool removeDirInfo(const std::string& path);
    // Null when no entry has `path`; valid until the list changes.
    DirInfo* findDirInfo(const std::string& path);

    // Redistributables in order.
    RedistList::iterator redist_begin() { return m_redists.begin(); }
    RedistList::iterator redist_end() { return m_redists.end(); }
    RedistList::const_iterator redist_begin() const { return m_redists.begin(); }
    RedistList::const_iterator redist_end() const { return m_redists.end(); }
    const RedistList& getRedists() const { return m_redists; }
    void addRedistInfo(const RedistInfo& info) { m_redists.push_back(info); }

    // The support installers already run on this machine (the inherited support list).
    const std::vector<RemoteSupportInfo>& getLocalSupportList() const { return supportCommands; }
    void onInstallerExecuted(const RemoteSupportInfo& installer) { supportCommands.push_back(installer); }
    void clearLocalSupportList() { supportCommands.clear(); }

    // The identification of the remote definition being installed; null when none. Its manifest
    // timestamp is the one file links are requested for.
    const ProductIdentification::Ptr& getRemoteIdentification() const { return m_remoteIdentification; }
    void setRemoteIdentification(const ProductIdentification::Ptr& identification)
    {
        m_remoteIdentification = identification;
    }

    // Takes the language, revisions, timestamp and offered game identifiers of an installed definition.
    void applyRemoteDefinition(const RemoteProductDefinition& definition);

    // Copies `contents` (null is ignored); a language they name becomes the product's language and
    // the game identifiers they found, when any, become its revisions.
    void setMiniManifestContents(const MiniManifestContents::Ptr& contents);
    const MiniManifestContents& getMiniManifestContents() const { return m_miniManifestContents; }

    // A self-contained copy for the user interface.
    ProductPresentationData::Ptr constructProductPresentationData() const;

    // Fraction of the downloading files' parts that are done (hashing and verified files count
    // whole, downloading files by their marked parts, others not at all) and the size of the files
    // that have a definition. Both 0 when nothing is downloading.
    void getSyncProgress(float& progress, uint64_t& totalBytes) const;

private:
    std::string m_localPath;
    std::string m_downloadsPath;
    std::string m_supportPath;
    ProductFiles m_files;
    SymLinkFiles m_links;
    DirList m_dirs;
    RedistList m_redists;
    ProductIdentification::Ptr m_remoteIdentification;
    uint32_t m_loadedData = 0;
    MiniManifestContents m_miniManifestContents;
    EProductState m_productState = PS_None;
    EProductUpToDateState m_upToDateState = PUS_UpToDate;
};

}  // namespace OrvaneClient
