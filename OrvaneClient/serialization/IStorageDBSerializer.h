// One format of the product database. A format object holds the data of one product between
// openDB and closeDB; a product's handle (ProductStore) makes its own format objects and opens
// them while it lives, and runs one operation at a time. The file-record operations are the same
// for every format and are written once here: each format only writes a list of records
// atomically. Every operation returns whether it succeeded and logs its own line when it did not.
#pragma once

#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class ProductInfo;
class InstalledFileInfo;
class DownloadingFileInfo;

class IStorageDBSerializer {
public:
    using InstalledFiles = std::vector<Poco::SharedPtr<InstalledFileInfo>>;
    using DownloadingFiles = std::vector<Poco::SharedPtr<DownloadingFileInfo>>;

    virtual ~IStorageDBSerializer() = default;

    virtual bool openDB(const std::string& gameId) = 0;
    virtual bool closeDB(const std::string& gameId) = 0;
    virtual bool deleteDB(const std::string& gameId) = 0;
    virtual bool createDB(const std::string& gameId) = 0;
    virtual bool deserializeFromDB(ProductInfo& product) = 0;
    virtual bool serializeToDB(ProductInfo& product) = 0;

    // Replace the records of the given files, all of a call or none, each inside its scope timer
    // ("Updating installed file in DB", "Updating downloading files in DB", ...).
    bool serializeSingleFileToDB(const Poco::SharedPtr<InstalledFileInfo>& file);
    bool serializeSingleFileToDB(const Poco::SharedPtr<DownloadingFileInfo>& file);
    bool serializeFilesToDB(const InstalledFiles& files);
    bool serializeFilesToDB(const DownloadingFiles& files);
    // The same without a timer, for one file.
    bool updateFileInDB(const Poco::SharedPtr<InstalledFileInfo>& file);
    bool updateFileInDB(const Poco::SharedPtr<DownloadingFileInfo>& file);

protected:
    // Which operation is writing, for the format's failure line.
    enum class FileCall { SingleInstalled, SingleDownloading, ManyInstalled, ManyDownloading, Update };

    // Replaces the records of `files`, all or none; logs the line of `call` on failure.
    virtual bool writeFiles(const InstalledFiles& files, FileCall call) = 0;
    virtual bool writeFiles(const DownloadingFiles& files, FileCall call) = 0;
};

}  // namespace OrvaneClient
