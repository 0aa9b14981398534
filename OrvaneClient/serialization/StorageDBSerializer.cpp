#include "serialization/StorageDBSerializer.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "common/ClientUserPreferences.h"
#include "common/Logger.h"
#include "common/UserPreferences.h"
#include "common/Utilities.h"
#include "serialization/DBInfo.h"
#include "serialization/IStorageDBSerializer.h"
#include "serialization/IStorageIndexSerializer.h"
#include "serialization/ProductFolderSwap.h"
#include "serialization/ProductLock.h"
#include "serialization/SQLiteSession.h"
#include "serialization/StorageDBSerializer_Version1.h"
#include "serialization/StorageDBSerializer_Version2.h"
#include "serialization/StorageIndexSerializer_Version1.h"
#include "serialization/StorageIndexSerializer_Version2.h"
#include "serialization/StorageRecordCodec.h"

namespace OrvaneClient {

const int32_t StorageDBSerializer::s_currentVersion = 2;

namespace {

// Format objects hold one product's data between openDB and closeDB and index formats point at
// one session, so operations run one at a time. Recursive because the public integrity checks
// are also steps of the other operations.
std::recursive_mutex g_lock;
bool g_started = false;
std::map<int32_t, std::unique_ptr<IStorageDBSerializer>> s_dbSerializersMap;
std::map<int32_t, std::unique_ptr<IStorageIndexSerializer>> s_indexSerializersMap;

IStorageDBSerializer* CurrentFormat()
{
    const auto found = s_dbSerializersMap.find(StorageDBSerializer::s_currentVersion);
    return found == s_dbSerializersMap.end() ? nullptr : found->second.get();
}

IStorageIndexSerializer* CurrentIndexFormat()
{
    const auto found = s_indexSerializersMap.find(StorageDBSerializer::s_currentVersion);
    return found == s_indexSerializersMap.end() ? nullptr : found->second.get();
}

// The session of one product operation with every registered format open on the product; closes
// them all when the operation ends, whatever the outcome.
class ProductFrame {
public:
    ProductFrame(const std::string& gameId, const std::string& path) : m_gameId(gameId), m_path(path) { open(); }
    ~ProductFrame() { closeFormats(); }

    SQLiteSession& session() { return *m_session; }

    // Replaces an SQLite file that is not a database (or is damaged) by a new empty one.
    void replaceFile()
    {
        closeFormats();
        m_session.reset();
        Poco::File(m_path).remove();
        open();
    }

private:
    void open()
    {
        m_session.reset(new SQLiteSession(m_path));
        // Every format reaches the product, so that a migration can read the old one and write
        // the current one.
        for (auto& entry : s_dbSerializersMap) entry.second->openDB(m_gameId);
        m_formatsOpen = true;
    }

    void closeFormats()
    {
        if (!m_formatsOpen) return;
        m_formatsOpen = false;
        for (auto& entry : s_dbSerializersMap) {
            if (!entry.second->closeDB(m_gameId)) {
                Logger::LogError("Could not close database for product '%s'.", m_gameId.c_str());
            }
        }
    }

