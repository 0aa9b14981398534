/*
 * Converts one product's records between ProductInfo and its LevelDB stores. Outgoing records are
 * checked for path length, encoded and queued in one WriteBatch per store; a full rewrite writes
 * those batches to a separate build folder, while updates of files and links write them to the
 * open stores. Incoming records have their sizes checked before they are decoded and added to the
 * product. m_stores and m_gameId are shared by the methods: openDB sets both and closeDB clears
 * both. File writes need the stores to be open already, whereas deserializeFromDB opens them
 * itself if necessary.
 */
#include "serialization/StorageDBSerializer_Version2.h"

#include <exception>
#include <functional>
#include <map>
#include <set>

#include <leveldb/write_batch.h>

#include "client/ProductInfo.h"
#include "common/Logger.h"
#include "common/ScopeTimer.h"
#include "common/Utilities.h"
#include "serialization/ProductFolderSwap.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageRecordCodec.h"

namespace OrvaneClient {

namespace {

using Codec = StorageRecordCodec;
using Batches = std::map<uint64_t, leveldb::WriteBatch>;

// Takes the size found first and the expected size second. Both are size_t in the callers, so they
// are cast to int to match %d.
const char* const STRUCT_SIZE_LINE = "Invalid struct size (%d, should be %d), when trying to copy slice to the struct.";

// Ties a size class to its store. Writing, stale-copy removal and reading all go through this
// mapping, so they agree on where a record of a given class lives. The final return is reached
// only by a value that none of the cases lists.
uint64_t DownloadingStore(Codec::DownloadingClass cls)
{
    switch (cls) {
    case Codec::DownloadingClass::Small: return StorageStoreSet::DB_DownloadingFilesSmall;
    case Codec::DownloadingClass::Medium: return StorageStoreSet::DB_DownloadingFilesMedium;
    case Codec::DownloadingClass::Big: return StorageStoreSet::DB_DownloadingFilesBig;
    }
    return 0;
}

// The classes walked when reading downloading files and when looking for stale copies. A class
// left out here would be written by AddDownloading but neither read back nor cleaned up.
const Codec::DownloadingClass ALL_CLASSES[] = {Codec::DownloadingClass::Small, Codec::DownloadingClass::Medium,
                                               Codec::DownloadingClass::Big};

// Whether a path fits its 256-byte field; a cut path would name another file (or collide with
// another record's key), so the write is refused instead.
bool PathFits(const std::string& gameId, const char* what, const std::string& path)
{
    if (Codec::Fits(path, Codec::PATH_FIELD_SIZE)) return true;
    // The limit printed is one less than the field size: 255 for a field of 256 bytes.
    Logger::LogError("Cannot store product '%s': the %s '%s' is longer than %d bytes.", gameId.c_str(), what,
                     path.c_str(), static_cast<int>(Codec::PATH_FIELD_SIZE - 1));
    // The bool result cannot carry a reason, so the reason goes to NoteFailure as well as to the
    // log.
    StorageDBSerializer::NoteFailure(std::string("the ") + what + " '" + path + "' is longer than a record holds");
    return false;
}

// One path is enough here: a downloading record has no full path, which
// deserializeDownloadingFiles rebuilds from the product's downloads folder.
bool Fits(const std::string& gameId, const DownloadingFileInfo& file)
{
    return PathFits(gameId, "downloading file path", file.getFileInfo().getPath());
}

// Both paths are stored for an installed file, so both must fit. The second is not tested once the
// first has failed, which keeps a refusal to one error line.
bool Fits(const std::string& gameId, const InstalledFileInfo& file)
{
    return PathFits(gameId, "installed file path", file.getFileInfo().getPath()) &&
           PathFits(gameId, "installed file full path", file.getFullPath());
}

// The hash copied here comes from getHash(), not from getPathHash(), which forms the record's key.
// The part count is stored beside the mark words because the reader needs it for setPartInfo
// before it puts the words back.
Codec::DownloadingRecord ToRecord(const DownloadingFileInfo& file)
{
    const FileInformation& info = file.getFileInfo();
    Codec::DownloadingRecord record;
    record.path = info.getPath();
    record.state = file.getState();
    record.words = file.getParts().getElements();
    record.size = info.getSize();
    record.partsCount = file.getParts().getPartsCount();
    record.fileType = info.getType();
    record.hash = info.getHash();
    return record;
}

Codec::InstalledRecord ToRecord(const InstalledFileInfo& file)
{
    const FileInformation& info = file.getFileInfo();
    // The values are matched to the members by position. The path and the full path are both
    // strings, so swapping them would still compile and store each under the other's meaning.
    return Codec::InstalledRecord{info.getPath(), file.getState(),       info.getHash(),
                                  info.getSize(), info.getType(),        file.getFullPath()};
}

// Queues the record without touching a store. The same class chooses the store and the encoded
// length, and both must agree: the reader rejects a value whose size is not the one for the class
// of its store.
void AddDownloading(Batches& batches, const DownloadingFileInfo& file)
{
    const auto cls = Codec::ClassForPartsCount(file.getParts().getPartsCount());
    // Indexing the map creates a store's batch on first use, so a store without records gets no
    // entry. Two Puts with the same path hash end as one record, the later one.
    batches[DownloadingStore(cls)].Put(Codec::HashKey(file.getFileInfo().getPathHash()),
                                       Codec::Encode(ToRecord(file), cls));
}

void AddInstalled(Batches& batches, const InstalledFileInfo& file)
{
    batches[StorageStoreSet::DB_InstalledFiles].Put(Codec::HashKey(file.getFileInfo().getPathHash()),
                                                    Codec::Encode(ToRecord(file)));
}

// The value is encoded first because the key is computed from the encoded bytes. Writing a link
// whose key is already in the store replaces the earlier record.
void AddLink(Batches& batches, const InstalledSymLinkInfo& link)
{
    const std::string value = Codec::Encode(Codec::LinkRecord{link.getFullPath(), link.getFullTargetPath(), link.getType()});
    batches[StorageStoreSet::DB_InstalledSymLinks].Put(Codec::LeadingFieldKey(value), value);
}

// Writes the stores in ascending order of their identifiers and stops at the first failure. A
// batch is atomic within its own store, but stores already written stay written, so callers that
// touch several stores must choose their order or work in a build folder. An empty map succeeds
// without writing.
bool WriteBatches(StorageStoreSet& stores, Batches& batches, std::string& error)
{
    for (auto& entry : batches) {
        if (!stores.write(entry.first, entry.second, error)) return false;
    }
    return true;
}

}  // namespace

StorageDBSerializer_Version2::StorageDBSerializer_Version2() = default;
StorageDBSerializer_Version2::~StorageDBSerializer_Version2() = default;

std::string StorageDBSerializer_Version2::ProductFolder(const std::string& gameId)
{
    return StorageDBSerializer::getStoragePath() + "/" + gameId;
}

bool StorageDBSerializer_Version2::openDB(const std::string& gameId)
{
    // Remembered before the open is tried, so that ensureOpen can retry with the same identifier
    // after a failure.
    m_gameId = gameId;
    const std::string folder = ProductFolder(gameId);
    std::string error;
    // A rewrite cut short by the end of the process is finished or thrown away before anything
    // reads the stores.
    if (!ProductFolderSwap::Recover(folder, error) || !m_stores.open(folder, error)) {
        Logger::LogError("Could not open DB, error=%s.", error.c_str());
        return false;
    }
    return true;
}

// The argument is ignored: whatever product is held gets closed.
bool StorageDBSerializer_Version2::closeDB(const std::string&)
{
    m_stores.close();
    // A later call must not reopen this product's stores for another one.
    m_gameId.clear();
    return true;
}

// Creating a database that exists keeps its records: the folder is made only when absent, and
// stores already open for this product are left as they are.
bool StorageDBSerializer_Version2::createDB(const std::string& gameId)
{
    const std::string folder = ProductFolder(gameId);
    if (!Utilities::GetDirectoryExists(folder)) Utilities::CreateDirectory(folder);
    if (m_stores.isOpen() && m_gameId == gameId) return true;
    return openDB(gameId);
}

bool StorageDBSerializer_Version2::deleteDB(const std::string& gameId)
{
    // Closed first because open LevelDB stores hold files in the folder, and on some platforms
    // open files cannot be removed. This closes the held stores even if the argument names another
    // product. Unlike closeDB, m_gameId keeps its value.
    m_stores.close();
    std::string error;
    if (!ProductFolderSwap::RemoveAll(ProductFolder(gameId), error)) {
        Logger::LogError("Could not delete storageDB for product '%s'. %s", gameId.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Open stores are accepted without comparing the argument with the product they belong to. When
// they are closed, the remembered identifier wins; the argument counts only if none is remembered,
// as after closeDB.
bool StorageDBSerializer_Version2::ensureOpen(const std::string& gameId)
{
    if (m_stores.isOpen()) return true;
    return openDB(m_gameId.empty() ? gameId : m_gameId);
}

// Works in two phases. First the whole product is checked and encoded into batches in memory, so
// an overlong path returns false while the live stores are still open and unchanged. Then the live
// stores are closed, new ones are built and swapped in, and the result is reopened.
bool StorageDBSerializer_Version2::serializeToDB(ProductInfo& product)
{
    const std::string gameId = m_gameId.empty() ? product.getGameId() : m_gameId;
    ScopeTimer timer("Inserting " + gameId + " into DB");
    try {
        Batches batches;
        for (const auto& support : product.getLocalSupportList()) {
            if (!PathFits(gameId, "support executable", support.executable)) return false;
            const std::string value = Codec::Encode(Codec::SupportRecord{support.gameID, support.executable, support.argument});
            // The first member of this record is a game identifier instead of a path, so its key
            // comes from SupportKey and not from LeadingFieldKey as for redistributables, links
            // and directories.
            batches[StorageStoreSet::DB_Support].Put(Codec::SupportKey(value), value);
        }
        for (const auto& redist : product.getRedists()) {
            if (!PathFits(gameId, "redistributable executable", redist.executable)) return false;
            const std::string value = Codec::Encode(Codec::RedistRecord{redist.executable, redist.argument, redist.executed});
            batches[StorageStoreSet::DB_Redistributables].Put(Codec::LeadingFieldKey(value), value);
        }
        {
            // The inner block bounds the timer. It measures checking and encoding these records,
            // since nothing has been written to disk yet.
            ScopeTimer filesTimer("Inserting downloading files for " + gameId + " into DB");
            for (const auto& entry : product.getFiles().downloading()) {
                // Empty pointers are skipped and do not fail the write; an overlong path in any
                // file refuses the whole product.
                if (!entry.second) continue;
                if (!Fits(gameId, *entry.second)) return false;
                AddDownloading(batches, *entry.second);
            }
        }
        {
            ScopeTimer linksTimer("Inserting installed symbolic links for " + gameId + " into DB");
            for (const auto& entry : product.getLinks().installed()) {
                if (!entry.second) continue;
                if (!PathFits(gameId, "link path", entry.second->getFullPath()) ||
                    !PathFits(gameId, "link target", entry.second->getFullTargetPath())) {
                    return false;
                }
                AddLink(batches, *entry.second);
            }
        }
        {
            ScopeTimer filesTimer("Inserting installed files for " + gameId + "into DB");
            for (const auto& entry : product.getFiles().installed()) {
                if (!entry.second) continue;
                if (!Fits(gameId, *entry.second)) return false;
                AddInstalled(batches, *entry.second);
            }
        }
        for (const auto& dir : product.getDirs()) {
            if (!PathFits(gameId, "directory path", dir.getPath())) return false;
            const std::string value = Codec::Encode(Codec::DirRecord{dir.getPath(), dir.getState(), dir.isSupport()});
            batches[StorageStoreSet::DB_Directories].Put(Codec::LeadingFieldKey(value), value);
        }

        // The new stores are built beside the live ones and swapped in whole: the old stores are
        // never read, so a damaged store does not stop the product from being written again.
        const std::string folder = ProductFolder(gameId);
        // The folder cannot be exchanged dependably while LevelDB holds files in it, so the live
        // stores stay closed from here until openDB below.
        m_stores.close();
        std::string error;
        bool written = ProductFolderSwap::Prepare(folder, error);
        if (written) {
            // The block ends the life of this store set before Commit, so it no longer holds the
            // build folder when that folder is swapped in.
            StorageStoreSet build;
            written = build.openForBuild(ProductFolderSwap::BuildFolder(folder), error) && WriteBatches(build, batches, error);
        }
        // Commit runs only if preparing, opening and writing all succeeded, so a partly filled
        // build does not replace the live folder.
        written = written && ProductFolderSwap::Commit(folder, error);
        if (!written) {
            // Drops the failed build before openDB below runs its recovery on the same folder.
            ProductFolderSwap::Abandon(folder);
            Logger::LogError("Database for product '%s' could not be written, error=%s.", gameId.c_str(), error.c_str());
            StorageDBSerializer::NoteFailure(error);
        }
        // openDB stands first so that the stores are reopened even when the write failed: the call
        // then returns false, but the handle can go on with the previous contents. With the
        // operands swapped, a failed write would leave the stores closed.
        if (!openDB(gameId) || !written) return false;
        product.markSection(ProductInfo::SECTION_DATABASE);
        return true;
    } catch (const std::exception& e) {
        // An exception while encoding leaves the live stores open. One thrown after they were
        // closed can leave them closed; file writes are then refused until something opens them,
        // and a build left behind is handled by the recovery in openDB.
        Logger::LogError("Database for product '%s' could not be written, error=%s.", gameId.c_str(), e.what());
        StorageDBSerializer::NoteFailure(e.what());
    }
    return false;
}

// Installed files share one store, so the list becomes a single batch that is applied whole or not
// at all. The length checks finish before the write. A list that is empty or holds only null
// pointers succeeds without writing.
bool StorageDBSerializer_Version2::writeInstalled(const std::vector<Poco::SharedPtr<InstalledFileInfo>>& files)
{
    Batches batches;
    for (const auto& file : files) {
        if (!file) continue;
        if (!Fits(m_gameId, *file)) return false;
        AddInstalled(batches, *file);
    }
    std::string error;
    if (!WriteBatches(m_stores, batches, error)) {
        Logger::LogWarning("Could not put key while updating file in DB. GameId = %s, error = %s", m_gameId.c_str(),
                           error.c_str());
        StorageDBSerializer::NoteFailure(error);
        return false;
    }
    return true;
}

// Stores the new records, then removes copies left in other classes. For example, a file that
// moves from Small to Big is put into Big; its key is then found in Small, and a Delete for Small
// is queued. Nothing is written until the whole list has passed the length check.
bool StorageDBSerializer_Version2::writeDownloading(const std::vector<Poco::SharedPtr<DownloadingFileInfo>>& files)
{
    Batches puts;
    Batches removals;
    for (const auto& file : files) {
        if (!file) continue;
        if (!Fits(m_gameId, *file)) return false;
        AddDownloading(puts, *file);
        // A file whose part count changed class leaves its record in the old store otherwise.
        const auto target = DownloadingStore(Codec::ClassForPartsCount(file->getParts().getPartsCount()));
        // Must be formed exactly as in AddDownloading, or the stale copy would not be found.
        const std::string key = Codec::HashKey(file->getFileInfo().getPathHash());
        for (const auto cls : ALL_CLASSES) {
            std::string ignored;
            const uint64_t store = DownloadingStore(cls);
            // The target store is excluded because a Delete there would remove the record just
            // put. The lookup matters only for whether the key exists, so a store without it gets
            // no removal batch.
            if (store != target && m_stores.get(store, key, ignored)) removals[store].Delete(key);
        }
    }
    std::string error;
    // Puts come before removals. A stop between them leaves two copies, which the reader detects
    // and turns into a new download; the reverse order could leave the file with no record at all.
    if (!WriteBatches(m_stores, puts, error) || !WriteBatches(m_stores, removals, error)) {
        Logger::LogWarning("Could not put key while updating downloading files in DB. GameId = %s, error = %s",
                           m_gameId.c_str(), error.c_str());
        StorageDBSerializer::NoteFailure(error);
        return false;
    }
    return true;
}

bool StorageDBSerializer_Version2::updateFileInDB(const Poco::SharedPtr<InstalledSymLinkInfo>& link)
{
    // A null link is a failure here, unlike null entries in the file lists, which are skipped.
    if (!link || !PathFits(m_gameId, "link path", link->getFullPath()) ||
        !PathFits(m_gameId, "link target", link->getFullTargetPath())) {
        return false;
    }
    Batches batches;
    AddLink(batches, *link);
    std::string error;
    return WriteBatches(m_stores, batches, error);
}

namespace {

// The warning of a file write meeting closed stores, by call (a single update has none).
const char* ClosedLine(bool installed, bool single)
{
    if (installed) {
        return single ? "DB is closed, but it should not be. (serializeSingleFileToDB(InstalledFileInfo::Ptr))."
                      : "DB is closed, but it should not be. serializeFilesToDB(vector<InstalledFileInfo::Ptr>).";
    }
    return single ? "DB is closed, but it should not be. serializeSingleFileToDB(DownloadingFileInfo::Ptr))."
                  : "DB is closed, but it should not be. serializeFilesToDB(vector<DownloadingFileInfo::Ptr>).";
}

}  // namespace

// Closed stores are refused, not reopened as in deserializeFromDB. An Update call adds no warning
// to the log, but the reason is still passed to NoteFailure.
bool StorageDBSerializer_Version2::writeFiles(const InstalledFiles& files, FileCall call)
{
    if (!m_stores.isOpen()) {
        if (call != FileCall::Update) Logger::LogWarning("%s", ClosedLine(true, call == FileCall::SingleInstalled));
        StorageDBSerializer::NoteFailure("the product's stores are not open");
        return false;
    }
    return writeInstalled(files);
}

bool StorageDBSerializer_Version2::writeFiles(const DownloadingFiles& files, FileCall call)
{
    if (!m_stores.isOpen()) {
        // Only SingleDownloading selects the single-file wording; other calls that are not Update
        // get the wording for a list.
        if (call != FileCall::Update) Logger::LogWarning("%s", ClosedLine(false, call == FileCall::SingleDownloading));
        StorageDBSerializer::NoteFailure("the product's stores are not open");
        return false;
    }
    return writeDownloading(files);
}

// Adds records to the product as they are read, one kind after another, and stops at the first
// kind that fails. After false the product may therefore hold part of its records, and
// SECTION_DATABASE is not marked by this call.
bool StorageDBSerializer_Version2::deserializeFromDB(ProductInfo& product)
{
    ScopeTimer timer("Fetching product from DB");
    const std::string gameId = m_gameId.empty() ? product.getGameId() : m_gameId;
    if (!ensureOpen(gameId)) {
        Logger::LogError("Database for product '%s' could not be opened. Aborting deserialization.", gameId.c_str());
        return false;
    }
    std::string error;
    // Kept apart from the result of forEach so that a record of the wrong size can be told from a
    // store that cannot be read. Later kinds are read only while both are good.
    bool sizesValid = true;
    // Visits every value of a store whose records must be `size` bytes.
    auto readFixed = [&](uint64_t store, size_t size, const std::function<void(const std::string&)>& take) {
        return m_stores.forEach(
            store,
            [&](const std::string&, const std::string& value) {
                // Checked before decoding, because Decode is given a fixed layout. A value even
                // one byte short is logged, clears sizesValid and ends the visit.
                if (value.size() != size) {
                    Logger::LogError(STRUCT_SIZE_LINE, static_cast<int>(value.size()), static_cast<int>(size));
                    sizesValid = false;
                    return false;
                }
                take(value);
                return true;
            },
            error);
    };
    bool read = readFixed(StorageStoreSet::DB_Redistributables, Codec::REDIST_RECORD_SIZE, [&](const std::string& value) {
        Codec::RedistRecord record;
        Codec::Decode(value, record);
        product.addRedistInfo(RedistInfo(record.executable, record.argument, record.executed));
    });
    read = read && sizesValid &&
           readFixed(StorageStoreSet::DB_Support, Codec::SUPPORT_RECORD_SIZE, [&](const std::string& value) {
               Codec::SupportRecord record;
               Codec::Decode(value, record);
               product.onInstallerExecuted(RemoteSupportInfo(record.gameId, record.executable, record.argument));
           });
    if (read && sizesValid) {
        // A file record that cannot be read means the product's progress is not known: the read
        // fails so that the caller starts afresh and verifies the files again.
        if (!deserializeDownloadingFiles(product) || !deserializeInstalledFiles(product)) return false;
    }
    // The files updater needs the links it created to replace or remove them later.
    read = read && sizesValid &&
           readFixed(StorageStoreSet::DB_InstalledSymLinks, Codec::LINK_RECORD_SIZE, [&](const std::string& value) {
               Codec::LinkRecord record;
               Codec::Decode(value, record);
               product.getLinks().addInstalledSymLinkInfo(
                   new InstalledSymLinkInfo(record.path, record.target, record.type));
           });
    read = read && sizesValid &&
           readFixed(StorageStoreSet::DB_Directories, Codec::DIR_RECORD_SIZE, [&](const std::string& value) {
               Codec::DirRecord record;
               Codec::Decode(value, record);
               product.setDirInfo(record.path, DirInfo(new RemoteDirDefinition(record.support, record.path), record.state));
           });
    // Tested before the read result: a wrong size is found by the visitor, so error need not hold
    // any text for it.
    if (!sizesValid) {
        Logger::LogError("Cannot deserialize ProductInfo for id '%s'. Stored data size is invalid.", gameId.c_str());
        return false;
    }
    if (!read) {
        Logger::LogError("Cannot deserialize ProductInfo for id '%s'. Stored data cannot be read: %s", gameId.c_str(),
                         error.c_str());
        return false;
    }
    product.markSection(ProductInfo::SECTION_DATABASE);
    return true;
}

// Reads in two passes. The first gathers the records of the three stores by key, the second adds
// files to the product. A file cannot be added during the first pass, because a second copy may
// still turn up in a later store.
bool StorageDBSerializer_Version2::deserializeDownloadingFiles(ProductInfo& product)
{
    // Holds the copy decoded last and the number of stores that had the key. Keys are unique
    // within a LevelDB store, so the count rises at most once per store.
    struct Found {
        Codec::DownloadingRecord record;
        int stores = 0;
    };
    std::map<std::string, Found> found;
    std::string error;
    bool valid = true;
    for (const auto cls : ALL_CLASSES) {
        // The expected length depends on the class, so a record placed in the wrong store is
        // rejected if the sizes differ.
        const size_t size = Codec::DownloadingRecordSize(cls);
        const bool read = m_stores.forEach(
            DownloadingStore(cls),
            [&](const std::string& key, const std::string& value) {
                if (key.size() != Codec::HASH_KEY_SIZE) {
                    Logger::LogError(STRUCT_SIZE_LINE, static_cast<int>(key.size()), static_cast<int>(Codec::HASH_KEY_SIZE));
                    Logger::LogError("Invalid key size, when deserializing DownloadingFiles array. Aborting deserialization");
                    valid = false;
                    return false;
                }
                if (value.size() != size) {
                    Logger::LogError(STRUCT_SIZE_LINE, static_cast<int>(value.size()), static_cast<int>(size));
                    Logger::LogError("Invalid struct size, when deserializing DownloadingFiles array. Aborting deserialization");
                    valid = false;
                    return false;
                }
                // A key seen for the first time starts with a count of 0 and becomes 1. If it is
                // in both Small and Big it reaches 2, and the second pass leaves the file out.
                Found& entry = found[key];
                Codec::Decode(value, cls, entry.record);
                ++entry.stores;
                return true;
            },
            error);
        if (!read) {
            Logger::LogError("Cannot read the downloading files of product '%s': %s", m_gameId.c_str(), error.c_str());
            return false;
        }
    }
    for (const auto& entry : found) {
        const Codec::DownloadingRecord& record = entry.second.record;
        // Only a write cut short while a file moved between stores leaves it in two: neither copy
        // can be trusted, so the file is fetched again.
        if (entry.second.stores > 1) {
            Logger::LogWarning("Downloading file %s is recorded twice; it will be downloaded again.", record.path.c_str());
            continue;
        }
        // The full path is rebuilt from the product's present downloads folder, so the records do
        // not depend on where that folder was when they were written.
        Poco::SharedPtr<DownloadingFileInfo> file(
            new DownloadingFileInfo(static_cast<FileType>(record.fileType), record.path,
                                    static_cast<DownloadingFileState>(record.state),
                                    Utilities::AppendPath(product.getDownloadsPath(), record.path)));
        file->setHash(record.hash);
        file->setSize(record.size);
        // An empty file has no parts to restore. Otherwise the part count is set before the marks,
        // which are then put back by index: three stored words go to elements 0, 1 and 2.
        if (record.size != 0) {
            file->getParts().setPartInfo(record.partsCount);
            for (uint32_t i = 0; i < record.words.size(); ++i) file->getParts().setPartElement(i, record.words[i]);
        }
        product.getFiles().addDownloadingFileInfo(file);
    }
    // A bad key or value size ends a visit through the callback, so it is reported through this
    // flag even if forEach itself returned success.
    return valid;
}

// Installed files have a single store, so no duplicates can arise between stores and files are
// added during the visit. If a later record is bad, the files before it are already in the product
// when this returns false.
bool StorageDBSerializer_Version2::deserializeInstalledFiles(ProductInfo& product)
{
    std::string error;
    bool valid = true;
    const bool read = m_stores.forEach(
        StorageStoreSet::DB_InstalledFiles,
        [&](const std::string& key, const std::string& value) {
            if (key.size() != Codec::HASH_KEY_SIZE) {
                Logger::LogError(STRUCT_SIZE_LINE, static_cast<int>(key.size()), static_cast<int>(Codec::HASH_KEY_SIZE));
                Logger::LogError("Invalid key size (%d) when deserializing InstalledFiles. Aboerting deserialization.",
                                 static_cast<int>(key.size()));
                valid = false;
                return false;
            }
            if (value.size() != Codec::INSTALLED_RECORD_SIZE) {
                Logger::LogError(STRUCT_SIZE_LINE, static_cast<int>(value.size()),
                                 static_cast<int>(Codec::INSTALLED_RECORD_SIZE));
                Logger::LogError("Invalid size (%d) of struct, when deserializing InstalledFiles. Aborting deserialization.",
                                 static_cast<int>(value.size()));
                valid = false;
                return false;
            }
            Codec::InstalledRecord record;
            Codec::Decode(value, record);
            // The full path comes from the record itself, unlike that of a downloading file, which
            // is rebuilt from a folder.
            Poco::SharedPtr<InstalledFileInfo> file(new InstalledFileInfo(static_cast<FileType>(record.fileType),
                                                                          record.path,
                                                                          static_cast<InstalledFileState>(record.state),
                                                                          record.fullPath));
            file->setHash(record.hash);
            file->setSize(record.size);
            product.getFiles().addInstalledFileInfo(file);
            return true;
        },
        error);
    if (!read) {
        Logger::LogError("Cannot read the installed files of product '%s': %s", m_gameId.c_str(), error.c_str());
        return false;
    }
    return valid;
}

}  // namespace OrvaneClient
