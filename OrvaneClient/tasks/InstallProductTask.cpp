/*
 * Installs or updates one game from its remote definition, as a chain of steps run by doWork() on
 * one thread. The chain opens the product's records, finds or creates its local record, checks
 * licences, loads manifest and depots, lets the synchronizer download and place the files, runs
 * support installers and stores the installed state. A step that cannot go on reports through
 * taskFinished(), which settles the result, stores the product, releases the records and raises
 * resultEvent. abort() and onAuthLost() come from other threads and share m_result, m_filesInPlace
 * and m_synchronizer with the run under m_lock.
 */
#include "tasks/InstallProductTask.h"

#include <exception>

#include <Poco/Exception.h>

#include "client/ClientCore.h"
#include "client/DepotSelector.h"
#include "client/EProductState.h"
#include "client/ManifestTasks.h"
#include "client/MiniManifestLoader.h"
#include "common/ClientUserPreferences.h"
#include "common/IUserPreferences.h"
#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "common/ProcessSpawner.h"
#include "common/ScopeTimer.h"
#include "common/Utilities.h"
#include "serialization/ProductStore.h"
#include "serialization/Serializer.h"
#include "serialization/StorageDBSerializer.h"
#include "subsystems/ProductFilesSynchronizer.h"

namespace OrvaneClient {

namespace {

const char* const kTaskName = "InstallProductTask";

// Revisions "a" and "b" give "a, b"; an empty list gives an empty string. Support installers
// receive this as a single argument.
std::string JoinRevisions(const tRevisionList& revisions)
{
    std::string joined;
    for (const std::string& id : revisions) {
        if (!joined.empty()) joined += ", ";
        joined += id;
    }
    return joined;
}

}  // namespace

// The definition is copied because the run fills it in from the manifest; the caller's object is
// not touched by that.
InstallProductTask::InstallProductTask(const RemoteProductDefinition& definition)
    : m_abortSignal(new AbortSignal), m_remoteDefinition(new RemoteProductDefinition(definition))
{
}

InstallProductTask::~InstallProductTask() = default;

std::string InstallProductTask::GetStrId() const { return kTaskName; }

std::string InstallProductTask::GetGameId() const { return m_remoteDefinition->getGameId(); }

OptionalInstallResult InstallProductTask::getResult() const
{
    // Another thread may be setting the result through abort() or onAuthLost(), so a copy is taken
    // under the lock. It is empty while nothing has decided the run.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_result;
}

// The first outcome wins. When onAuthLost() stores IR_NotAuthorized and the download then stops
// with another result, taskFinished() still finds IR_NotAuthorized. Code that must replace a
// result has to write m_result itself under the lock.
void InstallProductTask::setResultIfUnset(EInstallResult result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_result) m_result = result;
}