    std::string m_gameId;
    std::string m_path;
    std::unique_ptr<SQLiteSession> m_session;
    bool m_formatsOpen = false;
};

// How long a product operation waits for another process to release the product.
const std::chrono::seconds kProductLockWait(5);

thread_local std::string t_lastFailure;

void Fail(const char* operation, const std::string& reason)
{
    t_lastFailure = reason;
    Logger::LogError("%s failed: %s", operation, reason.c_str());
}

// Common checks and the exception border of every product operation.
template <typename Steps>
bool RunProductOperation(const char* operation, const std::string& gameId, Steps steps)
{
    t_lastFailure.clear();
    if (!g_started || !CurrentFormat()) {
        Logger::LogError("%s: the product storage is not started.", operation);
        return false;
    }
    if (!StorageDBSerializer::IsValidGameId(gameId)) {
        Logger::LogError("%s: refusing game identifier '%s'.", operation, gameId.c_str());
        return false;
    }
    const ProductLock::Attempt held = ProductLock::acquire(gameId, kProductLockWait);
    if (held.outcome != ProductLock::Outcome::Acquired) {
        Fail(operation, held.problem);
        return false;
    }
    try {
        ProductFrame frame(gameId, StorageDBSerializer::getDBpath(gameId));
        return steps(frame, *CurrentFormat());
    } catch (const SQLiteSession::ConnectionFailed& e) {
        t_lastFailure = e.what();
        Logger::LogError("%s: connection to database failed. Exception: %s", operation, e.what());
    } catch (const std::exception& e) {
        t_lastFailure = e.what();
        Logger::LogError("%s failed. Exception: %s", operation, e.what());
    }
    return false;
}

// Empties the current format's data; the version is written by the caller once the product's
// data is in place, so a process killed before that leaves no usable version behind.
void ResetCurrentFormat(IStorageDBSerializer& current, const std::string& gameId)
{
    current.deleteDB(gameId);
    current.createDB(gameId);
}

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

bool StoreVersionReplacingDamagedFile(ProductFrame& frame, const std::string& gameId)
{
    if (StorageDBSerializer::StoreVersion(frame.session())) return true;
    Logger::LogWarning("Replacing the unreadable database file of product '%s'.", gameId.c_str());
    frame.replaceFile();
    return StorageDBSerializer::StoreVersion(frame.session());
}

}  // namespace

void StorageDBSerializer::Start()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_started) return;
    s_dbSerializersMap[1].reset(new StorageDBSerializer_Version1);
    s_dbSerializersMap[2].reset(new StorageDBSerializer_Version2);
    s_indexSerializersMap[1].reset(new StorageIndexSerializer_Version1);
    s_indexSerializersMap[2].reset(new StorageIndexSerializer_Version2);
    g_started = true;
}

void StorageDBSerializer::Shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    s_dbSerializersMap.clear();
    s_indexSerializersMap.clear();
    g_started = false;
}

std::string StorageDBSerializer::getStoragePath()
{
    if (IUserPreferences* preferences = ClientUserPreferences::Get()) return preferences->getStoragePath();
    return UserPreferences().getStoragePath();
}

std::string StorageDBSerializer::getDBpath(const std::string& gameId)
{
    return Utilities::AppendPath(getStoragePath(), gameId + ".db");
}

std::string StorageDBSerializer::getIndexDBPath() { return Utilities::AppendPath(getStoragePath(), "index.db"); }

bool StorageDBSerializer::IsValidGameId(const std::string& gameId)
{
    auto endsWith = [&](const std::string& suffix) {
        return gameId.size() >= suffix.size() && gameId.compare(gameId.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // The folders a rewrite builds and retires beside a product's folder carry these suffixes.
    return !gameId.empty() && gameId != "." && gameId != ".." && gameId.find('/') == std::string::npos &&
           gameId.find('\0') == std::string::npos && !endsWith(ProductFolderSwap::BuildFolder("")) &&
           !endsWith(ProductFolderSwap::RetiredFolder(""));
}

bool StorageDBSerializer::FitsRecord(const std::string& path)
{
    return StorageRecordCodec::Fits(path, StorageRecordCodec::PATH_FIELD_SIZE);
}

std::string StorageDBSerializer::LastFailure() { return t_lastFailure; }

void StorageDBSerializer::NoteFailure(const std::string& reason) { t_lastFailure = reason; }

int32_t StorageDBSerializer::FetchVersion(SQLiteSession& session) { return DBInfo::Fetch(session); }

bool StorageDBSerializer::StoreVersion(SQLiteSession& session) { return DBInfo::Store(session, s_currentVersion); }

bool StorageDBSerializer::CheckDBIntegrity(SQLiteSession& session, const std::string& gameId)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const int32_t version = FetchVersion(session);
    if (version == s_currentVersion) return true;
    const auto stored = s_dbSerializersMap.find(version);
    IStorageDBSerializer* current = CurrentFormat();
    if (version == -1 || stored == s_dbSerializersMap.end() || !current) return false;

    // The old format's data stays where it is until the new data has been written and read
    // back; a migration cut short keeps the old version and is done again next time.
    ProductInfo product(gameId);
    if (!stored->second->deserializeFromDB(product) || !current->serializeToDB(product)) return false;
    ProductInfo readBack(gameId);
    if (!current->deserializeFromDB(readBack) || !SameStoredContents(product, readBack)) {
        Logger::LogError("Migration of product '%s' from version %d did not read back what it wrote.", gameId.c_str(),
                         version);
        return false;
    }
    return StoreVersion(session);
}

bool StorageDBSerializer::DeserializeProduct(const std::string& gameId, ProductInfo& product)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (IsValidGameId(gameId) && !Utilities::GetFileExists(getDBpath(gameId))) return false;
    return RunProductOperation("DeserializeProduct", gameId, [&](ProductFrame& frame, IStorageDBSerializer& current) {
        if (CheckDBIntegrity(frame.session(), gameId)) return current.deserializeFromDB(product);
        ResetCurrentFormat(current, gameId);
        return false;
    });
}

