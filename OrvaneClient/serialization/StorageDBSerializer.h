// The one door to the product databases and the product index. Keeps the registry of database and
// index formats by version, records each database's version in its SQLite file and migrates an
// older database or index to the current format the first time an operation meets it.
// Static. Start() before the first operation and Shutdown() after the last (the client core does
// both). Operations may be called from any thread. A product operation runs on the product's
// handle (ProductStore): the one held in this process (the install task holds one for its whole
// run) or one opened for this call, which holds the product's lock (ProductLock) while it lives;
// one working for another process fails after a short wait, saying which process holds it.
// Index operations run one at a time under one process-wide lock.
// Every operation returns whether it succeeded and logs one line when it did not; no exception
// leaves it; LastFailure() says why. Only a file that is not a database, or is damaged, is
// replaced or emptied; any other failure to read it (busy, I/O, permissions) fails the operation
// and leaves the file as it is. A game identifier that is not a plain folder name (empty, "." or
// "..", holding a "/", or ending like the folders a rewrite works in) is refused, since it names
// the product's files.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class ProductInfo;
class InstalledFileInfo;
class DownloadingFileInfo;
class SQLiteSession;
class IStorageDBSerializer;

class StorageDBSerializer {
public:
    using ProductList = std::list<Poco::SharedPtr<ProductInfo>>;
    using InstalledFiles = std::vector<Poco::SharedPtr<InstalledFileInfo>>;
    using DownloadingFiles = std::vector<Poco::SharedPtr<DownloadingFileInfo>>;

    static const int32_t s_currentVersion;

    // Fills the format registries. Operations before Start() or after Shutdown() fail.
    static void Start();
    // Empties the registries; handles still open keep their own format objects.
    static void Shutdown();
    // Whether Start() ran and Shutdown() did not since.
    static bool IsStarted();
    // A new format object of `version`, null when none is registered (or not started).
    static std::unique_ptr<IStorageDBSerializer> NewFormat(int32_t version);

    // Below the storage folder of the process-wide preferences (the default preferences when the
    // core has set none): game identifier + ".db", and "index.db".
    static std::string getStoragePath();
    static std::string getDBpath(const std::string& gameId);
    static std::string getIndexDBPath();

    // The version in the file's DBInfo, or -1 when it cannot be read.
    static int32_t FetchVersion(SQLiteSession& session);
    // Writes the current version.
    static bool StoreVersion(SQLiteSession& session);
    // Whether the product's database can be used as it is, migrating an older version first
    // (through the product's handle).
    static bool CheckDBIntegrity(SQLiteSession& session, const std::string& gameId);
    // Whether the index can be used as it is, migrating an older version first.
    static bool CheckIndexIntegrity(SQLiteSession& session);

    // Fills `product` from its database. Fails without creating anything when there is none; a
    // database that cannot be used is recreated empty and the read fails.
    static bool DeserializeProduct(const std::string& gameId, ProductInfo& product);
    // Replaces everything stored for the product; all or nothing.
    static bool SerializeProduct(ProductInfo& product);
    // Replace the records of the given files, all of a call or none of them. Fail without
    // creating anything when the product has no database.
    static bool UpdateFileInProduct(const std::string& gameId, const Poco::SharedPtr<InstalledFileInfo>& file);
    static bool UpdateFileInProduct(const std::string& gameId, const Poco::SharedPtr<DownloadingFileInfo>& file);
    static bool UpdateFilesInProduct(const std::string& gameId, const InstalledFiles& files);
    static bool UpdateFilesInProduct(const std::string& gameId, const DownloadingFiles& files);
    // Removes the product's SQLite file and its stores; succeeds when there are none.
    static bool DeleteProductDB(const std::string& gameId);

    // Replaces the whole index with exactly these products.
    static bool SerializeIndex(const ProductList& products);
    // Appends one new product per indexed product; fails without creating a file when there is
    // no index. Products read before a failure stay in the list.
    static bool DeserializeIndex(ProductList& products);
    static bool UpdateProductInIndex(const ProductInfo& product);
    static bool DeleteProductFromIndex(const std::string& gameId);

    // A game identifier usable as a file and folder name.
    static bool IsValidGameId(const std::string& gameId);
    // Whether a path fits the path fields of the file records.
    static bool FitsRecord(const std::string& path);

    // Why the calling thread's last failed operation failed, when it said ("" otherwise); the
    // formats add their own reasons through NoteFailure.
    static std::string LastFailure();
    static void NoteFailure(const std::string& reason);
};

}  // namespace OrvaneClient
