#include "subsystems/ProductFilesDownloader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MemoryStream.h>

#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "common/ScopeTimer.h"
#include "common/Settings.h"
#include "common/Utilities.h"
#include "http/CredentialMasker.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"
#include "subsystems/CalculateHashFeedback.h"
#include "subsystems/CalculateHashOperation.h"
#include "subsystems/DirtyFilesSerializer.h"
#include "subsystems/DownloadFilePartFeedback.h"
#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/FileDataSync.h"
#include "subsystems/FileSystem.h"
#include "subsystems/HttpManager.h"
#include "subsystems/OperationsManager.h"
#include "subsystems/ProductFilesDownloadListener.h"
#include "subsystems/RootedFolder.h"
#include "subsystems/StreamingFileHash.h"
#include "subsystems/SyncHTTPRequest.h"
#include "utils/ZipPartReader.h"

namespace OrvaneClient {

namespace {

// While first queuing, sending starts once this many parts wait.
const size_t kQueuedPartsBeforeSending = 7;
// Records between two "Allocating disk space..." lines.
const size_t kAllocationLogInterval = 1000;
// The longest the download loop sleeps without looking at the abort signal and the batch period.
const std::chrono::milliseconds kLongestWait(1000);

// The longest pause may be set for a whole process by ORVANE_DOWNLOAD_RETRY_PAUSE_MAX_MS (a
// positive number of milliseconds), so a test that stops the store for good need not wait out
// a hundred two-second pauses in a program it starts.
ProductFilesDownloader::RetryPause InitialRetryPause()
{
    ProductFilesDownloader::RetryPause pause;
    if (const char* text = std::getenv("ORVANE_DOWNLOAD_RETRY_PAUSE_MAX_MS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end && *end == '\0' && value > 0 && value <= 60000) {
            pause.longest = std::chrono::milliseconds(value);
            pause.first = std::min(pause.first, pause.longest);
        }
    }
    return pause;
}

std::mutex g_defaultPauseMutex;
ProductFilesDownloader::RetryPause g_defaultPause = InitialRetryPause();

bool IsDownloadingState(DownloadingFileState state)
{
    return state == DFS_NeedsDownloading || state == DFS_Downloading || state == DFS_Hashing;
}

std::string MaskedUrl(const std::string& url) { return Http::CredentialMasker::MaskQuery(url); }

// What a part's feedback says about the part itself, whatever its outcome.
void DescribePart(const DownloadFilePartInfo& part, DownloadFilePartFeedback& feedback)
{
    feedback.path = part.path;
    feedback.fileOffset = part.fileOffset;
    feedback.writeOffset = part.writeOffset;
    feedback.index = part.index;
    feedback.outputSize = part.outputSize;
    feedback.storedSize = part.storedSize;
    feedback.compressed = part.compressed;
}

// The feedback of a part that brought no bytes.
std::unique_ptr<DownloadFilePartFeedback> FeedbackFor(const DownloadFilePartInfo& part, int32_t error, int32_t httpStatus)
{
    auto feedback = std::make_unique<DownloadFilePartFeedback>();
    feedback->setError(error);
    DescribePart(part, *feedback);
    feedback->httpStatus = httpStatus;
    return feedback;
}

Poco::Net::HTTPResponse::HTTPStatus AsStatus(int32_t status)
{
    return static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status);
}

}  // namespace

int32_t classifyHttpResponse(int32_t httpStatus)
{
    switch (httpStatus) {
    case 200: case 201: case 202: case 204: case 205: case 206:
        return DownloadFilePartFeedback::kComplete;
    case 203: case 300: case 301: case 302: case 303: case 304: case 305: case 307:
    case 400: case 401: case 402: case 403:
        return DownloadFilePartFeedback::kFailed;
    case 100: case 101: case 404: case 500: case 501: case 502: case 503: case 504: case 505:
        return DownloadFilePartFeedback::kFailedForGood;
    default:
        break;
    }
    if (httpStatus >= 405 && httpStatus <= 417) return DownloadFilePartFeedback::kFailed;
    Logger::LogWarning("Unhandled error code %d", httpStatus);
    return DownloadFilePartFeedback::kFailed;
}

ProductFilesDownloader::ProductFilesDownloader(const ProductInfo::Ptr& product,
                                               ProductFilesSynchronizerCallbackInterface& callback,
                                               const AbortSignal::Ptr& abortSignal, FreeSpaceSource::Ptr freeSpace)
    : m_product(product),
      m_callback(callback),
      m_abortSignal(abortSignal),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpaceSource::current()),
      m_serializer(new DirtyFilesSerializer(callback, abortSignal)),
      m_listenerTarget(std::make_shared<DownloadListenerTarget>()),
      m_secureUrlCache(new SecureUrlCache),
      m_pool(new OperationsManager(m_resultsQueue))
{
    m_retryPause = defaultRetryPause();
    m_listenerTarget->downloader = this;
    m_handlers.registerHandler<DownloadFilePartFeedback>(&ProductFilesDownloader::handleDownloadOperationComplete);
    m_handlers.registerHandler<CalculateHashFeedback>(&ProductFilesDownloader::handleCalculateHash);
}

ProductFilesDownloader::~ProductFilesDownloader()
{
    cancelInProgressParts();
    {
        // Waits for a listener inside a handler; later answers find no downloader.
        std::lock_guard<std::mutex> lock(m_listenerTarget->mutex);
        m_listenerTarget->downloader = nullptr;
    }
    m_pool->abort();
    m_pool.reset();
    m_resultsQueue.clear();
}