// The order of the steps matters: each one relies on what the earlier ones opened or filled in. A
// step that returns false has already raised the result, through taskFinished() or, in
// lockProduct(), directly, so the bare returns here must not report again. A new step has to
// follow the same rule.
void InstallProductTask::doWork()
{
    // Library exceptions end the installation as a failure of this one run rather than of the
    // installer thread, which other games still need.
    try {
        ClientTask::doWork();
        if (!lockProduct()) return;
        if (!deserializeOrCreateProductInfo()) return;
        Logger::LogInfo("Initializing InstallProductTask for gid %s...", GetGameId().c_str());
        postNotification_StatusCode(ISC_Initializing);
        if (!checkOwnership()) return;
        if (!fillRemoteProductInfoFromManifest()) return;
        prepareCurrentProductInfo();
        Logger::LogInfo("InstallProductTask initialized for remote product %s; current product: %s",
                        m_remoteDefinition->getDebugIdentificationString().c_str(),
                        m_currentProduct->getDebugIdentificationString().c_str());
        // Posted a second time with the same code because the record now carries the new state,
        // languages and paths, which the first notification could not show.
        postNotification_StatusCode(ISC_Initializing);
        if (!deserializeDepots()) return;
        if (!launchProductFilesSynchronizer()) return;

        postNotification_StatusCode(ISC_InstallingSupportComponents);
        Logger::LogInfo("InstallProductTask for gid %s installing redistributables", GetGameId().c_str());
        Logger::LogInfo("InstallProductTask for gid %s installing support components", GetGameId().c_str());
        // A missing or failing support installer has its own warning line; the game's files are in
        // place, so the installation completes either way.
        static_cast<void>(installSupportComponent());

        if (!finalizeInstallation()) {
            taskFinished(IR_DiskAccessProblem);
            return;
        }
        postNotification_StatusCode(ISC_Finished);
        Logger::LogInfo("InstallProductTask for gid %s install complete", GetGameId().c_str());
        taskFinished(IR_UpToDate);
    } catch (const Poco::Exception& e) {
        Logger::LogError("InstallProductTask for gid %s failed: %s", GetGameId().c_str(), e.displayText().c_str());
        // taskFinished() works on m_currentProduct, which does not exist yet when the exception
        // comes from opening the records. A result already set by abort() or onAuthLost() is kept
        // over this one.
        if (m_currentProduct) taskFinished(IR_DiskAccessProblem);
    } catch (const std::exception& e) {
        Logger::LogError("InstallProductTask for gid %s failed: %s", GetGameId().c_str(), e.what());
        if (m_currentProduct) taskFinished(IR_DiskAccessProblem);
    }
    // Reached after success and after an exception. taskFinished() has usually released everything
    // by then; resetting empty pointers again does nothing. It matters when an exception came
    // before a record existed.
    releaseProduct();
}

bool InstallProductTask::lockProduct()
{
    Status status;
    bool busy = false;
    // The open store is held in m_store for the run and doubles as the claim on the product. The
    // busy flag separates a product in use elsewhere, which is reported as postponed, from records
    // that cannot be opened, which count as a disk problem.
    m_store = ProductStore::Open(GetGameId(), status, std::chrono::milliseconds(0), &busy);
    if (m_store) return true;
    // Another process owns the product's records and files: nothing here may be read or stored,
    // so the result goes out on a record that is never written.
    Logger::LogError("InstallProductTask for gid %s cannot start: %s", GetGameId().c_str(), status.reason().c_str());
    m_currentProduct = new ProductInfo(GetGameId());
    setResultIfUnset(busy ? IR_PostponedGameRunning : IR_DiskAccessProblem);
    // Goes straight to the notification: taskFinished() would try to store the product. The result
    // is read back because an earlier abort() may have set it first.
    postNotification_Finished(*getResult());
    return false;
}

void InstallProductTask::releaseProduct()
{
    // The synchronizer and its workers write through the records: they go first.
    {
        // abortSynchronizer() copies this pointer from another thread, so it may only be reset
        // under the same lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_synchronizer.reset();
    }
    m_store.reset();
}

bool InstallProductTask::checkRecordablePaths()
{
    // The records keep paths in fixed fields; a path that does not fit could be downloaded but
    // never recorded, so the installation is refused before anything is fetched.
    for (const auto& entry : m_currentProduct->getFiles().remote()) {
        const RemoteFileDefinition::Ptr& definition = entry.second;
        if (!definition) continue;
        const FileInformation& info = definition->getFileInformation();
        // Both forms are checked, as a relative path can fit while the same path below a long
        // library folder does not. The first case is blamed on the manifest (IR_ServerProblem),
        // the second on the local folder (IR_DiskAccessProblem), which the user can change.
        const std::string full = m_currentProduct->getPathForInstallation(info);
        if (!StorageDBSerializer::FitsRecord(info.getPath())) {
            Logger::LogError("Manifest of game %s lists a path longer than a file record holds (%zu bytes): %s",
                             GetGameId().c_str(), info.getPath().size(), info.getPath().c_str());
            taskFinished(IR_ServerProblem);
            return false;
        }
        if (!StorageDBSerializer::FitsRecord(full)) {
            Logger::LogError("Installed path of a file of game %s is longer than a file record holds (%zu bytes; "
                             "choose a shorter library folder): %s",
                             GetGameId().c_str(), full.size(), full.c_str());
            taskFinished(IR_DiskAccessProblem);
            return false;
        }
    }
    return true;
}

