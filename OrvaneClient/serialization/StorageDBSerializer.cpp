/*
 * Runs each product operation through a handle (ProductStore) and each index operation through one
 * shared session. A product call checks that the storage is started and the identifier is usable,
 * opens the handle and turns its status into a bool. An index call takes g_lock, opens the index
 * file in an IndexFrame, which points the registered index formats at that session, and runs its
 * steps after a version check that migrates an older file or leads to a reset. Start() must come
 * first, since it fills both registries. The reason of a failure is kept per thread for
 * LastFailure().
 */
#include "serialization/StorageDBSerializer.h"

#include <chrono>
#include <exception>
#include <functional>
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
#include "serialization/ProductStore.h"
#include "serialization/SQLiteSession.h"
#include "serialization/StorageDBSerializer_Version1.h"
#include "serialization/StorageDBSerializer_Version2.h"
#include "serialization/StorageIndexSerializer_Version1.h"
#include "serialization/StorageIndexSerializer_Version2.h"
#include "serialization/StorageRecordCodec.h"

namespace OrvaneClient {

// The key under which the current formats are looked up and the number StoreVersion() writes.
// Raising it needs a database format and an index format registered in Start() under the new
// number. Without the first IsStarted() stays false, and without the second RunIndexOperation()
// refuses to run.
const int32_t StorageDBSerializer::s_currentVersion = 2;

namespace {

// Index formats point at one session, so index operations run one at a time; product operations
// run on their product's handle (ProductStore), one at a time per product. Recursive because the
// public integrity check of the index is also a step of the other index operations.
std::recursive_mutex g_lock;
// Read and written under g_lock. The index operations read it directly because they already hold
// the lock.
bool g_started = false;
// Each handle makes its own format objects: a format object holds the data of one open product.
std::map<int32_t, std::function<std::unique_ptr<IStorageDBSerializer>()>> s_dbSerializersMap;
// Unlike the product formats these are shared objects, one per version, and they work on whichever
// session the living IndexFrame has set on them.
std::map<int32_t, std::unique_ptr<IStorageIndexSerializer>> s_indexSerializersMap;

// The caller holds g_lock. The pointer stays good only until Shutdown() clears the map, so it must
// not be kept past the operation.
IStorageIndexSerializer* CurrentIndexFormat()
{
    const auto found = s_indexSerializersMap.find(StorageDBSerializer::s_currentVersion);
    return found == s_indexSerializersMap.end() ? nullptr : found->second.get();
}

// One reason per thread, so an operation failing on another thread cannot overwrite the reason a
// caller is about to read.
thread_local std::string t_lastFailure;

void Fail(const char* operation, const std::string& reason)
{
    t_lastFailure = reason;
    Logger::LogError("%s failed: %s", operation, reason.c_str());
}

// Common checks of every product operation: the product's handle, the one held in this process
// or one opened for this call; null after the operation's line when there is none.
ProductStore::Ptr OpenForOperation(const char* operation, const std::string& gameId)
{
    // Cleared first, because the two refusals below log but set no reason. Otherwise LastFailure()
    // would still return the text of an earlier operation.
    t_lastFailure.clear();
    if (!StorageDBSerializer::IsStarted()) {
        Logger::LogError("%s: the product storage is not started.", operation);
        return ProductStore::Ptr();
    }
    // Checked before the handle is opened, since the identifier becomes part of the paths that the
    // handle works on.
    if (!StorageDBSerializer::IsValidGameId(gameId)) {
        Logger::LogError("%s: refusing game identifier '%s'.", operation, gameId.c_str());
        return ProductStore::Ptr();
    }
    Status status;
    ProductStore::Ptr store = ProductStore::Open(gameId, status);
    if (!store) Fail(operation, status.reason());
    return store;
}

}  // namespace

void StorageDBSerializer::Start()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_started) return;
    s_dbSerializersMap[1] = [] { return std::unique_ptr<IStorageDBSerializer>(new StorageDBSerializer_Version1); };
    s_dbSerializersMap[2] = [] { return std::unique_ptr<IStorageDBSerializer>(new StorageDBSerializer_Version2); };
    // Built once here and kept until Shutdown(), while the product entries above only store how to
    // make a format object.
    s_indexSerializersMap[1].reset(new StorageIndexSerializer_Version1);
    s_indexSerializersMap[2].reset(new StorageIndexSerializer_Version2);
    g_started = true;
}

void StorageDBSerializer::Shutdown()
{
    // Waits for a running index operation, which holds the same lock, so the formats are not
    // destroyed while its session is set on them.
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    s_dbSerializersMap.clear();
    s_indexSerializersMap.clear();
    g_started = false;
}

std::string StorageDBSerializer::getStoragePath()
{
    // Asked anew on each call and not cached, so the paths follow the preferences that are set at
    // that moment.
    if (IUserPreferences* preferences = ClientUserPreferences::Get()) return preferences->getStoragePath();
    return UserPreferences().getStoragePath();
}

