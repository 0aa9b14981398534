#include "serialization/ProductStore.h"

#include <exception>
#include <map>
#include <set>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "serialization/IStorageDBSerializer.h"
#include "serialization/ProductFolderSwap.h"
#include "serialization/ProductLock.h"
#include "serialization/SQLiteSession.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageDBSerializer_Version2.h"

namespace OrvaneClient {

const std::chrono::milliseconds ProductStore::kDefaultWait(5000);

namespace {

// The live handles of this process, so that everyone working on a product shares its open
// stores (LevelDB lets one owner open a store) and a handle is never opened twice.
std::mutex g_handlesLock;
std::map<std::string, std::weak_ptr<ProductStore>> g_handles;
std::map<std::string, uint64_t> g_productWrites;

// What a migration checks before it gives up the old format: every record came back with the
// same state and, for downloading files, the same part marks.
bool SameStoredContents(const ProductInfo& written, const ProductInfo& read)
{
    // The current format keys redistributables and installers by executable: entries sharing one
    // are kept once, so distinct executables are compared.
    auto executables = [](const auto& list) {
        std::set<std::string> names;
        for (const auto& entry : list) names.insert(entry.executable);
        return names;
    };
    if (executables(written.getRedists()) != executables(read.getRedists()) ||
        executables(written.getLocalSupportList()) != executables(read.getLocalSupportList()) ||
        written.getDirs().size() != read.getDirs().size() ||
        written.getFiles().downloading().size() != read.getFiles().downloading().size() ||
        written.getFiles().installed().size() != read.getFiles().installed().size()) {
        return false;
    }
    for (const auto& entry : written.getFiles().downloading()) {
        const auto other = read.getFiles().findDownloadingFileInfo(entry.first);
        if (!entry.second || !other || other->getState() != entry.second->getState() ||
            other->getParts().getMarkedPartsCount() != entry.second->getParts().getMarkedPartsCount()) {
            return false;
        }
    }
    for (const auto& entry : written.getFiles().installed()) {
        const auto other = read.getFiles().findInstalledFileInfo(entry.first);
        if (!entry.second || !other || other->getState() != entry.second->getState() ||
            other->getFileInfo().getHash() != entry.second->getFileInfo().getHash()) {
            return false;
        }
    }
    return true;
}

// The reason of a failure that noted none.
const char* const kSeeTheLog = "the product database could not be used (the log says why)";

}  // namespace

ProductStore::Ptr ProductStore::Open(const std::string& gameId, Status& status, std::chrono::milliseconds wait,
                                      bool* busy)
{
    if (busy) *busy = false;
    if (!StorageDBSerializer::IsStarted()) {
        status = Status::Error("cannot open the records of product", gameId, "the product storage is not started");
        return Ptr();
    }
    if (!StorageDBSerializer::IsValidGameId(gameId)) {
        status = Status::Error("cannot open the records of product", gameId, "not a valid game identifier");
        return Ptr();
    }
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        if (Ptr live = g_handles[gameId].lock()) return live;
    }
    // Outside the map's lock: waiting for another process must not hold up other products.
    ProductLock::Attempt attempt = ProductLock::acquire(gameId, wait);
    if (attempt.outcome != ProductLock::Outcome::Acquired) {
        if (busy) *busy = attempt.outcome == ProductLock::Outcome::Busy;
        status = Status::Error("cannot open the records of product", gameId, attempt.problem);
        return Ptr();
    }
    std::lock_guard<std::mutex> guard(g_handlesLock);
    // Another thread of this process may have opened it meanwhile (the lock is shared within
    // the process): theirs is the one.
    std::weak_ptr<ProductStore>& slot = g_handles[gameId];
    if (Ptr live = slot.lock()) return live;
    Ptr store(new ProductStore(gameId, std::move(attempt.lock)));
    slot = store;
    status = Status::OK();
    return store;
}