bool InstallProductTask::deserializeOrCreateProductInfo()
{
    // GetGameId() returns a temporary; binding it to a const reference keeps it alive to the end
    // of the method.
    const std::string& gameId = GetGameId();
    StorageDBSerializer::ProductList indexed;
    StorageDBSerializer::DeserializeIndex(indexed);
    for (ProductInfo::Ptr entry : indexed) {
        if (entry->getGameId() != gameId) continue;
        // The index entry only locates the product; its full record comes from the store. When
        // that cannot be read the loop ends and the product is handled as new, with
        // m_productWasStored left false.
        if (!m_store->read(*entry).ok()) break;
        m_currentProduct = entry;
        m_productWasStored = true;
        // Remembered before prepareCurrentProductInfo() changes the state, because taskFinished()
        // needs the original one when the licence turns out to be missing.
        m_storedState = entry->getProductState();
        loadMiniManifests(false);
        return true;
    }
    m_currentProduct = new ProductInfo(gameId);
    m_currentProduct->setProductState(PS_Installing, true);
    postNotification_StateChanged(m_currentProduct->constructProductPresentationData());
    return true;
}

// Runs twice for a stored product: quietly when its record is loaded, since the files may be about
// to be replaced, and with reporting from finalizeInstallation(), once the new files are in place.
void InstallProductTask::loadMiniManifests(bool reportErrors)
{
    MiniManifestLoader loader(m_currentProduct->getGameId(), m_currentProduct->getLocalPath());
    m_currentProduct->setMiniManifestContents(loader.loadAndMergeMiniManifests());
    if (reportErrors && !loader.getErrorBuffer().empty()) {
        ProblemReporter::Instance().miniManifestFailedParsing(m_currentProduct->getGameId(),
                                                              m_currentProduct->getGameName(), loader.getErrorBuffer());
    }
}

bool InstallProductTask::checkOwnership()
{
    Logger::LogInfo("Checking user licences for gid %s...", GetGameId().c_str());
    ClientCore* core = ClientCore::instance();
    // Every listed revision must be owned; the first that is not ends the run. Without a core no
    // licence can be confirmed, which counts as not owned.
    for (const std::string& id : m_remoteDefinition->getRevisions()) {
        if (core && core->checkUserOwnGame(id)) continue;
        Logger::LogWarning("Checking user licences for gid %s failed - user is not authorized", GetGameId().c_str());
        taskFinished(IR_NotAuthorized);
        return false;
    }
    return true;
}

bool InstallProductTask::fillRemoteProductInfoFromManifest()
{
    Logger::LogInfo("Deserializing game manifest...");
    bool notFound = false;
    const std::string text = Http::Tasks::getManifestContents(m_remoteDefinition, notFound);
    // Empty text covers two cases that notFound tells apart: the game does not exist remotely, or
    // its manifest could not be fetched. Text that arrives but does not parse is reported below as
    // a server problem.
    if (text.empty()) {
        taskFinished(notFound ? IR_GameNotKnown : IR_ConnectionProblem);
        return false;
    }
    if (!Serializer::DeserializeFromBuffer(*m_remoteDefinition, text)) {
        Logger::LogError("Failed to deserialize manifest for product: %s.", GetGameId().c_str());
        taskFinished(IR_ServerProblem);
        return false;
    }
    return true;
}

// Picks the in-progress state from the one the product had. A run interrupted in PS_Updating or
// PS_UpdatingUnplayable carries on in that state, a game with files on disk (PS_Offline, say)
// becomes PS_Updating, and the rest become PS_Installing.
void InstallProductTask::prepareCurrentProductInfo()
{
    const EProductState before = m_currentProduct->getProductState();
    switch (before) {
        case PS_Updating:
        case PS_UpdatingUnplayable:
            Logger::LogInfo("Product %s state is '%s'", GetGameId().c_str(), ProductStateName(before));
            break;
        case PS_Installed:
        case PS_Offline:
        case PS_OfflineUnplayable:
            m_currentProduct->setProductState(PS_Updating, true);
            break;
        default:
            m_currentProduct->setProductState(PS_Installing, true);
            break;
    }
    // A product created in this run is already PS_Installing and was announced then, so comparing
    // the states avoids a second event for it.
    if (m_currentProduct->getProductState() != before) {
        postNotification_StateChanged(m_currentProduct->constructProductPresentationData());
    }
    m_currentProduct->setRemoteIdentification(m_remoteDefinition->getProductIdentification());
    m_currentProduct->installDirectory = m_remoteDefinition->getInstallDirectory();
    m_currentProduct->languages = m_remoteDefinition->getLanguages();
    updateProductInfoPaths();
}