std::string StorageDBSerializer::getDBpath(const std::string& gameId)
{
    return Utilities::AppendPath(getStoragePath(), gameId + ".db");
}

std::string StorageDBSerializer::getIndexDBPath() { return Utilities::AppendPath(getStoragePath(), "index.db"); }

// An identifier such as "a/b" would name a file in another folder. One with an embedded zero byte,
// such as "12\0x", would be cut to "12" by system calls taking C strings and so reach another
// product's files.
bool StorageDBSerializer::IsValidGameId(const std::string& gameId)
{
    auto endsWith = [&](const std::string& suffix) {
        // The size test has to come first. With a 3 character identifier and a 6 character suffix
        // the subtraction would wrap to a huge position, and compare() would throw out_of_range.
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

// Takes no version argument, so call it only once the content of the file is in the current
// format.
bool StorageDBSerializer::StoreVersion(SQLiteSession& session) { return DBInfo::Store(session, s_currentVersion); }

bool StorageDBSerializer::IsStarted()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_started && s_dbSerializersMap.count(s_currentVersion) != 0;
}

std::unique_ptr<IStorageDBSerializer> StorageDBSerializer::NewFormat(int32_t version)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const auto found = s_dbSerializersMap.find(version);
    if (!g_started || found == s_dbSerializersMap.end()) return nullptr;
    // Calls the registered factory while the lock is still held, so Shutdown() cannot remove the
    // entry in between. The caller owns the result.
    return found->second();
}

bool StorageDBSerializer::CheckDBIntegrity(SQLiteSession& session, const std::string& gameId)
{
    ProductStore::Ptr store = OpenForOperation("CheckDBIntegrity", gameId);
    return store && store->checkIntegrity(session);
}

bool StorageDBSerializer::DeserializeProduct(const std::string& gameId, ProductInfo& product)
{
    // A missing database ends the call here, before a handle is opened and without a log line. An
    // unusable identifier skips the file test, so no path is built from it, and is refused with a
    // line by OpenForOperation().
    if (IsValidGameId(gameId) && !Utilities::GetFileExists(getDBpath(gameId))) return false;
    ProductStore::Ptr store = OpenForOperation("DeserializeProduct", gameId);
    return store && store->read(product).ok();
}

bool StorageDBSerializer::SerializeProduct(ProductInfo& product)
{
    const std::string gameId = product.getGameId();
    if (!IsValidGameId(gameId)) {
        Logger::LogError("SerializeProduct: refusing game identifier '%s'.", gameId.c_str());
        return false;
    }
    // There is no file test as in DeserializeProduct(), because a product stored for the first
    // time has no database yet.
    ProductStore::Ptr store = OpenForOperation("SerializeProduct", gameId);
    return store && store->write(product).ok();
}

namespace {

// Shared by the four update calls. The type of `files` picks the matching storeFiles() overload,
// and the file test keeps an update from opening a handle for a product that has no database.
template <typename Files>
bool UpdateFiles(const char* operation, const std::string& gameId, const Files& files)
{
    if (StorageDBSerializer::IsValidGameId(gameId) &&
        !Utilities::GetFileExists(StorageDBSerializer::getDBpath(gameId))) {
        return false;
    }
    ProductStore::Ptr store = OpenForOperation(operation, gameId);
    return store && store->storeFiles(files).ok();
}

}  // namespace

bool StorageDBSerializer::UpdateFileInProduct(const std::string& gameId, const Poco::SharedPtr<InstalledFileInfo>& file)
{
    // A single file travels as a list of one, so it takes the same path as the calls for several
    // files.
    return UpdateFiles("UpdateFileInProduct", gameId, InstalledFiles{file});
}

bool StorageDBSerializer::UpdateFileInProduct(const std::string& gameId,
                                              const Poco::SharedPtr<DownloadingFileInfo>& file)
{
    return UpdateFiles("UpdateFileInProduct", gameId, DownloadingFiles{file});
}

bool StorageDBSerializer::UpdateFilesInProduct(const std::string& gameId, const InstalledFiles& files)
{
    return UpdateFiles("UpdateFilesInProduct", gameId, files);
}

bool StorageDBSerializer::UpdateFilesInProduct(const std::string& gameId, const DownloadingFiles& files)
{
    return UpdateFiles("UpdateFilesInProduct", gameId, files);
}

bool StorageDBSerializer::DeleteProductDB(const std::string& gameId)
{
    if (!IsValidGameId(gameId)) {
        Logger::LogError("DeleteProductDB: refusing game identifier '%s'.", gameId.c_str());
        return false;
    }
    ProductStore::Ptr store = OpenForOperation("DeleteProductDB", gameId);
    return store && store->remove().ok();
}

