// The current product database format: a product's records in eight LevelDB stores below the
// folder storage folder + "/" + game identifier, one store per kind of record, each record a
// fixed-size binary structure (StorageRecordCodec). Downloading files go to a small, medium or big
// store by the number of words of their part marks.
// A full rewrite builds the new stores beside the old ones and swaps the folders, and a write of
// file records is one WriteBatch per store, so a process killed while writing leaves the previous
// product or the new one. A path that does not fit its field would name another file once cut:
// such a write is refused whole with one error line instead.
// Holds the stores of one product between openDB and closeDB; used by one product's handle
// (ProductStore) under its lock. Failures return false with one line.
#pragma once

#include <string>

#include "serialization/IStorageDBSerializer.h"
#include "serialization/StorageStoreSet.h"

namespace OrvaneClient {

class InstalledSymLinkInfo;

class StorageDBSerializer_Version2 : public IStorageDBSerializer {
public:
    StorageDBSerializer_Version2();
    ~StorageDBSerializer_Version2() override;

    // The folder of a product's stores.
    static std::string ProductFolder(const std::string& gameId);

    bool openDB(const std::string& gameId) override;
    bool closeDB(const std::string& gameId) override;
    bool deleteDB(const std::string& gameId) override;
    bool createDB(const std::string& gameId) override;
    bool deserializeFromDB(ProductInfo& product) override;
    bool serializeToDB(ProductInfo& product) override;
    using IStorageDBSerializer::updateFileInDB;
    bool updateFileInDB(const Poco::SharedPtr<InstalledSymLinkInfo>& link);

    bool deserializeDownloadingFiles(ProductInfo& product);
    bool deserializeInstalledFiles(ProductInfo& product);

protected:
    bool writeFiles(const InstalledFiles& files, FileCall call) override;
    bool writeFiles(const DownloadingFiles& files, FileCall call) override;

private:
    bool writeInstalled(const std::vector<Poco::SharedPtr<InstalledFileInfo>>& files);
    bool writeDownloading(const std::vector<Poco::SharedPtr<DownloadingFileInfo>>& files);
    bool ensureOpen(const std::string& gameId);

    StorageStoreSet m_stores;
    std::string m_gameId;
};

}  // namespace OrvaneClient