// Only empty paths are filled in, so a game that already has a folder stays there even when the
// library preference has changed since. With a downloads folder D and game identifier 123, the
// downloads path becomes 123 below D.
void InstallProductTask::updateProductInfoPaths()
{
    const IUserPreferences* preferences = ClientUserPreferences::Get();
    if (!preferences) return;
    const std::string& gameId = m_currentProduct->getGameId();
    if (m_currentProduct->getDownloadsPath().empty())
        m_currentProduct->setDownloadsPath(Utilities::AppendPath(preferences->getDownloadsPath(), gameId));
    if (m_currentProduct->getSupportPath().empty())
        m_currentProduct->setSupportPath(Utilities::AppendPath(preferences->getSupportPath(), gameId));
    if (m_currentProduct->getLocalPath().empty())
        m_currentProduct->setLocalPath(
            Utilities::AppendPath(preferences->getLibraryPath(), m_currentProduct->getProductDir()));
}

bool InstallProductTask::deserializeDepots()
{
    Logger::LogInfo("InstallProductTask for gid %s starting to load depot definitions", GetGameId().c_str());
    DepotSelector selector(m_remoteDefinition, m_abortSignal);
    DepotSelector::DepotList depots;
    if (selector.deserializeDepotsSelectively(depots)) return true;
    // Loading also fails when the abort signal cuts it short, so the abort is checked first;
    // otherwise a cancelled run would be reported as a server problem.
    if (aborted()) {
        taskFinished(IR_Aborted);
        return false;
    }
    Logger::LogError("Could not deserialize depots for game %s", GetGameId().c_str());
    taskFinished(IR_ServerProblem);
    return false;
}

// The pointer is copied under the lock and used outside it. The copy keeps the synchronizer alive
// if releaseProduct() resets the member meanwhile, and m_lock is not held during a call that may
// take its time.
void InstallProductTask::abortSynchronizer()
{
    std::shared_ptr<ProductFilesSynchronizer> synchronizer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        synchronizer = m_synchronizer;
    }
    if (synchronizer) synchronizer->abort();
}

bool InstallProductTask::launchProductFilesSynchronizer()
{
    postNotification_StatusCode(ISC_PreparingSynchronizer);
    auto synchronizer = std::make_shared<ProductFilesSynchronizer>(m_currentProduct, *this, m_abortSignal, m_store.get());
    {
        // From here on abort() can reach the synchronizer. An abort that came earlier found no
        // synchronizer to stop, which is why aborted() is checked again below and the synchronizer
        // is told explicitly.
        std::lock_guard<std::mutex> guard(m_lock);
        m_synchronizer = synchronizer;
    }
    synchronizer->integrateProductWithRemoteDefinition(m_remoteDefinition);
    // Must follow the integration, which supplies the remote file list being checked, and must
    // come before the index entry and any download.
    if (!checkRecordablePaths()) return false;
    if (aborted()) {
        synchronizer->abort();
        taskFinished(IR_Aborted);
        return false;
    }
    // Lists the product in the index in its in-progress state before the long work starts. The
    // full record is written later, by finalizeInstallation() or taskFinished().
    serializeProductInfoToIndex();
    synchronizer->scanInstalledFiles();
    if (aborted()) {
        synchronizer->abort();
        taskFinished(IR_Aborted);
        return false;
    }

    Logger::LogInfo("InstallProductTask for gid %s starting download", GetGameId().c_str());
    // An empty result means success, for the download and for the update alike; a value is the
    // reason the run ends and goes to taskFinished().
    OptionalInstallResult result = synchronizer->download();
    if (result) {
        taskFinished(*result);
        return false;
    }

    postNotification_StatusCode(ISC_UpdatingGameFiles);
    Logger::LogInfo("InstallProductTask for gid %s performing update of game files", GetGameId().c_str());
    result = synchronizer->performUpdate();
    if (result) {
        Logger::LogError("Update failed for game %s", GetGameId().c_str());
        taskFinished(*result);
        return false;
    }
    {
        // An abort that came too late to stop the move leaves a complete game, and says so.
        std::lock_guard<std::mutex> guard(m_lock);
        // Flag and result change under one lock, the same that abort() takes. An abort before this
        // point is cleared here, and one after it sees the flag and sets no result.
        // IR_NotAuthorized is not cleared.
        m_filesInPlace = true;
        if (m_result == IR_Aborted) m_result.reset();
    }
    return true;
}