uint64_t ProductStore::ProductWrites(const std::string& gameId)
{
    std::lock_guard<std::mutex> guard(g_handlesLock);
    const auto found = g_productWrites.find(gameId);
    return found == g_productWrites.end() ? 0 : found->second;
}

ProductStore::ProductStore(std::string gameId, std::unique_ptr<ProductLock> lock)
    : m_gameId(std::move(gameId)), m_dbPath(StorageDBSerializer::getDBpath(m_gameId)), m_lock(std::move(lock))
{
}

ProductStore::~ProductStore()
{
    // Closed under the map's lock: a handle opened for the product meanwhile waits for it, since
    // LevelDB lets one owner open a store.
    std::lock_guard<std::mutex> guard(g_handlesLock);
    close();
    const auto found = g_handles.find(m_gameId);
    // The slot may already hold a newer handle opened after this one expired.
    if (found != g_handles.end() && found->second.expired()) g_handles.erase(found);
}

bool ProductStore::databaseExists() const { return Utilities::GetFileExists(m_dbPath); }

void ProductStore::close()
{
    if (m_current && !m_current->closeDB(m_gameId)) {
        Logger::LogError("Could not close database for product '%s'.", m_gameId.c_str());
    }
    m_current.reset();
    m_session.reset();
    m_open = false;
    m_usable = false;
}

bool ProductStore::ensureOpen(bool create)
{
    if (m_open) return true;
    if (!create && !databaseExists()) return false;
    if (create) Utilities::CreateDirectoryForFile(m_dbPath);
    m_session.reset(new SQLiteSession(m_dbPath));
    m_current = StorageDBSerializer::NewFormat(StorageDBSerializer::s_currentVersion);
    if (!m_current) throw std::logic_error("the current product database format is not registered");
    // A store that cannot be opened has said why; the operations that need it fail on their own.
    m_current->openDB(m_gameId);
    m_usable = checkIntegrityOpen(*m_session);
    m_open = true;
    return true;
}

bool ProductStore::checkIntegrity(SQLiteSession& session)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    try {
        if (!m_current) {
            m_current = StorageDBSerializer::NewFormat(StorageDBSerializer::s_currentVersion);
            if (!m_current) return false;
            m_current->openDB(m_gameId);
        }
        return checkIntegrityOpen(session);
    } catch (const std::exception& e) {
        Logger::LogError("CheckDBIntegrity failed. Exception: %s", e.what());
        StorageDBSerializer::NoteFailure(e.what());
    }
    return false;
}

bool ProductStore::checkIntegrityOpen(SQLiteSession& session)
{
    const int32_t version = StorageDBSerializer::FetchVersion(session);
    if (version == StorageDBSerializer::s_currentVersion) return true;
    if (version == -1) return false;
    std::unique_ptr<IStorageDBSerializer> stored = StorageDBSerializer::NewFormat(version);
    if (!stored) return false;

    // The old format's data stays where it is until the new data has been written and read
    // back; a migration cut short keeps the old version and is done again next time.
    ProductInfo product(m_gameId);
    const bool read = stored->openDB(m_gameId) && stored->deserializeFromDB(product);
    stored->closeDB(m_gameId);
    if (!read || !m_current->serializeToDB(product)) return false;
    ProductInfo readBack(m_gameId);
    if (!m_current->deserializeFromDB(readBack) || !SameStoredContents(product, readBack)) {
        Logger::LogError("Migration of product '%s' from version %d did not read back what it wrote.", m_gameId.c_str(),
                         version);
        return false;
    }
    return StorageDBSerializer::StoreVersion(session);
}

void ProductStore::resetCurrentFormat()
{
    // The version is written by the caller once the product's data is in place, so a process
    // killed before that leaves no usable version behind.
    m_current->deleteDB(m_gameId);
    m_current->createDB(m_gameId);
}

