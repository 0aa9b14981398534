#include "serialization/StorageStoreSet.h"

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "common/Utilities.h"

namespace OrvaneClient {

const uint64_t StorageStoreSet::DB_Directories = Utilities::Hash64bit("Directories");
const uint64_t StorageStoreSet::DB_DownloadingFilesSmall = Utilities::Hash64bit("DownloadingFilesSmall");
const uint64_t StorageStoreSet::DB_DownloadingFilesMedium = Utilities::Hash64bit("DownloadingFilesMedium");
const uint64_t StorageStoreSet::DB_DownloadingFilesBig = Utilities::Hash64bit("DownloadingFilesBig");
const uint64_t StorageStoreSet::DB_InstalledFiles = Utilities::Hash64bit("InstalledFiles");
const uint64_t StorageStoreSet::DB_InstalledSymLinks = Utilities::Hash64bit("InstalledSymLinks");
const uint64_t StorageStoreSet::DB_Redistributables = Utilities::Hash64bit("Redistributables");
const uint64_t StorageStoreSet::DB_Support = Utilities::Hash64bit("Support");

namespace {
// Eight stores of LevelDB's default 1000 open files each could exhaust a 1024 descriptor limit.
constexpr int MAX_OPEN_FILES_PER_STORE = 64;

// A store file whose Sync() hands the bytes to the operating system without waiting for the disk.
class UnsyncedFile : public leveldb::WritableFile {
public:
    explicit UnsyncedFile(leveldb::WritableFile* file) : m_file(file) {}
    leveldb::Status Append(const leveldb::Slice& data) override { return m_file->Append(data); }
    leveldb::Status Close() override { return m_file->Close(); }
    leveldb::Status Flush() override { return m_file->Flush(); }
    leveldb::Status Sync() override { return m_file->Flush(); }

private:
    std::unique_ptr<leveldb::WritableFile> m_file;
};

// The files of stores built for a whole-product swap. Creating eight stores made LevelDB sync
// each new manifest, current-file and folder, about 50 waits for the disk and 150 ms per product
// rewrite, which an install does several times; the swap flushes the finished folder in one pass.
class BuildEnv : public leveldb::EnvWrapper {
public:
    BuildEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

    leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override
    {
        return Wrap(target()->NewWritableFile(name, result), result);
    }
    leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** result) override
    {
        return Wrap(target()->NewAppendableFile(name, result), result);
    }

private:
    static leveldb::Status Wrap(const leveldb::Status& status, leveldb::WritableFile** result)
    {
        if (status.ok()) *result = new UnsyncedFile(*result);
        return status;
    }
};

// Never destroyed: stores may be open while static objects are torn down at exit.
leveldb::Env* BuildEnvironment()
{
    static leveldb::Env* env = new BuildEnv;
    return env;
}
}  // namespace

const std::vector<uint64_t>& StorageStoreSet::RegisteredIDs()
{
    static const std::vector<uint64_t> ids = {DB_Directories,    DB_DownloadingFilesSmall, DB_DownloadingFilesMedium,
                                              DB_DownloadingFilesBig, DB_InstalledFiles,   DB_InstalledSymLinks,
                                              DB_Redistributables,    DB_Support};
    return ids;
}

std::string StorageStoreSet::StorePath(const std::string& folder, uint64_t id)
{
    return folder + "/" + std::to_string(id);
}

StorageStoreSet::StorageStoreSet() = default;

StorageStoreSet::~StorageStoreSet() { close(); }

bool StorageStoreSet::open(const std::string& folder, std::string& error) { return openStores(folder, false, error); }

bool StorageStoreSet::openForBuild(const std::string& folder, std::string& error)
{
    return openStores(folder, true, error);
}

bool StorageStoreSet::openStores(const std::string& folder, bool build, std::string& error)
{
    if (folder != m_folder) close();
    m_folder = folder;
    leveldb::Options options;
    if (build) options.env = BuildEnvironment();
    options.create_if_missing = true;
    options.max_open_files = MAX_OPEN_FILES_PER_STORE;
    // Every product operation opens the stores afresh; without this each open rewrites the
    // store's log into a new table and manifest with several synced writes, which made opening
    // a product cost more than most of what is done with it.
    options.reuse_logs = true;
    for (const uint64_t id : RegisteredIDs()) {
        if (m_stores.count(id)) continue;
        leveldb::DB* db = nullptr;
        const leveldb::Status status = leveldb::DB::Open(options, StorePath(folder, id), &db);
        if (!status.ok()) {
            error = status.ToString();
            m_open = false;
            return false;
        }
        m_stores[id].reset(db);
    }
    m_open = true;
    return true;
}

void StorageStoreSet::close()
{
    m_stores.clear();
    m_open = false;
}

leveldb::DB* StorageStoreSet::store(uint64_t id) const
{
    const auto found = m_stores.find(id);
    return found == m_stores.end() ? nullptr : found->second.get();
}

bool StorageStoreSet::write(uint64_t id, leveldb::WriteBatch& batch, std::string& error)
{
    leveldb::DB* db = store(id);
    if (!db) {
        error = "store " + std::to_string(id) + " is not open";
        return false;
    }
    // Not synchronous: a write that returned is in the operating system's hands, which survives
    // the end of this process; only a crash of the whole machine can lose the latest writes.
    const leveldb::Status status = db->Write(leveldb::WriteOptions(), &batch);
    if (!status.ok()) {
        error = status.ToString();
        return false;
    }
    return true;
}

bool StorageStoreSet::forEach(uint64_t id, const std::function<bool(const std::string&, const std::string&)>& visit,
                              std::string& error) const
{
    leveldb::DB* db = store(id);
    if (!db) {
        error = "store " + std::to_string(id) + " is not open";
        return false;
    }
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        if (!visit(it->key().ToString(), it->value().ToString())) return true;
    }
    if (!it->status().ok()) {
        error = it->status().ToString();
        return false;
    }
    return true;
}

bool StorageStoreSet::get(uint64_t id, const std::string& key, std::string& value) const
{
    leveldb::DB* db = store(id);
    return db && db->Get(leveldb::ReadOptions(), key, &value).ok();
}

}  // namespace OrvaneClient