// Runs the installers the manifest lists, each found at support path, then the command's gameID,
// then its executable. A missing file is skipped and does not make the method return false; an
// exit code other than 0 does, but the remaining installers still run.
bool InstallProductTask::installSupportComponent()
{
    if (!m_remoteDefinition->getNeedsWindowsInstallation()) return true;
    // Emptied first, so that the list holds just the installers that succeed in this run;
    // onInstallerExecuted() is told of each one.
    m_currentProduct->clearLocalSupportList();
    bool succeeded = true;
    const ProductIdentification::Ptr identification = m_currentProduct->getRemoteIdentification();
    for (const RemoteSupportInfo& command : m_remoteDefinition->getSupportCommands()) {
        const std::string path = Utilities::AppendPath(
            Utilities::AppendPath(m_currentProduct->getSupportPath(), command.gameID), command.executable);
        if (!Utilities::GetFileExists(path)) {
            Logger::LogWarning("Installer file %s was not found. Skipping.", path.c_str());
            continue;
        }
        Logger::LogInfo("Executing installer('%s').", command.executable.c_str());
        // The order is fixed: game folder, language, joined revisions, then the command's own
        // argument if it has one. Language and revisions are passed as empty strings when unknown,
        // so the later arguments keep their positions.
        std::vector<std::string> arguments = {m_currentProduct->getLocalPath(),
                                              identification ? identification->language : std::string(),
                                              identification ? JoinRevisions(identification->revisions) : std::string()};
        if (!command.argument.empty()) arguments.push_back(command.argument);
        ProcessSpawner spawner(path, arguments, m_abortSignal);
        spawner.spawnElevated();
        const int32_t result = spawner.getResult();
        if (result == 0) {
            Logger::LogInfo("Installer process executed successfully, returned: %d", static_cast<int>(result));
            m_currentProduct->onInstallerExecuted(command);
        } else {
            Logger::LogWarning("Installer process failed, returned: %d", static_cast<int>(result));
            succeeded = false;
        }
    }
    return succeeded;
}

bool InstallProductTask::finalizeInstallation()
{
    loadMiniManifests(true);
    m_currentProduct->applyRemoteDefinition(*m_remoteDefinition);
    // State and pending identification are kept for the way back. If storing fails, both are
    // restored, and the taskFinished() call in doWork() then tries to store the product as still
    // in progress, for example as PS_Updating.
    const EProductState before = m_currentProduct->getProductState();
    const ProductIdentification::Ptr pending = m_currentProduct->getRemoteIdentification();
    m_currentProduct->setProductState(PS_Installed, true);
    // An installed product has no pending installation: stored this way once, the product is
    // not written again when the task finishes.
    m_currentProduct->setRemoteIdentification(ProductIdentification::Ptr());
    Logger::LogInfo("InstallProductTask for gid %s serializing product definition to DB", GetGameId().c_str());
    if (storeProduct()) {
        // Tells taskFinished() that the final record is already written, so it does not write it a
        // second time.
        m_finalProductStored = true;
        return true;
    }
    // Reported as installed, the game would be forgotten by the next run; it stays in progress.
    m_currentProduct->setProductState(before, true);
    m_currentProduct->setRemoteIdentification(pending);
    return false;
}

