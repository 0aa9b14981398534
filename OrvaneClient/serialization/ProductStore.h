// One product's records, held open for as long as someone works on the product: the product's
// lock (ProductLock), its SQLite file (which keeps the version of its records) and the stores of
// the current format. The install task opens one for its whole run and hands it to the
// synchronizer, the downloader and the updater, so that a batch of file records is one write to
// stores already open instead of opening and closing every store around it. The static
// StorageDBSerializer operations open one for a single call when nobody in the process holds one,
// and use the one held when somebody does.
//
// Opening takes the lock only; the files are opened by the first operation that needs them, so
// that a product without records gets none until it is written. An older format is migrated the
// first time the files are opened. A process has at most one handle per product: Open() hands out
// the live one. Operations may come from any thread and run one at a time. Failures come back as
// a Status naming the product and the reason (also kept for StorageDBSerializer::LastFailure()),
// after the operation's own log line; no exception leaves. The records stay open until the last
// holder drops the handle, which also releases the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/Status.h"
#include "serialization/IFileRecordSink.h"

namespace OrvaneClient {

class IStorageDBSerializer;
class ProductInfo;
class ProductLock;
class SQLiteSession;

class ProductStore : public IFileRecordSink {
public:
    using Ptr = std::shared_ptr<ProductStore>;

    // How long Open() waits by default for another process to release the product.
    static const std::chrono::milliseconds kDefaultWait;

    // The handle of `gameId`: the one this process holds already, or a new one once the product's
    // lock is taken, waiting up to `wait` for another process. Null with the reason in `status`
    // when the storage is not started, the identifier is not a folder name or the lock cannot be
    // had; `busy` (when given) then tells whether another process holds it.
    static Ptr Open(const std::string& gameId, Status& status, std::chrono::milliseconds wait = kDefaultWait,
                    bool* busy = nullptr);
    // How many whole-product writes this process made for `gameId` (through any handle).
    static uint64_t ProductWrites(const std::string& gameId);

    ~ProductStore() override;
    ProductStore(const ProductStore&) = delete;
    ProductStore& operator=(const ProductStore&) = delete;

    const std::string& gameId() const { return m_gameId; }

    // Fills `product` from the records. Fails without creating anything when the product has
    // none; records that cannot be used are emptied and the read fails.
    Status read(ProductInfo& product);
    // Replaces everything stored for the product, all or nothing; creates the records when the
    // product has none.
    Status write(ProductInfo& product);
    // Replace the records of the given files, all of a call or none. Fail without creating
    // anything when the product has no records.
    Status storeFiles(const InstalledFiles& files) override;
    Status storeFiles(const DownloadingFiles& files) override;
    // Removes the product's records: its SQLite file and its stores, with any rewrite left beside
    // them. Succeeds when there were none. Later operations start from no records.
    Status remove();

    // Migrates the records `session` (open on this product's SQLite file) describes to the current
    // format when they are older; whether they can be used as they are now.
    bool checkIntegrity(SQLiteSession& session);

private:
    ProductStore(std::string gameId, std::unique_ptr<ProductLock> lock);

    // The exception border of every operation: runs `steps` under the handle's lock and turns a
    // failure into a Status with `action` and the reason.
    template <typename Steps>
    Status run(const char* operation, const char* action, Steps steps);
    // Opens the SQLite file and the current format; false when there are no records and
    // `create` is not set. Throws what the SQLite layer throws.
    bool ensureOpen(bool create);
    // checkIntegrity with the handle's lock held and the current format made.
    bool checkIntegrityOpen(SQLiteSession& session);
    void close();
    bool databaseExists() const;
    // Empties the current format's records.
    void resetCurrentFormat();
    // Writes the current version, replacing an SQLite file that is not a database.
    bool storeVersionReplacingDamagedFile();
    template <typename Files>
    bool storeFileRecords(const Files& files);

    const std::string m_gameId;
    const std::string m_dbPath;
    std::unique_ptr<ProductLock> m_lock;
    std::mutex m_mutex;  // one operation at a time; guards everything below
    std::unique_ptr<SQLiteSession> m_session;
    std::unique_ptr<IStorageDBSerializer> m_current;
    bool m_open = false;
    bool m_usable = false;  // the SQLite file holds the current version
};

}  // namespace OrvaneClient
