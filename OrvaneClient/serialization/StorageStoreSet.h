// The eight LevelDB stores of one product's version 2 database, each in its own folder named by
// the decimal identifier of the store (the 64-bit name hash of its name) below the product's
// folder. Opens them in the fixed order, hands out the open handles, writes one WriteBatch to one
// store at a time and closes them all. Nothing here logs: failures come back as false with
// LevelDB's status text. Belongs to the one format object using it, used by one thread at a time
// (under its product handle's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace leveldb {
class DB;
class WriteBatch;
}  // namespace leveldb

namespace OrvaneClient {

class StorageStoreSet {
public:
    static const uint64_t DB_Directories;
    static const uint64_t DB_DownloadingFilesSmall;
    static const uint64_t DB_DownloadingFilesMedium;
    static const uint64_t DB_DownloadingFilesBig;
    static const uint64_t DB_InstalledFiles;
    static const uint64_t DB_InstalledSymLinks;
    static const uint64_t DB_Redistributables;
    static const uint64_t DB_Support;
    // Every store, in the order they are opened.
    static const std::vector<uint64_t>& RegisteredIDs();
    // `folder` + "/" + the decimal identifier.
    static std::string StorePath(const std::string& folder, uint64_t id);

    StorageStoreSet();
    ~StorageStoreSet();
    StorageStoreSet(const StorageStoreSet&) = delete;
    StorageStoreSet& operator=(const StorageStoreSet&) = delete;

    // Opens (creating when missing) every store of `folder` not open yet. True only when all are
    // open; stores opened before a failure stay open until close(). All stores must belong to one
    // folder: opening another folder closes the first.
    bool open(const std::string& folder, std::string& error);
    // The same for a folder being built to be swapped in whole (ProductFolderSwap): the stores'
    // files reach the operating system as they are written but are not synced one by one; the
    // swap flushes the whole folder to the disk in one pass before it publishes it.
    bool openForBuild(const std::string& folder, std::string& error);
    void close();
    bool isOpen() const { return m_open; }
    const std::string& folder() const { return m_folder; }

    // Null when that store is not open.
    leveldb::DB* store(uint64_t id) const;

    // Applies the batch to the store atomically.
    bool write(uint64_t id, leveldb::WriteBatch& batch, std::string& error);
    // Calls `visit` with every key and value in key order until it returns false. False with
    // LevelDB's text when the store cannot be read to the end (a damaged or missing table file).
    bool forEach(uint64_t id, const std::function<bool(const std::string&, const std::string&)>& visit,
                 std::string& error) const;
    // The value under `key`: true and the value when present, false when absent or unreadable.
    bool get(uint64_t id, const std::string& key, std::string& value) const;

private:
    bool openStores(const std::string& folder, bool build, std::string& error);
    std::string m_folder;
    std::map<uint64_t, std::unique_ptr<leveldb::DB>> m_stores;
    bool m_open = false;
};

}  // namespace OrvaneClient