// Writes the full record first and the index entry only when that succeeded, so this method does
// not update the index for a record it failed to write. It returns true only when both are stored,
// and needs the records still open.
bool InstallProductTask::storeProduct()
{
    ScopeTimer timer("Serializing ProductInfo");
    const char* gameId = m_currentProduct->getGameId().c_str();
    Logger::LogInfo("Serializing product %s to DB", gameId);
    const Status stored = m_store ? m_store->write(*m_currentProduct)
                                  : Status::Error("cannot store product", gameId, "its records are not open");
    if (!stored.ok()) {
        Logger::LogError("Failed to serialize product %s to DB: %s", gameId, stored.reason().c_str());
        return false;
    }
    return storeProductInIndex();
}

// Touches the index alone and does not need m_store.
bool InstallProductTask::storeProductInIndex()
{
    if (!m_currentProduct) return false;
    const char* gameId = m_currentProduct->getGameId().c_str();
    Logger::LogInfo("Serializing product %s to index", gameId);
    if (!StorageDBSerializer::UpdateProductInIndex(*m_currentProduct)) {
        Logger::LogError("Failed to serialize product %s to index: %s", gameId,
                         StorageDBSerializer::LastFailure().c_str());
        return false;
    }
    return true;
}

void InstallProductTask::serializeProductInfo()
{
    if (m_currentProduct) storeProduct();
}

void InstallProductTask::serializeProductInfoToIndex() { storeProductInIndex(); }

void InstallProductTask::storeFileRecords(const Status& stored, const char* line)
{
    if (stored.ok()) return;
    // Only the scanner's batches come this way (the downloader and the updater store theirs in
    // the open records and end the run on a failure). They go before the product is written
    // whole in this run, which carries their records, and a product new to this machine has no
    // records to add them to yet: a failure here loses nothing.
    Logger::LogError(line, m_currentProduct->getGameId().c_str());
}

// Without a product, a file or open records there is nothing to write, and the call returns
// silently. The single file travels as a list of one, so that all four overloads share
// storeFiles() and the failure handling in storeFileRecords().
void InstallProductTask::serializeFileState(InstalledFileInfo::Ptr file)
{
    if (!m_currentProduct || !file || !m_store) return;
    storeFileRecords(m_store->storeFiles(ProductStore::InstalledFiles{file}), "Failed to store file state of product %s");
}

void InstallProductTask::serializeFilesStates(const InstalledFileList& files)
{
    // An empty list returns before the storage is touched; otherwise the entries are copied into
    // the container type that storeFiles() takes.
    if (!m_currentProduct || files.empty() || !m_store) return;
    storeFileRecords(m_store->storeFiles(ProductStore::InstalledFiles(files.begin(), files.end())),
                     "Failed to store file states of product %s");
}

void InstallProductTask::serializeFileState(DownloadingFileInfo::Ptr file)
{
    if (!m_currentProduct || !file || !m_store) return;
    storeFileRecords(m_store->storeFiles(ProductStore::DownloadingFiles{file}),
                     "Failed to store file state of product %s");
}

void InstallProductTask::serializeFilesStates(const DownloadingFileList& files)
{
    if (!m_currentProduct || files.empty() || !m_store) return;
    storeFileRecords(m_store->storeFiles(ProductStore::DownloadingFiles(files.begin(), files.end())),
                     "Failed to store file states of product %s");
}

void InstallProductTask::postNotification_StatusCode(EInstallStatusCode code)
{
    // Set before posting, because the progress notification reads the code from this member.
    m_statusCode = code;
    postNotification_Progress();
}

void InstallProductTask::postNotification_Progress()
{
    if (!m_currentProduct) return;
    float fraction = 0.0f;
    uint64_t total = 0;
    m_currentProduct->getSyncProgress(fraction, total);
    // From the file update onwards the download is over, so progress is held at full whatever the
    // synchronizer's figures say. Before that a fraction of 0.25 goes out as 0.25 and is logged as
    // 25.00%.
    if (m_statusCode >= ISC_UpdatingGameFiles) fraction = 1.0f;
    ProductInstallProgressStruct payload;
    payload.product = m_currentProduct->constructProductPresentationData();
    payload.statusCode = m_statusCode;
    payload.progress = fraction;
    payload.totalBytes = total;
    progressEvent.notify(this, payload);
    Logger::LogInfo("Install progress: %3.2f%%, status %d", static_cast<double>(fraction) * 100.0,
                    static_cast<int>(m_statusCode));
}

