// One format of the product database. A format object holds the data of one product between
// openDB and closeDB; the storage facade opens every registered format around each of its
// operations and closes them when it ends, and never runs two operations at once. Every
// operation returns whether it succeeded and logs its own line when it did not.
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
    virtual ~IStorageDBSerializer() = default;

    virtual bool openDB(const std::string& gameId) = 0;
    virtual bool closeDB(const std::string& gameId) = 0;
    virtual bool deleteDB(const std::string& gameId) = 0;
    virtual bool createDB(const std::string& gameId) = 0;
    virtual bool deserializeFromDB(ProductInfo& product) = 0;
    virtual bool serializeToDB(ProductInfo& product) = 0;
    virtual bool serializeSingleFileToDB(const Poco::SharedPtr<InstalledFileInfo>& file) = 0;
    virtual bool serializeSingleFileToDB(const Poco::SharedPtr<DownloadingFileInfo>& file) = 0;
    virtual bool serializeFilesToDB(const std::vector<Poco::SharedPtr<InstalledFileInfo>>& files) = 0;
    virtual bool serializeFilesToDB(const std::vector<Poco::SharedPtr<DownloadingFileInfo>>& files) = 0;
    virtual bool updateFileInDB(const Poco::SharedPtr<InstalledFileInfo>& file) = 0;
    virtual bool updateFileInDB(const Poco::SharedPtr<DownloadingFileInfo>& file) = 0;
};

}  // namespace OrvaneClient