namespace {

// The session of one index operation, set on every registered index format while it lives.
class IndexFrame {
public:
    // If the session cannot be opened the destructor does not run, but none is needed: open() sets
    // the formats only after the session exists.
    explicit IndexFrame(const std::string& path) : m_path(path) { open(); }
    // The body runs before m_session is destroyed, so the formats have dropped their pointer by
    // the time the connection closes.
    ~IndexFrame() { detach(); }

    // The reference is good only until reset(), which may replace the session. Ask again
    // afterwards.
    SQLiteSession& session() { return *m_session; }

    // Empty tables stamped with the current version. An index file that is not a database at all
    // cannot be reset in place and is replaced.
    bool reset()
    {
        // Not null here, since RunIndexOperation() has checked it and g_lock is held throughout.
        IStorageIndexSerializer* current = CurrentIndexFormat();
        // The steps stop at the first failure and the version is stamped last, so it is not
        // written when the tables could not be made.
        if (current->deleteIndex() && current->createIndex() && StorageDBSerializer::StoreVersion(*m_session)) {
            return true;
        }
        Logger::LogWarning("Replacing the unreadable product index %s.", m_path.c_str());
        // The order matters. The formats let go of the session, the connection is closed, and only
        // then is the file removed and opened anew. Removing it earlier would leave the old
        // connection working on a deleted file. If the removal throws, the formats already hold
        // null.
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
        // Set on the formats of all versions, because a migration reads with the stored version's
        // format and writes with the current one on the same session.
        for (auto& entry : s_indexSerializersMap) entry.second->setSession(m_session.get());
    }

    void detach()
    {
        for (auto& entry : s_indexSerializersMap) entry.second->setSession(nullptr);
    }

    std::string m_path;
    std::unique_ptr<SQLiteSession> m_session;
};

// The caller holds g_lock for the whole call. The steps receive the frame, the current format and
// whether the file was there before; whatever they throw becomes a reason, a log line and false.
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
    // Asked before the frame opens the file, so the answer describes what the operation found.
    const bool existed = Utilities::GetFileExists(path);
    try {
        IndexFrame frame(path);
        return steps(frame, *CurrentIndexFormat(), existed);
    } catch (const SQLiteSession::ConnectionFailed& e) {
        t_lastFailure = e.what();
        Logger::LogError("%s: connection to database failed. Exception: %s", operation, e.what());
    } catch (const std::exception& e) {
        // Poco's exceptions derive from std::exception, so a failed file removal in reset() ends
        // here as well.
        t_lastFailure = e.what();
        Logger::LogError("%s: connection to database failed. Exception: %s", operation, e.what());
    }
    return false;
}

}  // namespace

// Only the version is read and written through `session`. The products move through the formats,
// so these must already be set on the same session, as IndexFrame does. A file of version 1 is
// read by format 1, written back by format 2 and stamped 2. An unreadable version (-1) or an
// unregistered one, say 3, gives false, and the index operations then reset the file.
bool StorageDBSerializer::CheckIndexIntegrity(SQLiteSession& session)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const int32_t version = FetchVersion(session);
    if (version == s_currentVersion) return true;
    const auto stored = s_indexSerializersMap.find(version);
    IStorageIndexSerializer* current = CurrentIndexFormat();
    if (version == -1 || stored == s_indexSerializersMap.end() || !current) return false;
    // The stamp follows the rewrite, so the file is not marked current while its products are
    // still in the older format.
    ProductList products;
    return stored->second->deserializeFromIndex(products) && current->serializeToIndex(products) &&
           StoreVersion(session);
}

bool StorageDBSerializer::SerializeIndex(const ProductList& products)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return RunIndexOperation("SerializeIndex", true,
                             [&](IndexFrame& frame, IStorageIndexSerializer& current, bool existed) {
                                 // A file that did not exist has no version worth checking and
                                 // goes straight to the reset. Emptying an unusable index loses
                                 // nothing needed here, since the caller passes the whole content,
                                 // so the write goes on afterwards.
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
                                 // The outcome of the reset does not matter to this call: there
                                 // are no products to return either way. It leaves an empty index
                                 // for the next operation.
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
                                 // The reset drops the other products and this one is not written,
                                 // so the call returns false even when the reset worked.
                                 // SerializeIndex() is the call that fills the index again.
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
                                 // Deletes by reading the whole index, dropping the match and
                                 // writing the rest back. With products 10, 20 and 30, deleting 20
                                 // shrinks the list from 3 to 2 and stores 10 and 30.
                                 ProductList products;
                                 if (!current.deserializeFromIndex(products)) return false;
                                 const auto before = products.size();
                                 products.remove_if([&](const Poco::SharedPtr<ProductInfo>& product) {
                                     return product && product->getGameId() == gameId;
                                 });
                                 // An unchanged size means that nothing matched. The index is then
                                 // not rewritten and the call returns false.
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