bool StorageDBSerializer::SerializeProduct(ProductInfo& product)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const std::string gameId = product.getGameId();
    if (!IsValidGameId(gameId)) {
        Logger::LogError("SerializeProduct: refusing game identifier '%s'.", gameId.c_str());
        return false;
    }
    const std::string path = getDBpath(gameId);
    Utilities::CreateDirectoryForFile(path);
    const bool existed = Utilities::GetFileExists(path);
    return RunProductOperation("SerializeProduct", gameId, [&](ProductFrame& frame, IStorageDBSerializer& current) {
        if (existed && CheckDBIntegrity(frame.session(), gameId)) return current.serializeToDB(product);
        ResetCurrentFormat(current, gameId);
        return current.serializeToDB(product) && StoreVersionReplacingDamagedFile(frame, gameId);
    });
}

namespace {

template <typename Write>
bool UpdateFiles(const char* operation, const std::string& gameId, Write write)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (StorageDBSerializer::IsValidGameId(gameId) &&
        !Utilities::GetFileExists(StorageDBSerializer::getDBpath(gameId))) {
        return false;
    }
    return RunProductOperation(operation, gameId, [&](ProductFrame& frame, IStorageDBSerializer& current) {
        if (StorageDBSerializer::CheckDBIntegrity(frame.session(), gameId)) return write(current);
        ResetCurrentFormat(current, gameId);
        StoreVersionReplacingDamagedFile(frame, gameId);
        return false;
    });
}

}  // namespace

bool StorageDBSerializer::UpdateFileInProduct(const std::string& gameId, const Poco::SharedPtr<InstalledFileInfo>& file)
{
    return UpdateFiles("UpdateFileInProduct", gameId,
                       [&](IStorageDBSerializer& current) { return current.serializeSingleFileToDB(file); });
}

bool StorageDBSerializer::UpdateFileInProduct(const std::string& gameId,
                                              const Poco::SharedPtr<DownloadingFileInfo>& file)
{
    return UpdateFiles("UpdateFileInProduct", gameId,
                       [&](IStorageDBSerializer& current) { return current.serializeSingleFileToDB(file); });
}

bool StorageDBSerializer::UpdateFilesInProduct(const std::string& gameId, const InstalledFiles& files)
{
    return UpdateFiles("UpdateFilesInProduct", gameId,
                       [&](IStorageDBSerializer& current) { return current.serializeFilesToDB(files); });
}

bool StorageDBSerializer::UpdateFilesInProduct(const std::string& gameId, const DownloadingFiles& files)
{
    return UpdateFiles("UpdateFilesInProduct", gameId,
                       [&](IStorageDBSerializer& current) { return current.serializeFilesToDB(files); });
}

bool StorageDBSerializer::DeleteProductDB(const std::string& gameId)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsValidGameId(gameId)) {
        Logger::LogError("DeleteProductDB: refusing game identifier '%s'.", gameId.c_str());
        return false;
    }
    const ProductLock::Attempt held = ProductLock::acquire(gameId, kProductLockWait);
    if (held.outcome != ProductLock::Outcome::Acquired) {
        Fail("DeleteProductDB", held.problem);
        return false;
    }
    try {
        Poco::File file(getDBpath(gameId));
        if (file.exists()) file.remove();
        Logger::LogInfo("DeleteProductDB complete for gameId %s", gameId.c_str());
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("DeleteProductDB failed for gid %s Exception: %s", gameId.c_str(), e.displayText().c_str());
    }
    return false;
}

namespace {

// The session of one index operation, set on every registered index format while it lives.
class IndexFrame {
public:
    explicit IndexFrame(const std::string& path) : m_path(path) { open(); }
    ~IndexFrame() { detach(); }

    SQLiteSession& session() { return *m_session; }