bool ProductStore::storeVersionReplacingDamagedFile()
{
    if (StorageDBSerializer::StoreVersion(*m_session)) return true;
    Logger::LogWarning("Replacing the unreadable database file of product '%s'.", m_gameId.c_str());
    m_current->closeDB(m_gameId);
    m_session.reset();
    Poco::File(m_dbPath).remove();
    m_session.reset(new SQLiteSession(m_dbPath));
    m_current->openDB(m_gameId);
    return StorageDBSerializer::StoreVersion(*m_session);
}

template <typename Steps>
Status ProductStore::run(const char* operation, const char* action, Steps steps)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    StorageDBSerializer::NoteFailure("");
    std::string reason;
    try {
        if (steps()) return Status::OK();
        reason = StorageDBSerializer::LastFailure();
    } catch (const SQLiteSession::ConnectionFailed& e) {
        reason = e.what();
        Logger::LogError("%s: connection to database failed. Exception: %s", operation, e.what());
        close();
    } catch (const std::exception& e) {
        reason = e.what();
        Logger::LogError("%s failed. Exception: %s", operation, e.what());
        // Whatever was open is in an unknown state: the next operation opens it afresh.
        close();
    }
    if (reason.empty()) reason = kSeeTheLog;
    StorageDBSerializer::NoteFailure(reason);
    return Status::Error(action, m_gameId, reason);
}

Status ProductStore::read(ProductInfo& product)
{
    return run("DeserializeProduct", "cannot read the records of product", [&] {
        if (!ensureOpen(false)) {
            StorageDBSerializer::NoteFailure("the product has no records");
            return false;
        }
        if (m_usable) return m_current->deserializeFromDB(product);
        resetCurrentFormat();
        StorageDBSerializer::NoteFailure("its records could not be used and were emptied");
        return false;
    });
}

Status ProductStore::write(ProductInfo& product)
{
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        ++g_productWrites[m_gameId];
    }
    return run("SerializeProduct", "cannot store product", [&] {
        const bool existed = m_open || databaseExists();
        ensureOpen(true);
        if (existed && m_usable) return m_current->serializeToDB(product);
        resetCurrentFormat();
        m_usable = m_current->serializeToDB(product) && storeVersionReplacingDamagedFile();
        return m_usable;
    });
}

template <typename Files>
bool ProductStore::storeFileRecords(const Files& files)
{
    if (!ensureOpen(false)) {
        StorageDBSerializer::NoteFailure("the product has no records to add them to");
        return false;
    }
    if (m_usable) return m_current->serializeFilesToDB(files);
    resetCurrentFormat();
    m_usable = storeVersionReplacingDamagedFile();
    StorageDBSerializer::NoteFailure("its records could not be used and were emptied");
    return false;
}

Status ProductStore::storeFiles(const InstalledFiles& files)
{
    return run("UpdateFilesInProduct", "cannot store file records of product",
               [&] { return storeFileRecords(files); });
}

Status ProductStore::storeFiles(const DownloadingFiles& files)
{
    return run("UpdateFilesInProduct", "cannot store file records of product",
               [&] { return storeFileRecords(files); });
}

Status ProductStore::remove()
{
    return run("DeleteProductDB", "cannot delete the records of product", [&] {
        close();
        try {
            Poco::File file(m_dbPath);
            if (file.exists()) file.remove();
        } catch (const Poco::Exception& e) {
            Logger::LogError("DeleteProductDB failed for gid %s Exception: %s", m_gameId.c_str(),
                             e.displayText().c_str());
            StorageDBSerializer::NoteFailure(e.displayText());
            return false;
        }
        // The stores of the current format live in a folder of their own; without their SQLite
        // file nothing would ever read them again.
        std::string error;
        if (!ProductFolderSwap::RemoveAll(StorageDBSerializer_Version2::ProductFolder(m_gameId), error)) {
            Logger::LogError("DeleteProductDB failed for gid %s Exception: %s", m_gameId.c_str(), error.c_str());
            StorageDBSerializer::NoteFailure(error);
            return false;
        }
        Logger::LogInfo("DeleteProductDB complete for gameId %s", m_gameId.c_str());
        return true;
    });
}

}  // namespace OrvaneClient