ProductFilesDownloader::RetryPause ProductFilesDownloader::defaultRetryPause()
{
    std::lock_guard<std::mutex> lock(g_defaultPauseMutex);
    return g_defaultPause;
}

void ProductFilesDownloader::setDefaultRetryPause(const RetryPause& pause)
{
    std::lock_guard<std::mutex> lock(g_defaultPauseMutex);
    g_defaultPause = pause;
}

// ---------------------------------------------------------------------------------------------
// Result and abort

bool ProductFilesDownloader::isAborted() const { return m_abortSignal->isSet(); }

OptionalInstallResult ProductFilesDownloader::getInstallResult() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_result;
}

void ProductFilesDownloader::setResult(EInstallResult result)
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    m_result = result;
}

void ProductFilesDownloader::failWith(EInstallResult result)
{
    m_abortSignal->set();
    setResult(result);
}

void ProductFilesDownloader::abort(EInstallResult result)
{
    std::string linkRequest;
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_abortSignal->set();
        m_result = result;
        linkRequest = m_linkRequestId;
    }
    m_abortWake.notify_all();
    m_resultsQueue.wakeUpAll();
    // A link request may wait long (a hundred attempts against a silent store, or parked until
    // the user signs in again); the abort must not wait for it.
    if (!linkRequest.empty()) HttpManager::Instance()->cancelRequest(linkRequest);
}

// ---------------------------------------------------------------------------------------------
// Reconciling earlier downloads and choosing files

void ProductFilesDownloader::scanDownloadedFiles()
{
    ScopeTimer timer("Scanning downloaded files");
    ProductFiles& files = m_product->getFiles();
    std::vector<DownloadingFileInfo::Ptr> unusable;
    for (const auto& entry : files.downloading()) {
        if (isAborted()) break;
        DownloadingFileInfo::Ptr file = entry.second;
        const std::string& path = file->getFileInfo().getPath();
        const RemoteFileDefinition::Ptr definition = files.findRemoteFileInfo(path);
        if (!Utilities::GetFileExists(file->getFullPath())) {
            Logger::LogInfo("Downloaded file %s disappeared, dropping; info: (%s)", file->getFullPath().c_str(),
                            file->getDebugInfoString().c_str());
            unusable.push_back(file);
            continue;
        }
        uint64_t size = 0;
        if (FileSystem::getFileSize(file->getFullPath(), size)) file->setSize(size);
        if (!definition || !definition->matchesExceptHash(file->getFileInfo())) {
            Logger::LogInfo("Downloaded file %s definition changed since last download, dropping; info: (%s)",
                            path.c_str(), file->getDebugInfoString().c_str());
            unusable.push_back(file);
            continue;
        }
        file->setRemoteDefinition(definition);
        switch (file->getState()) {
        case DFS_Hashing:
            startHashingFile(file);
            break;
        case DFS_DownloadedAndVerified:
            if (!definition->matchesFully(file->getFileInfo())) unusable.push_back(file);
            break;
        case DFS_FailedPermanently:
            unusable.push_back(file);
            break;
        default:
            break;
        }
    }
    for (DownloadingFileInfo::Ptr file : unusable) {
        if (isAborted()) break;
        deleteUnusableFile(file);
        files.removeDownloadingFileInfo(file->getFileInfo().getPath());
    }
}

void ProductFilesDownloader::deleteUnusableFile(DownloadingFileInfo::Ptr file)
{
    Logger::LogInfo("Deleting unusable failed file %s", file->getFileInfo().getPath().c_str());
    // A file that is already gone needs no deleting (and no error line saying so).
    struct stat item {};
    RootedFolder downloads(m_product->getDownloadsPath());
    if (downloads.statItem(file->getFileInfo().getPath(), item)) downloads.deleteFile(file->getFileInfo().getPath());
    file->fileDeleted();
}

bool ProductFilesDownloader::doesFileNeedDownloading(const RemoteFileDefinition::Ptr& definition) const
{
    if (!definition) return false;
    const ProductFiles& files = m_product->getFiles();
    const InstalledFileInfo::Ptr installed = files.findInstalledFileInfo(definition->getPath());
    if (installed && installed->getFileInfo().matchesFully(*definition)) return false;
    const DownloadingFileInfo::Ptr downloading = files.findDownloadingFileInfo(definition->getPath());
    if (downloading && downloading->getState() == DFS_DownloadedAndVerified &&
        downloading->getFileInfo().matchesFully(*definition)) {
        return false;
    }
    return true;
}

void ProductFilesDownloader::chooseFilesNeededForUpdate()
{
    ScopeTimer timer("Choosing files needed for update");
    m_callback.postNotification_StatusCode(ISC_CheckingDownloadedFiles);
    ProductFiles& files = m_product->getFiles();
    for (const auto& entry : files.remote()) {
        if (isAborted()) break;
        const RemoteFileDefinition::Ptr& definition = entry.second;
        if (!doesFileNeedDownloading(definition)) continue;
        Logger::LogChannelInfo("FilesNeededForUpdate", "File %s needs downloading for product %s",
                               definition->getPath().c_str(), m_product->getGameId().c_str());
        DownloadingFileInfo::Ptr existing = files.findDownloadingFileInfo(definition->getPath());
        if (existing) {
            existing->setRemoteDefinition(definition);
            continue;
        }
        DownloadingFileInfo::Ptr file(new DownloadingFileInfo(definition, m_product->getDownloadsPath(), DFS_NeedsDownloading));
        files.addDownloadingFileInfo(file);
        m_serializer->queue(file);
    }
    m_serializer->flush();
}