    // Empty tables stamped with the current version. An index file that is not a database at all
    // cannot be reset in place and is replaced.
    bool reset()
    {
        IStorageIndexSerializer* current = CurrentIndexFormat();
        if (current->deleteIndex() && current->createIndex() && StorageDBSerializer::StoreVersion(*m_session)) {
            return true;
        }
        Logger::LogWarning("Replacing the unreadable product index %s.", m_path.c_str());
        detach();
        m_session.reset();
        Poco::File(m_path).remove();
        open();
        return current->deleteIndex() && current->createIndex() && StorageDBSerializer::StoreVersion(*m_session);
    }

private:
    void open()
    {
        m_session.reset(new SQLiteSession(m_path));
        for (auto& entry : s_indexSerializersMap) entry.second->setSession(m_session.get());
    }

    void detach()
    {
        for (auto& entry : s_indexSerializersMap) entry.second->setSession(nullptr);
    }

    std::string m_path;
    std::unique_ptr<SQLiteSession> m_session;
};

template <typename Steps>
bool RunIndexOperation(const char* operation, bool createFolder, Steps steps)
{
    if (!g_started || !CurrentIndexFormat()) {
        Logger::LogError("%s: the product storage is not started.", operation);
        return false;
    }
    t_lastFailure.clear();
    const std::string path = StorageDBSerializer::getIndexDBPath();
    if (createFolder) Utilities::CreateDirectoryForFile(path);
    const bool existed = Utilities::GetFileExists(path);
    try {
        IndexFrame frame(path);
        return steps(frame, *CurrentIndexFormat(), existed);
    } catch (const SQLiteSession::ConnectionFailed& e) {
        t_lastFailure = e.what();
        Logger::LogError("%s: connection to database failed. Exception: %s", operation, e.what());
    } catch (const std::exception& e) {
        t_lastFailure = e.what();
        Logger::LogError("%s: connection to database failed. Exception: %s", operation, e.what());
    }
    return false;
}

}  // namespace

bool StorageDBSerializer::CheckIndexIntegrity(SQLiteSession& session)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const int32_t version = FetchVersion(session);
    if (version == s_currentVersion) return true;
    const auto stored = s_indexSerializersMap.find(version);
    IStorageIndexSerializer* current = CurrentIndexFormat();
    if (version == -1 || stored == s_indexSerializersMap.end() || !current) return false;
    ProductList products;
    return stored->second->deserializeFromIndex(products) && current->serializeToIndex(products) &&
           StoreVersion(session);
}

bool StorageDBSerializer::SerializeIndex(const ProductList& products)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return RunIndexOperation("SerializeIndex", true,
                             [&](IndexFrame& frame, IStorageIndexSerializer& current, bool existed) {
                                 if (!existed || !CheckIndexIntegrity(frame.session())) {
                                     if (!frame.reset()) return false;
                                 }
                                 return current.serializeToIndex(products);
                             });
}

bool StorageDBSerializer::DeserializeIndex(ProductList& products)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!Utilities::GetFileExists(getIndexDBPath())) return false;
    return RunIndexOperation("DeserializeIndex", false,
                             [&](IndexFrame& frame, IStorageIndexSerializer& current, bool) {
                                 if (CheckIndexIntegrity(frame.session())) return current.deserializeFromIndex(products);
                                 frame.reset();
                                 return false;
                             });
}

bool StorageDBSerializer::UpdateProductInIndex(const ProductInfo& product)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return RunIndexOperation("UpdateProductInIndex", true,
                             [&](IndexFrame& frame, IStorageIndexSerializer& current, bool) {
                                 if (CheckIndexIntegrity(frame.session())) {
                                     return current.serializeSingleProductToIndex(product);
                                 }
                                 frame.reset();
                                 return false;
                             });
}

bool StorageDBSerializer::DeleteProductFromIndex(const std::string& gameId)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return RunIndexOperation("DeleteProductFromIndex", true,
                             [&](IndexFrame& frame, IStorageIndexSerializer& current, bool) {
                                 if (!CheckIndexIntegrity(frame.session())) {
                                     frame.reset();
                                     return false;
                                 }
                                 ProductList products;
                                 if (!current.deserializeFromIndex(products)) return false;
                                 const auto before = products.size();
                                 products.remove_if([&](const Poco::SharedPtr<ProductInfo>& product) {
                                     return product && product->getGameId() == gameId;
                                 });
                                 if (products.size() == before) {
                                     Logger::LogInfo("GameId %s not found in index, cannot delete", gameId.c_str());
                                     return false;
                                 }
                                 if (!current.serializeToIndex(products)) return false;
                                 Logger::LogInfo("GameId %s deleted from index", gameId.c_str());
                                 return true;
                             });
}

}  // namespace OrvaneClient
