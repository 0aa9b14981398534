// The first product database format: every record of a product in SQL tables of the product's
// SQLite file (game identifier + ".db" in the storage folder). Still read so that older databases
// migrate to the current format; written by the migration tests and tools.
// Holds its own session on the product's file between openDB and closeDB; used by one product's
// handle (ProductStore) under its lock, only to migrate. Every write is one transaction: a process killed
// in the middle leaves the previous contents. Failures return false with one error line.
#pragma once

#include <memory>
#include <string>

#include "serialization/IStorageDBSerializer.h"

namespace OrvaneClient {

class SQLiteSession;
class InstalledSymLinkInfo;

class StorageDBSerializer_Version1 : public IStorageDBSerializer {
public:
    StorageDBSerializer_Version1();
    ~StorageDBSerializer_Version1() override;

    bool openDB(const std::string& gameId) override;
    bool closeDB(const std::string& gameId) override;
    bool deleteDB(const std::string& gameId) override;
    bool createDB(const std::string& gameId) override;
    bool deserializeFromDB(ProductInfo& product) override;
    bool serializeToDB(ProductInfo& product) override;
    using IStorageDBSerializer::updateFileInDB;
    bool updateFileInDB(const Poco::SharedPtr<InstalledSymLinkInfo>& link);

protected:
    bool writeFiles(const InstalledFiles& files, FileCall call) override;
    bool writeFiles(const DownloadingFiles& files, FileCall call) override;

private:
    // The statements of deleteDB and createDB without their transactions; throw.
    void dropTables();
    void createTables();
    SQLiteSession& session();

    std::unique_ptr<SQLiteSession> m_session;
};

}  // namespace OrvaneClient