void InstallProductTask::postNotification_StateChanged(const ProductPresentationData::Ptr& data)
{
    ProductStateChangedStruct payload;
    payload.product = data;
    stateChangedEvent.notify(this, payload);
}

// Needs a product record, even an unsaved one as in lockProduct(), because the payload is built
// from it.
void InstallProductTask::postNotification_Finished(EInstallResult result)
{
    ProductInstallResultStruct payload;
    payload.product = m_currentProduct->constructProductPresentationData();
    payload.result = result;
    releaseScheduledIdentity();
    resultEvent.notify(this, payload);
}

// Settles the end of a run in a fixed order: result, product state, storage, release of the
// records, notification. The argument is only a proposal, since an earlier result from abort() or
// onAuthLost() takes precedence. m_currentProduct must be set.
void InstallProductTask::taskFinished(EInstallResult result)
{
    setResultIfUnset(result);
    EInstallResult kept = *getResult();
    bool store = true;
    // The kept result decides, not the step that ended the run: a licence lost mid-download ends
    // the download as an abort, and the product must still get the not-authorized state.
    if (kept == IR_NotAuthorized) {
        // A licence lost during an update leaves the installed game as it was. A game this client
        // never finished installing has nothing to play: it keeps the state it had (an offline
        // game stays offline) rather than turning into an installed one, and one new to this
        // machine leaves no record behind at all.
        if (!m_productWasStored) {
            m_currentProduct->setProductState(PS_None, true);
            store = false;
        } else if (m_storedState == PS_Installed || m_storedState == PS_Updating ||
                   m_storedState == PS_UpdatingUnplayable) {
            m_currentProduct->setProductState(PS_Installed, true);
        } else {
            // For example, a game stored as PS_Offline was moved to PS_Updating by this run and
            // now goes back to PS_Offline.
            m_currentProduct->setProductState(m_storedState, true);
        }
    }
    // Covers a game put back to PS_Installed after a lost licence: it still carries the
    // identification of the update that will not happen. States in progress keep theirs.
    if (m_currentProduct->getProductState() == PS_Installed) m_currentProduct->setRemoteIdentification(ProductIdentification::Ptr());
    // finalizeInstallation stored the installed product already, in the state it ends in.
    if (kept == IR_UpToDate && m_finalProductStored) store = false;
    if (store) {
        // An aborted run updates only the index entry; other outcomes write the full record as
        // well. This has to come before releaseProduct(), since storeProduct() fails once the
        // records are closed.
        const bool stored = kept == IR_Aborted ? storeProductInIndex() : storeProduct();
        if (!stored && kept == IR_UpToDate) {
            // Nothing says the game is installed once this process ends: not up to date.
            kept = IR_DiskAccessProblem;
            std::lock_guard<std::mutex> guard(m_lock);
            m_result = kept;
        }
    }
    // Released before the result goes out, so that whoever hears it may start the next run.
    releaseProduct();
    postNotification_Finished(kept);
}

void InstallProductTask::abort()
{
    // The signal comes first, so steps that watch it, such as depot loading, stop even when no
    // synchronizer exists yet.
    m_abortSignal->set();
    {
        // Once every file is in place the run completes: "aborted" would not match the disk.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_result && !m_filesInPlace) m_result = IR_Aborted;
    }
    // Called after the lock is released, because abortSynchronizer() takes the same non-recursive
    // mutex.
    abortSynchronizer();
}

void InstallProductTask::onAuthLost()
{
    // Set before abort(), which would otherwise store IR_Aborted first and hide the lost licence.
    // taskFinished() relies on this to choose the product's state.
    setResultIfUnset(IR_NotAuthorized);
    abort();
}

}  // namespace OrvaneClient