// ---------------------------------------------------------------------------------------------
// Preallocation

bool ProductFilesDownloader::allocateDiskSpace()
{
    ScopeTimer timer("Allocating disk space");
    Logger::LogInfo("Allocating disk space...");
    const ProductFiles::DownloadingMap& downloading = m_product->getFiles().downloading();
    if (downloading.empty()) return true;

    // Files already on disk at their full size (verified downloads, a resumed run) take no more
    // room; counting them again would refuse a resume on a disk that has the space.
    uint64_t required = 0;
    for (const auto& entry : downloading) {
        DownloadingFileInfo::Ptr file = entry.second;
        const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
        const uint64_t size = definition ? definition->getSize() : file->getFileInfo().getSize();
        uint64_t present = 0;
        if (!FileSystem::getFileSize(file->getFullPath(), present)) present = 0;
        required += size - std::min(size, present);
    }
    const uint64_t free = m_freeSpace->freeSpaceForPath(downloading.begin()->second->getFullPath());
    if (required >= free) {
        Logger::LogError("There is not enought space for allocating files: required= %" PRIu64 ", free= %" PRIu64
                         ", aborting.",
                         required, free);
        failWith(IR_OutOfDiskSpace);
        return false;
    }
    // Moving onto another file system copies each file: the library needs the room as well.
    const std::string& library = m_product->getLocalPath();
    if (!m_freeSpace->shareFileSystem(m_product->getDownloadsPath(), library)) {
        uint64_t libraryRequired = 0;
        for (const auto& entry : downloading) {
            const FileInformation& info = entry.second->getFileInfo();
            if (info.getType() == FT_SupportFile) continue;
            uint64_t replaced = 0;
            if (!FileSystem::getFileSize(m_product->getPathForInstallation(info), replaced)) replaced = 0;
            libraryRequired += info.getSize() - std::min(info.getSize(), replaced);
        }
        const uint64_t libraryFree = m_freeSpace->freeSpaceForPath(library);
        if (libraryRequired >= libraryFree) {
            Logger::LogError("There is not enought space in the library %s: required= %" PRIu64 ", free= %" PRIu64
                             ", aborting.",
                             library.c_str(), libraryRequired, libraryFree);
            failWith(IR_OutOfDiskSpace);
            return false;
        }
    }

    // Created below the downloads folder without following links (see RootedFolder).
    RootedFolder downloadsFolder(m_product->getDownloadsPath());
    size_t count = 0;
    for (const auto& entry : downloading) {
        if (isAborted()) return true;
        if (count > 0 && count % kAllocationLogInterval == 0) Logger::LogInfo("Allocating disk space...");
        ++count;
        DownloadingFileInfo::Ptr file = entry.second;
        const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
        Status status;
        if (file->getState() != DFS_NeedsDownloading || !definition) {
            // A resumed file is written where it is: never below a link planted since.
            struct stat item {};
            if (downloadsFolder.statItem(file->getFileInfo().getPath(), item, &status) || status.errorNumber() == ENOENT) {
                continue;
            }
            Logger::LogError("Cannot reach downloaded file %s: %s", file->getFullPath().c_str(), status.message().c_str());
            failWith(IR_DiskAccessProblem);
            return false;
        }
        if (!downloadsFolder.createNewFile(file->getFileInfo().getPath(), definition->getSize(), &status)) {
            Logger::LogError("Failed to allocated disk space for file %s, aborting: %s", file->getFullPath().c_str(),
                             status.message().c_str());
            const bool full = status.errorNumber() == ENOSPC || status.errorNumber() == EDQUOT;
            failWith(full ? IR_OutOfDiskSpace : IR_DiskAccessProblem);
            return false;
        }
        file->setHash(std::string());
        file->setSize(definition->getSize());
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The download loop

bool ProductFilesDownloader::downloadNeededFiles()
{
    if (isAborted()) return false;
    std::vector<DownloadingFileInfo::Ptr> files;
    for (const auto& entry : m_product->getFiles().downloading()) files.push_back(entry.second);
    for (DownloadingFileInfo::Ptr file : files) {
        if (isAborted()) break;
        if (file->getState() == DFS_NeedsDownloading || file->getState() == DFS_Downloading) startDownloadingFile(file);
        if (m_queue.size() >= kQueuedPartsBeforeSending) {
            dispatchResults();
            processDownloadQueue();
            storeBatchIfDue();
        }
    }
    while (!isAborted() && !getDownloadTasksFinished()) {
        dispatchResults();
        releaseDueRetries();
        processDownloadQueue();
        storeBatchIfDue();
        if (isAborted() || getDownloadTasksFinished()) break;
        if (m_queue.empty() && m_inProgress.empty() && m_pausedParts.empty() && m_hashesInFlight == 0 &&
            m_resultsQueue.empty()) {
            // Nothing is on its way that could finish the files still open: waiting would be forever.
            Logger::LogError("Download loop has no work left but files are not finished");
            break;
        }
        waitForWork();
    }
    m_serializer->flush();
    failIfNotDurable();

    if (!isAborted()) {
        m_secureUrlCache->clear();
        if (sanityCheckDownloadedFiles()) return true;
        failWith(IR_DiskAccessProblem);
        return false;
    }
    cancelInProgressParts();
    m_pool->abort();
    m_resultsQueue.clear();
    m_queue.clear();
    m_pausedParts.clear();
    return false;
}

void ProductFilesDownloader::storeBatchIfDue()
{
    if (m_serializer->process()) failIfNotDurable();
}

void ProductFilesDownloader::failIfNotDurable()
{
    const Status& problem = m_serializer->syncProblem();
    if (problem.ok() || isAborted()) return;
    Logger::LogError("Could not flush a downloaded file to the disk: %s", problem.message().c_str());
    failWith(IR_DiskAccessProblem);
}

void ProductFilesDownloader::dispatchResults() { m_handlers.process(*this, m_resultsQueue); }

void ProductFilesDownloader::waitForWork()
{
    std::chrono::milliseconds wait = kLongestWait;
    const Clock::time_point now = Clock::now();
    for (const auto& paused : m_pausedParts) {
        const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(paused.first - now);
        wait = std::min(wait, std::max(due, std::chrono::milliseconds(0)));
    }
    if (wait.count() == 0) return;
    Poco::AutoPtr<Poco::Notification> first(m_resultsQueue.waitDequeueNotification(static_cast<long>(wait.count())));
    // Put back first so that results are handled in the order they came.
    if (first) m_resultsQueue.enqueueUrgentNotification(first);
}

void ProductFilesDownloader::cancelInProgressParts()
{
    HttpManager::Ptr manager = m_inProgress.empty() ? HttpManager::Ptr() : HttpManager::Instance();
    for (PartPtr part : m_inProgress) {
        part->cancelled.store(true);
        if (!part->requestId.empty()) manager->cancelRequest(part->requestId);
    }
    m_inProgress.clear();
}

bool ProductFilesDownloader::getDownloadTasksFinished() const
{
    for (const auto& entry : m_product->getFiles().downloading()) {
        if (IsDownloadingState(entry.second->getState())) return false;
    }
    return true;
}

bool ProductFilesDownloader::sanityCheckDownloadedFiles() const
{
    for (const auto& entry : m_product->getFiles().downloading()) {
        if (entry.second->getState() != DFS_DownloadedAndVerified) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Parts

void ProductFilesDownloader::startDownloadingFile(DownloadingFileInfo::Ptr file)
{
    const uint16_t count = file->getParts().getPartsCount();
    // Parts written by an earlier run are on disk only: such a file is hashed from disk.
    if (count > 0 && file->getParts().getMarkedPartsCount() == 0) {
        m_streamingHashes[file->getFileInfo().getPath()].reset(new StreamingFileHash(file->getFileInfo().getSize()));
    } else {
        m_streamingHashes.erase(file->getFileInfo().getPath());
    }
    if (count > 0) {
        const std::vector<uint32_t>& sizes = file->getPartSizes();
        uint64_t partStart = 0;
        size_t queued = 0;
        for (uint16_t i = 0; i < count; ++i) {
            if (isAborted()) break;
            if (!file->getParts().getPartState(i)) {
                Logger::LogInfo("Requesting file %s. Part %d", file->getFileInfo().getPath().c_str(), static_cast<int>(i));
                queuePart(file, makePart(file, i, partStart), Clock::duration::zero());
                ++queued;
            }
            partStart += i < sizes.size() ? sizes[i] : 0;
        }
        file->downloadStarted();
        // Every part was written by an earlier run: only the hash is left to check.
        if (queued == 0 && !isAborted() && file->getParts().allPartsMarked()) {
            Logger::LogInfo("File %s all parts downloaded.", file->getFileInfo().getPath().c_str());
            startHashingFile(file);
        }
    } else {
        Logger::LogInfo("File %s has size 0, nothing to download.", file->getFileInfo().getPath().c_str());
        startHashingFile(file);
    }
    m_serializer->queue(file);
}

void ProductFilesDownloader::downloadFilePart(DownloadingFileInfo::Ptr file, uint16_t index)
{
    Logger::LogInfo("Requesting file %s. Part %d", file->getFileInfo().getPath().c_str(), static_cast<int>(index));
    const std::vector<uint32_t>& sizes = file->getPartSizes();
    uint64_t partStart = 0;
    for (uint16_t i = 0; i < index && i < sizes.size(); ++i) partStart += sizes[i];
    queuePart(file, makePart(file, index, partStart), Clock::duration::zero());
}

ProductFilesDownloader::PartPtr ProductFilesDownloader::makePart(DownloadingFileInfo::Ptr file, uint16_t index,
                                                                 uint64_t partStart) const
{
    const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
    const std::vector<uint32_t>& sizes = file->getPartSizes();
    const size_t count = sizes.size();
    PartPtr part(new DownloadFilePartInfo);
    part->path = file->getFileInfo().getPath();
    part->url = definition->url;
    SecureUrlCache::tokenizeUrl(part->url, part->linkFirst, part->linkLast);
    if (part->linkFirst.empty()) part->linkFirst = m_product->getGameId();
    part->fileOffset = definition->offset;
    part->partStart = partStart;
    part->index = index;
    part->storedSize = index < count ? sizes[index] : 0;
    part->compressed = definition->isCompressed() && !definition->getPartSizes().empty();
    part->isRedist = definition->getType() == FT_RedistFile;
    if (part->compressed) {
        const uint64_t unit = kCompressedPartUnit;
        part->writeOffset = static_cast<uint64_t>(index) * unit;
        if (index + 1u < count) {
            part->outputSize = kCompressedPartUnit;
        } else {
            // A manifest whose size disagrees with its part count must not make the last part
            // reach before its start or past a part's length.
            const uint64_t size = definition->getSize();
            const uint64_t before = static_cast<uint64_t>(count - 1) * unit;
            part->outputSize = static_cast<uint32_t>(size > before ? std::min<uint64_t>(size - before, unit) : 0);
        }
    } else {
        // Stored bytes are the file's bytes: each part lands where its stored bytes begin, and
        // contributes exactly what it downloads, whatever sizes the manifest listed.
        part->writeOffset = partStart;
        part->outputSize = part->storedSize;
    }
    return part;
}

void ProductFilesDownloader::queuePart(DownloadingFileInfo::Ptr file, PartPtr part,
                                       Clock::duration pause)
{
    file->getDownloadingParts().markPart(part->index);
    if (pause <= Clock::duration::zero()) {
        m_queue.push_back(part);
    } else {
        m_pausedParts.emplace_back(Clock::now() + pause, part);
    }
}

std::chrono::milliseconds ProductFilesDownloader::pauseAfterFailures(int32_t failures) const
{
    std::chrono::milliseconds pause = m_retryPause.first;
    for (int32_t i = 1; i < failures && pause < m_retryPause.longest; ++i) pause *= 2;
    return std::min(pause, m_retryPause.longest);
}

bool ProductFilesDownloader::pauseUnlessAborted(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_resultMutex);
    return !m_abortWake.wait_for(lock, pause, [this] { return m_abortSignal->isSet(); });
}

void ProductFilesDownloader::releaseDueRetries()
{
    if (m_pausedParts.empty()) return;
    const Clock::time_point now = Clock::now();
    std::vector<PartPtr> due;
    auto kept = m_pausedParts.begin();
    for (auto& paused : m_pausedParts) {
        if (paused.first <= now) {
            due.push_back(paused.second);
        } else {
            *kept++ = paused;
        }
    }
    m_pausedParts.erase(kept, m_pausedParts.end());
    // They waited already: they go before parts that never failed.
    for (auto it = due.rbegin(); it != due.rend(); ++it) m_queue.push_front(*it);
}

void ProductFilesDownloader::processDownloadQueue()
{
    size_t slots = m_inProgress.size() < kMaxPartsInProgress ? kMaxPartsInProgress - m_inProgress.size() : 0;
    size_t budget = m_queue.size();
    while (slots > 0 && budget > 0 && !m_queue.empty() && !isAborted()) {
        --budget;
        PartPtr part = m_queue.front();
        m_queue.pop_front();

        const Poco::Optional<SecureUrlInfo> cached = m_secureUrlCache->findBinaryFileInCache({part->linkFirst, part->linkLast});
        std::string secureUrl;
        if (cached.isSpecified() && !cached.value().secureUrl.empty()) {
            secureUrl = cached.value().secureUrl;
        } else {
            if (Logger::IsChannelEnabled("InstallProductDebug")) {
                Logger::LogChannelInfo("InstallProductDebug",
                                       "Getting new secure url for binary file %s (tokenized as %s %s), because cache "
                                       "contains %s",
                                       part->url.c_str(), part->linkFirst.c_str(), part->linkLast.c_str(),
                                       MaskedUrl(m_secureUrlCache->dumpContents()).c_str());
            }
            SecureUrlInfo info(part->linkFirst, part->linkLast, part->isRedist);
            bool got = false;
            bool unreadable = false;
            {
                ScopeTimer timer("Getting secure url for " + part->linkLast + ". File: " + part->path);
                got = getNewSecureUrl(part, info, kSecureUrlAttempts, unreadable);
            }
            if (!got) {
                m_secureUrlCache->clear();
                if (unreadable && !isAborted()) {
                    // The store answered without a usable link: the part counts a failed attempt
                    // and is tried again after a pause, so it is never left unsent and a store
                    // that keeps answering so ends the installation at the part's failure limit.
                    auto feedback = FeedbackFor(*part, DownloadFilePartFeedback::kFailed, 200);
                    m_inProgress.push_back(part);
                    m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
                } else {
                    m_queue.push_front(part);
                }
                return;
            }
            secureUrl = info.secureUrl;
        }
        sendPartRequest(part, secureUrl);
        m_inProgress.push_back(part);
        --slots;
        Logger::LogInfo("New download in progress: %s (%s): %" PRIu64 "-%" PRIu64 " (size: %u)%s, part index: %u",
                        part->url.c_str(), part->path.c_str(), part->fileOffset, part->fileOffset + part->storedSize,
                        part->storedSize, part->compressed ? "(compressed)" : "(not compressed)",
                        static_cast<unsigned>(part->index));
    }
}

void ProductFilesDownloader::sendPartRequest(PartPtr part, const std::string& secureUrl)
{
    Http::IHttpClient::ListenerPtr listener(new ProductFilesDownloadListener(m_listenerTarget, part));
    part->requestId = HttpManager::Instance()->downloadFilePart(secureUrl, part->fileOffset, part->partStart,
                                                                part->storedSize, listener);
}

bool ProductFilesDownloader::getNewSecureUrl(PartPtr part, SecureUrlInfo& info, int32_t attempts,
                                             bool& unreadable)
{
    unreadable = false;
    const ProductIdentification::Ptr& identification = m_product->getRemoteIdentification();
    const std::string timestamp = std::to_string(identification ? identification->manifestTimestamp : 0);
    // One budget of attempts, each sent once, and one deadline over all of them: a store that
    // takes connections and never answers ends the installation within minutes, not a day.
    const Clock::time_point deadline = Clock::now() + linkDeadline();
    for (int32_t left = attempts, failures = 1;; --left, ++failures) {
        Http::HttpRequest request = info.isRedist
                                        ? Http::RequestFactory::getRedistributableBinary(info.first, info.second)
                                        : Http::RequestFactory::getDepotBinaryFileUrl(info.first, timestamp, info.second);
        Http::HttpResponse response;
        {
            std::lock_guard<std::mutex> lock(m_resultMutex);
            m_linkRequestId = request.requestId;
        }
        // An abort raised before the id was visible is seen here, one raised after it cancels
        // the request.
        const int32_t outcome = SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT,
                                                             true, [this] { return isAborted(); }, deadline);
        {
            std::lock_guard<std::mutex> lock(m_resultMutex);
            m_linkRequestId.clear();
        }
        if (isAborted()) return false;
        const std::string requestUrl = MaskedUrl(Http::UrlPrinter::UrlToString(request));
        const bool answered = outcome == SyncHTTPRequest::RESULT_ANSWERED;
        if (answered && response.statusCode == 200) {
            std::string link;
            try {
                Poco::JSON::Parser parser;
                const Poco::JSON::Object::Ptr document = parser.parse(response.body).extract<Poco::JSON::Object::Ptr>();
                if (document && document->has("link")) link = document->getValue<std::string>("link");
            } catch (const Poco::Exception&) {
            } catch (const std::exception&) {
            }
            if (!link.empty()) {
                info.secureUrl = link;
                m_secureUrlCache->addItem(info);
                return true;
            }
            Logger::LogError("Parsing link for file %s from url %s failed: %s", part->path.c_str(), requestUrl.c_str(),
                             Http::CredentialMasker::MaskJson(response.body).c_str());
            unreadable = true;
            return false;
        }
        if (answered && response.statusCode == 403) {
            Logger::LogError("Access to binary file %s (gid: %s) forbidden", info.second.c_str(), info.first.c_str());
            failWith(IR_NotAuthorized);
            return false;
        }
        if (!answered && Clock::now() >= deadline) {
            Logger::LogError("No answer for the link to binary file %s (gid: %s) at url %s within %lld s",
                             info.second.c_str(), info.first.c_str(), requestUrl.c_str(),
                             static_cast<long long>(linkDeadline().count()));
            failWith(IR_ConnectionProblem);
            return false;
        }
        if (!answered && left != 1) {
            if (isAborted()) return false;
            Logger::LogWarning("Timeout while trying to get access to binary file %s (gid: %s) at url %s. Attempts "
                               "remaining: %d.",
                               info.second.c_str(), info.first.c_str(), requestUrl.c_str(), left);
            // A store that refuses connections answers at once: without a pause every attempt
            // would be spent within a second of a short outage.
            if (!pauseUnlessAborted(pauseAfterFailures(failures))) return false;
            continue;
        }
        const int32_t status = answered ? response.statusCode : 0;
        Logger::LogError("Server error while trying to get access to binary file %s (gid: %s) at url %s, response code "
                         "%d",
                         info.second.c_str(), info.first.c_str(), requestUrl.c_str(), status);
        ProblemReporter::Instance().failedGettingFileUrl(m_product->getGameId(), m_product->getGameName(), part->path,
                                                         requestUrl, AsStatus(status));
        failWith(IR_ConnectionProblem);
        return false;
    }
}

std::chrono::seconds ProductFilesDownloader::linkDeadline()
{
    const std::string text = Settings::Get("LINK_DEADLINE_SECONDS");
    char* end = nullptr;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || seconds <= 0) return std::chrono::seconds(180);
    return std::chrono::seconds(seconds);
}

void ProductFilesDownloader::removeInProgressDownload(const std::string& path, uint16_t index)
{
    m_inProgress.remove_if([&](PartPtr part) { return part->index == index && part->path == path; });
}

// ---------------------------------------------------------------------------------------------
// Answers (delivery thread)

void ProductFilesDownloader::handleContentResponse(PartPtr part, const Http::HttpRequest& request,
                                                   Http::HttpResponse&& response)
{
    auto feedback = std::make_unique<DownloadFilePartFeedback>();
    int32_t errorClass = classifyHttpResponse(response.statusCode);
    if (errorClass == DownloadFilePartFeedback::kComplete) {
        if (response.body.size() == part->storedSize) {
            feedback->bytes = std::move(response.body);
            Logger::LogInfo("%u bytes of %s (%s) downloaded.", part->storedSize, request.path.c_str(), part->path.c_str());
        } else {
            Logger::LogWarning("Only %zu of part for file %s downloaded? Should be %u", response.body.size(),
                               request.path.c_str(), part->storedSize);
            errorClass = DownloadFilePartFeedback::kFailed;
        }
    } else {
        Logger::LogWarning("ResponseCode %d while downloading file %s from %s", response.statusCode, part->path.c_str(),
                           ("url " + MaskedUrl(Http::UrlPrinter::UrlToString(request)) + " " +
                            Http::UrlPrinter::RangeToString(request))
                               .c_str());
        if (response.statusCode == 403) {
            // An expired or refused link would meet the same 403 on every retry: drop it so the
            // next attempt asks the store for a new one.
            SecureUrlInfo info(part->linkFirst, part->linkLast, part->isRedist);
            m_secureUrlCache->removeItem(info);
        }
    }
    feedback->setError(errorClass);
    DescribePart(*part, *feedback);
    feedback->httpStatus = response.statusCode;
    m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
}

void ProductFilesDownloader::handleContentError(PartPtr part, const Http::HttpRequest& request)
{
    auto feedback = FeedbackFor(*part, DownloadFilePartFeedback::kNoAnswer, 0);
    const Poco::Optional<SecureUrlInfo> cached = m_secureUrlCache->findBinaryFileInCache({part->linkFirst, part->linkLast});
    if (cached.isSpecified()) {
        Logger::LogError("Internal server error (request: %s) while trying to get access to binary file %s",
                         request.requestId.c_str(), MaskedUrl(cached.value().secureUrl).c_str());
        m_secureUrlCache->removeItem(cached.value());
    }
    m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
}

// ---------------------------------------------------------------------------------------------
// Results (install task's thread)

void ProductFilesDownloader::handleDownloadOperationComplete(const DownloadFilePartFeedback& feedback)
{
    DownloadingFileInfo::Ptr file = m_product->getFiles().findDownloadingFileInfo(feedback.path);
    if (!file) {
        removeInProgressDownload(feedback.path, feedback.index);
        return;
    }
    if (isAborted()) return;
    if (feedback.error() == DownloadFilePartFeedback::kComplete) {
        // The next part goes out before this one is written and hashed, so the connection does
        // not stand idle for that time: with 1 MiB parts it stood idle about half the time.
        removeInProgressDownload(feedback.path, feedback.index);
        processDownloadQueue();
    }
    handleFilePartDownloaded(feedback, file);
    m_callback.postNotification_Progress();
    processDownloadQueue();
}

bool ProductFilesDownloader::writePart(const DownloadFilePartFeedback& feedback, DownloadingFileInfo::Ptr file,
                                       bool& retry)
{
    retry = false;
    const std::string target = Utilities::AppendPath(m_product->getDownloadsPath(), file->getFileInfo().getPath());
    if (!feedback.compressed) {
        // Never more than arrived, whatever the part claims to contribute.
        const size_t size = std::min<size_t>(feedback.outputSize, feedback.bytes.size());
        if (FileSystem::writeToFile(target, feedback.writeOffset, feedback.bytes.data(), size)) {
            streamToHash(file->getFileInfo().getPath(), feedback.writeOffset, feedback.bytes.data(), size);
            return true;
        }
        Logger::LogError("Writing to file '%s' failed..", target.c_str());
        return false;
    }
    // Only the part's own entry header is trusted, and only as far as it agrees with the sizes the
    // manifest gives: a part that lies about itself came damaged or hostile, and is fetched again.
    std::string inflated;
    std::string problem;
    if (!ZipPartReader::Inflate(feedback.bytes.data(), feedback.bytes.size(), feedback.outputSize, inflated, problem)) {
        Logger::LogError("Extracting file '%s' part %u failed: %s", target.c_str(), static_cast<unsigned>(feedback.index),
                         problem.c_str());
        retry = true;
        return false;
    }
    // A part never writes into the next one's bytes; a short one leaves zeros the hash will catch.
    const size_t size = std::min<size_t>(inflated.size(), feedback.outputSize);
    if (FileSystem::writeToFile(target, feedback.writeOffset, inflated.data(), size)) {
        // The inflated bytes are not needed any more: a part held until the parts before it come
        // keeps them instead of a copy.
        inflated.resize(size);
        const auto found = m_streamingHashes.find(file->getFileInfo().getPath());
        if (found != m_streamingHashes.end() && !found->second->add(feedback.writeOffset, std::move(inflated))) {
            m_streamingHashes.erase(found);
        }
        return true;
    }
    Logger::LogError("Extracting or writing to file '%s' failed..", target.c_str());
    return false;
}

void ProductFilesDownloader::handleFilePartDownloaded(const DownloadFilePartFeedback& feedback,
                                                      DownloadingFileInfo::Ptr file)
{
    const std::string& path = file->getFileInfo().getPath();
    removeInProgressDownload(feedback.path, feedback.index);
    file->getDownloadingParts().unmarkPart(feedback.index);

    int32_t errorClass = feedback.error();
    if (errorClass == DownloadFilePartFeedback::kComplete) {
        bool retry = false;
        if (feedback.outputSize == 0) {
            file->getParts().markPart(feedback.index);
            Logger::LogInfo("File %s part %hu downloaded.", path.c_str(), feedback.index);
        } else if (writePart(feedback, file, retry)) {
            file->getParts().markPart(feedback.index);
            // Written back while the rest downloads, so that flushing the finished file before
            // its verified record is stored finds little left to write.
            FileDataSync::startWriteback(file->getFullPath());
            Logger::LogInfo("File %s part %hu downloaded%s. In progress downloads: %zu, queued downloads: %zu",
                            path.c_str(), feedback.index, feedback.compressed ? " and extracted" : "",
                            m_inProgress.size(), m_queue.size());
        } else if (!retry) {
            file->downloadingFailedPermanently();
            failWith(IR_DiskAccessProblem);
            m_serializer->queue(file);
            return;
        } else {
            errorClass = DownloadFilePartFeedback::kFailed;
        }
        if (errorClass == DownloadFilePartFeedback::kComplete) {
            if (file->getState() == DFS_Downloading && file->getParts().allPartsMarked()) {
                Logger::LogInfo("File %s all parts downloaded.", path.c_str());
                startHashingFile(file);
            }
            m_serializer->queue(file);
            return;
        }
    }

    file->partDownloadFailed(feedback.index);
    const int32_t failures = file->getDownloadErrorCount(feedback.index);
    Logger::LogError("File '%s' part %hu download failed: %d; downloadErrorCount: %d", path.c_str(), feedback.index,
                     errorClass, failures);
    if (errorClass != DownloadFilePartFeedback::kFailedForGood && failures <= kMaxPartFailures) {
        Logger::LogInfo("Requesting file %s. Part %d", path.c_str(), static_cast<int>(feedback.index));
        uint64_t partStart = 0;
        const std::vector<uint32_t>& sizes = file->getPartSizes();
        for (uint16_t i = 0; i < feedback.index && i < sizes.size(); ++i) partStart += sizes[i];
        // Retrying at once is right after a refused or expired link; after silence or a damaged
        // answer the store needs a moment, growing while it stays away.
        const bool wait = errorClass == DownloadFilePartFeedback::kNoAnswer ||
                          (feedback.httpStatus >= 200 && feedback.httpStatus < 300);
        queuePart(file, makePart(file, feedback.index, partStart),
                  wait ? Clock::duration(pauseAfterFailures(failures)) : Clock::duration::zero());
        m_serializer->queue(file);
        return;
    }
    const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
    ProblemReporter::Instance().permanentDownloadFailure(m_product->getGameId(), m_product->getGameName(), path,
                                                         definition ? definition->url : std::string(),
                                                         AsStatus(feedback.httpStatus), static_cast<uint64_t>(failures));
    failWith(IR_ConnectionProblem);
    m_serializer->queue(file);
}

void ProductFilesDownloader::streamToHash(const std::string& path, uint64_t offset, const char* data, size_t size)
{
    const auto found = m_streamingHashes.find(path);
    if (found != m_streamingHashes.end() && !found->second->add(offset, data, size)) m_streamingHashes.erase(found);
}

void ProductFilesDownloader::startHashingFile(DownloadingFileInfo::Ptr file)
{
    const std::string& path = file->getFileInfo().getPath();
    Logger::LogInfo("File %s hashing started", path.c_str());
    const auto streamed = m_streamingHashes.find(path);
    if (streamed != m_streamingHashes.end() && streamed->second->complete()) {
        // Every byte went through the hash on its way to disk: the result is ready now, and
        // goes through the results queue like one from the pool.
        Logger::LogInfo("File %s hashed while downloading", path.c_str());
        auto feedback = std::make_unique<CalculateHashFeedback>(path, streamed->second->hash());
        feedback->setError(0);
        m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
    } else {
        m_pool->performAsync(std::make_unique<CalculateHashOperation>(path, file->getFullPath()));
    }
    if (streamed != m_streamingHashes.end()) m_streamingHashes.erase(streamed);
    ++m_hashesInFlight;
    file->hashingStarted();
}

void ProductFilesDownloader::handleCalculateHash(const CalculateHashFeedback& feedback)
{
    if (m_hashesInFlight > 0) --m_hashesInFlight;
    DownloadingFileInfo::Ptr file = m_product->getFiles().findDownloadingFileInfo(feedback.path());
    if (!file) return;
    const std::string& path = file->getFileInfo().getPath();
    const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
    if (feedback.error() != 0 && !feedback.problem().ok()) {
        // The disk, not the store, is at fault: downloading again would not help, and a problem
        // report would blame the wrong side.
        Logger::LogError("Downloaded file %s cannot be checked: %s", path.c_str(), feedback.problem().message().c_str());
        file->downloadingFailedPermanently();
        failWith(IR_DiskAccessProblem);
        m_serializer->queue(file);
        return;
    }
    if (feedback.error() != 0) {
        Logger::LogError("Hashing failed to complete for file %s", path.c_str());
        file->hashingMismatch();
    } else {
        const std::string expected = definition ? definition->getHash() : std::string();
        if (definition && feedback.hash() == expected) {
            file->hashingCompleteOK(feedback.hash());
        } else if (file->getFileInfo().getSize() != 0) {
            Logger::LogError("Hashing error - should be %s but was %s for file %s", expected.c_str(),
                             feedback.hash().c_str(), path.c_str());
            file->hashingMismatch();
        } else {
            file->hashingCompleteOK(feedback.hash());
        }
    }
    if (file->getState() != DFS_DownloadedAndVerified) {
        if (file->getHashMismatchCount() > kMaxHashMismatches) {
            const Poco::Optional<SecureUrlInfo> cached = [&] {
                std::string first;
                std::string last;
                if (definition) SecureUrlCache::tokenizeUrl(definition->url, first, last);
                if (first.empty()) first = m_product->getGameId();
                return m_secureUrlCache->findBinaryFileInCache({first, last});
            }();
            const std::string source = cached.isSpecified() ? cached.value().secureUrl
                                                            : (definition ? definition->url : std::string());
            ProblemReporter::Instance().persistentHashMismatch(m_product->getGameId(), m_product->getGameName(), path,
                                                               source);
            file->downloadingFailedPermanently();
            failWith(IR_ServerProblem);
        } else {
            startDownloadingFile(file);
        }
    }
    m_serializer->queue(file);
    if (!isAborted()) m_callback.postNotification_Progress();
}

}  // namespace OrvaneClient
