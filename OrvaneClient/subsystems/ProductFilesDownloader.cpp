#include "subsystems/ProductFilesDownloader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "common/ClientUserPreferences.h"
#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "http/CredentialMasker.h"
#include "http/PartBufferPool.h"
#include "http/UrlPrinter.h"
#include "subsystems/CalculateHashFeedback.h"
#include "subsystems/CalculateHashOperation.h"
#include "subsystems/DirtyFilesSerializer.h"
#include "subsystems/DownloadFilePartFeedback.h"
#include "subsystems/DownloadPlan.h"
#include "subsystems/OperationsManager.h"
#include "subsystems/PartWriter.h"
#include "subsystems/ProductFilesDownloadListener.h"
#include "subsystems/WriteZipPartOperation.h"

namespace OrvaneClient {

namespace {

// While first queuing, sending starts once this many parts wait.
const size_t kQueuedPartsBeforeSending = 7;
// Queued parts whose links are asked for ahead.
const size_t kPartsLookedAhead = 8;
// Zip parts being inflated on the pool, one per core, before no further part is sent: answers
// wait for them in few buffers rather than piling up.
const size_t kZipPartsWrittenAtOnce = 2;

// Says only that a link asked for ahead has come.
class LinkArrivedFeedback : public OperationFeedback {
public:
    static GTypeId classId()
    {
        static const GTypeId id = MakeGTypeId("LinkArrivedFeedback");
        return id;
    }
    GTypeId getId() const override { return classId(); }
};
// The shortest time between two progress notifications while parts arrive.
const std::chrono::milliseconds kProgressInterval(100);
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

Poco::Net::HTTPResponse::HTTPStatus AsStatus(int32_t status)
{
    return static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status);
}

uint64_t SpeedLimit(const std::optional<uint64_t>& given)
{
    if (given) return *given;
    const IUserPreferences* preferences = ClientUserPreferences::Get();
    const int32_t limit = preferences ? preferences->getDownloadSpeedLimit() : 0;
    return limit > 0 ? static_cast<uint64_t>(limit) : 0;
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
    : ProductFilesDownloader(product, callback, abortSignal, std::move(freeSpace), Environment())
{
}

ProductFilesDownloader::ProductFilesDownloader(const ProductInfo::Ptr& product,
                                               ProductFilesSynchronizerCallbackInterface& callback,
                                               const AbortSignal::Ptr& abortSignal, FreeSpaceSource::Ptr freeSpace,
                                               Environment environment)
    : m_product(product),
      m_callback(callback),
      m_abortSignal(abortSignal),
      m_transport(environment.transport ? environment.transport : PartTransport::network()),
      m_serializer(environment.records ? new DirtyFilesSerializer(*environment.records, abortSignal)
                                       : new DirtyFilesSerializer(callback, abortSignal)),
      m_plan(new DownloadPlan(product, callback, *m_serializer, abortSignal,
                              freeSpace ? std::move(freeSpace) : FreeSpaceSource::current())),
      m_scheduler(defaultRetryPause(), SpeedLimit(environment.speedLimit), environment.clock),
      m_links(product, m_transport, abortSignal, [this](int32_t failures) { return m_scheduler.pauseAfterFailures(failures); }),
      m_writer(new PartWriter(product->getDownloadsPath())),
      m_listenerTarget(std::make_shared<DownloadListenerTarget>()),
      m_pool(new OperationsManager(m_resultsQueue))
{
    m_listenerTarget->downloader = this;
    m_handlers.registerHandler<DownloadFilePartFeedback>(&ProductFilesDownloader::handleDownloadOperationComplete);
    m_handlers.registerHandler<CalculateHashFeedback>(&ProductFilesDownloader::handleCalculateHash);
    m_handlers.registerHandler<ZipPartWrittenFeedback>(&ProductFilesDownloader::handleZipPartWritten);
    m_handlers.registerHandler(LinkArrivedFeedback::classId(), &ProductFilesDownloader::handleLinkArrived);
}

void ProductFilesDownloader::listenForLinks(bool listen)
{
    if (!listen) {
        // Returns once no answer is inside the listener: the results queue can then be emptied
        // without a notice arriving while it is.
        m_links.setArrivalListener(nullptr);
        return;
    }
    // The loop sleeps on its results queue; a link's answer wakes it like a part's.
    m_links.setArrivalListener([this] {
        m_resultsQueue.enqueueNotification(new ResultNotification(std::make_unique<LinkArrivedFeedback>()));
    });
}

ProductFilesDownloader::~ProductFilesDownloader()
{
    listenForLinks(false);
    cancelInProgressParts();
    {
        // Waits for a listener inside a handler; later answers find no downloader.
        std::lock_guard<std::mutex> lock(m_listenerTarget->mutex);
        m_listenerTarget->downloader = nullptr;
    }
    m_pool->abort();
    m_pool.reset();
    // Its hashing thread delivers into the results queue: stopped first.
    m_writer.reset();
    m_resultsQueue.clear();
    PartBufferPool::shared().trim();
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
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_abortSignal->set();
        m_result = result;
    }
    m_links.stop();
    m_resultsQueue.wakeUpAll();
}

// ---------------------------------------------------------------------------------------------
// The plan

void ProductFilesDownloader::scanDownloadedFiles()
{
    for (DownloadingFileInfo::Ptr file : m_plan->reconcile()) startHashingFile(file);
}

void ProductFilesDownloader::chooseFilesNeededForUpdate() { m_plan->choose(); }

bool ProductFilesDownloader::allocateDiskSpace()
{
    // The plan's batches went before the owner wrote the product whole; see the header.
    m_serializer->forgetStoreProblem();
    const OptionalInstallResult failure = m_plan->allocate();
    if (failure) failWith(*failure);
    return !failure;
}

bool ProductFilesDownloader::doesFileNeedDownloading(const RemoteFileDefinition::Ptr& definition) const
{
    return m_plan->needsDownloading(definition);
}

// ---------------------------------------------------------------------------------------------
// The download loop

bool ProductFilesDownloader::downloadNeededFiles()
{
    if (isAborted()) return false;
    listenForLinks(true);
    if (m_scheduler.speedLimit() > 0) {
        Logger::LogInfo("Download speed limited to %" PRIu64 " bytes per second", m_scheduler.speedLimit());
    }
    std::vector<DownloadingFileInfo::Ptr> files;
    for (const auto& entry : m_product->getFiles().downloading()) files.push_back(entry.second);
    for (DownloadingFileInfo::Ptr file : files) {
        if (isAborted()) break;
        if (file->getState() == DFS_NeedsDownloading || file->getState() == DFS_Downloading) startDownloadingFile(file);
        if (m_scheduler.queued() >= kQueuedPartsBeforeSending) {
            dispatchResults();
            processDownloadQueue();
            storeBatchIfDue();
        }
    }
    while (!isAborted() && !getDownloadTasksFinished()) {
        dispatchResults();
        processDownloadQueue();
        storeBatchIfDue();
        if (isAborted() || getDownloadTasksFinished()) break;
        if (m_scheduler.idle() && m_hashesInFlight == 0 && m_zipPartsBeingWritten == 0 && m_resultsQueue.empty()) {
            // Nothing is on its way that could finish the files still open: waiting would be forever.
            Logger::LogError("Download loop has no work left but files are not finished");
            break;
        }
        waitForWork();
    }
    m_serializer->flush();
    failIfNotDurable();
    // The parts' buffers are not wanted again until the next download.
    PartBufferPool::shared().trim();

    if (!isAborted()) {
        reportProgress(true);
        m_links.clear();
        if (sanityCheckDownloadedFiles()) return true;
        failWith(IR_DiskAccessProblem);
        return false;
    }
    listenForLinks(false);
    cancelInProgressParts();
    m_pool->abort();
    m_resultsQueue.clear();
    return false;
}

void ProductFilesDownloader::storeBatchIfDue()
{
    if (m_serializer->process()) failIfNotDurable();
}

void ProductFilesDownloader::failIfNotDurable()
{
    if (isAborted()) return;
    const Status& notFlushed = m_serializer->syncProblem();
    if (!notFlushed.ok()) {
        Logger::LogError("Could not flush a downloaded file to the disk: %s", notFlushed.message().c_str());
        failWith(IR_DiskAccessProblem);
        return;
    }
    // A file on disk whose record was lost would be fetched again, or worse, a verified file
    // believed missing: the run ends honestly instead of going on to install the game.
    const Status& notStored = m_serializer->storeProblem();
    if (notStored.ok()) return;
    Logger::LogError("Could not store the records of downloaded files: %s", notStored.message().c_str());
    failWith(IR_DiskAccessProblem);
}

void ProductFilesDownloader::dispatchResults() { m_handlers.process(*this, m_resultsQueue); }

void ProductFilesDownloader::waitForWork()
{
    std::chrono::milliseconds wait = kLongestWait;
    const PartScheduler::TimePoint due = m_scheduler.nextDue();
    if (due != PartScheduler::TimePoint::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - m_scheduler.now());
        // Rounded up: waking a moment early would only find nothing due yet.
        wait = std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0)));
    }
    if (wait.count() == 0) return;
    Poco::AutoPtr<Poco::Notification> first(m_resultsQueue.waitDequeueNotification(static_cast<long>(wait.count())));
    // Put back first so that results are handled in the order they came.
    if (first) m_resultsQueue.enqueueUrgentNotification(first);
}

void ProductFilesDownloader::cancelInProgressParts()
{
    for (PartPtr part : m_scheduler.clear()) {
        part->cancelled.store(true);
        if (!part->requestId.empty()) m_transport->cancel(part->requestId);
    }
}

bool ProductFilesDownloader::getDownloadTasksFinished() const
{
    // Asked after every answer. The search starts at the file that was unfinished last time and
    // goes round once: a game of thousands of files is not rescanned from its first, long
    // finished, file each time.
    const auto& files = m_product->getFiles().downloading();
    auto start = files.find(m_firstUnfinished);
    if (start == files.end()) start = files.begin();
    auto unfinished = [&](const auto& entry) {
        if (!IsDownloadingState(entry.second->getState())) return false;
        m_firstUnfinished = entry.first;
        return true;
    };
    for (auto it = start; it != files.end(); ++it) {
        if (unfinished(*it)) return false;
    }
    for (auto it = files.begin(); it != start; ++it) {
        if (unfinished(*it)) return false;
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
    const std::string& path = file->getFileInfo().getPath();
    const uint16_t count = file->getParts().getPartsCount();
    // Parts written by an earlier run are on disk only: such a file is hashed from disk.
    if (count > 0 && file->getParts().getMarkedPartsCount() == 0) {
        m_writer->startStreaming(path, file->getFileInfo().getSize());
    } else {
        m_writer->stopStreaming(path);
    }
    if (count > 0) {
        size_t queued = 0;
        for (uint16_t i = 0; i < count; ++i) {
            if (isAborted()) break;
            if (!file->getParts().getPartState(i)) {
                Logger::LogInfo("Requesting file %s. Part %d", path.c_str(), static_cast<int>(i));
                m_scheduler.queue(m_plan->makePart(file, i));
                ++queued;
            }
        }
        file->downloadStarted();
        // Every part was written by an earlier run: only the hash is left to check.
        if (queued == 0 && !isAborted() && file->getParts().allPartsMarked()) {
            Logger::LogInfo("File %s all parts downloaded.", path.c_str());
            startHashingFile(file);
        }
    } else {
        Logger::LogInfo("File %s has size 0, nothing to download.", path.c_str());
        startHashingFile(file);
    }
    m_serializer->queue(file);
}

void ProductFilesDownloader::processDownloadQueue()
{
    // A zip part being written holds its answer's buffer. Nothing goes while two are, so at most
    // three answers are held at once (the part buffer pool keeps four).
    while (!isAborted() && m_zipPartsBeingWritten < kZipPartsWrittenAtOnce) {
        const DownloadFilePartInfo* next = m_scheduler.peekNext();
        if (!next) return;
        // The links of this part and of the next ones are asked for together, and the next ones'
        // answers come while this part downloads.
        m_links.prefetch(*next, true);
        for (size_t i = 1; i <= kPartsLookedAhead; ++i) {
            if (const DownloadFilePartInfo* later = m_scheduler.queuedAt(i)) m_links.prefetch(*later);
        }
        const LinkSource::Answer link = m_links.linkFor(*next);
        // The part stays first in line; its link's answer wakes the loop.
        if (link.outcome == LinkSource::Outcome::Pending) return;
        if (link.outcome == LinkSource::Outcome::Failed) {
            if (link.result) failWith(*link.result);
            return;
        }
        PartPtr part = m_scheduler.takeNext();
        if (!part) return;
        if (part.get() != next) {
            // A paused part came due in between and went first: its own link is checked first.
            m_scheduler.putBack(part);
            continue;
        }
        if (link.outcome == LinkSource::Outcome::Unreadable) {
            // The store answered without a usable link: the part counts a failed attempt and is
            // tried again after a pause, so it is never left unsent and a store that keeps
            // answering so ends the installation at the part's failure limit.
            if (isAborted()) {
                m_scheduler.putBack(part);
            } else {
                postFeedback(std::make_unique<DownloadFilePartFeedback>(part, DownloadFilePartFeedback::kFailed, 200));
            }
            return;
        }
        Http::IHttpClient::ListenerPtr listener(new ProductFilesDownloadListener(m_listenerTarget, part));
        part->requestId = m_transport->sendPart(link.link, part->fileOffset, part->partStart, part->storedSize, listener);
        Logger::LogInfo("New download in progress: %s (%s): %" PRIu64 "-%" PRIu64 " (size: %u)%s, part index: %u",
                        part->url.c_str(), part->path.c_str(), part->fileOffset, part->fileOffset + part->storedSize,
                        part->storedSize, part->compressed ? "(compressed)" : "(not compressed)",
                        static_cast<unsigned>(part->index));
    }
}

void ProductFilesDownloader::postFeedback(std::unique_ptr<DownloadFilePartFeedback> feedback)
{
    m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
}

// ---------------------------------------------------------------------------------------------
// Answers (delivery thread)

void ProductFilesDownloader::handleContentResponse(const PartPtr& part, const Http::HttpRequest& request,
                                                   Http::HttpResponse&& response)
{
    int32_t errorClass = classifyHttpResponse(response.statusCode);
    auto feedback = std::make_unique<DownloadFilePartFeedback>(part, errorClass, response.statusCode);
    if (errorClass == DownloadFilePartFeedback::kComplete) {
        if (response.body.size() == part->storedSize) {
            feedback->bytes = std::move(response.body);
            Logger::LogInfo("%u bytes of %s (%s) downloaded.", part->storedSize, request.path.c_str(), part->path.c_str());
        } else {
            Logger::LogWarning("Only %zu of part for file %s downloaded? Should be %u", response.body.size(),
                               request.path.c_str(), part->storedSize);
            feedback->setError(DownloadFilePartFeedback::kFailed);
        }
    } else {
        Logger::LogWarning("ResponseCode %d while downloading file %s from %s", response.statusCode, part->path.c_str(),
                           ("url " + MaskedUrl(Http::UrlPrinter::UrlToString(request)) + " " +
                            Http::UrlPrinter::RangeToString(request))
                               .c_str());
        // An expired or refused link would meet the same 403 on every retry: drop it so the
        // next attempt asks the store for a new one.
        if (response.statusCode == 403) m_links.forget(*part);
    }
    postFeedback(std::move(feedback));
}

void ProductFilesDownloader::handleContentError(const PartPtr& part, const Http::HttpRequest& request)
{
    m_links.forgetAfterSilence(*part, request.requestId);
    postFeedback(std::make_unique<DownloadFilePartFeedback>(part, DownloadFilePartFeedback::kNoAnswer, 0));
}

// ---------------------------------------------------------------------------------------------
// Results (install task's thread)

void ProductFilesDownloader::handleDownloadOperationComplete(const DownloadFilePartFeedback& feedback)
{
    if (isAborted()) return;
    // The next part goes out before this one is written and hashed, so the connection does not
    // stand idle for that time: with 1 MiB parts it stood idle about half the time.
    m_scheduler.finished(feedback.part.get());
    // A zip part is written on the pool: it is counted there before the next part may go.
    if (feedback.error() == DownloadFilePartFeedback::kComplete && !writtenOnThePool(*feedback.part)) {
        processDownloadQueue();
    }
    handleFilePartDownloaded(feedback);
    reportProgress(false);
    processDownloadQueue();
}

void ProductFilesDownloader::handleFilePartDownloaded(const DownloadFilePartFeedback& feedback)
{
    const DownloadFilePartInfo& part = *feedback.part;
    if (feedback.error() != DownloadFilePartFeedback::kComplete) {
        afterPartWritten(part, PartWriter::Outcome::Written, feedback.error(), feedback.httpStatus);
        return;
    }
    if (writtenOnThePool(part)) {
        // Inflated on the pool while this thread hashes and writes the rest; its result comes
        // back through the results queue.
        ++m_zipPartsBeingWritten;
        m_pool->performAsync(std::make_unique<WriteZipPartOperation>(m_product->getDownloadsPath(), feedback.part,
                                                                     std::move(feedback.bytes), feedback.httpStatus));
        return;
    }
    const PartWriter::Outcome written =
        part.outputSize == 0 ? PartWriter::Outcome::Written : m_writer->write(part, feedback.bytes);
    afterPartWritten(part, written, feedback.error(), feedback.httpStatus);
}

bool ProductFilesDownloader::writtenOnThePool(const DownloadFilePartInfo& part)
{
    return part.compressed && part.outputSize > 0;
}

void ProductFilesDownloader::handleZipPartWritten(const ZipPartWrittenFeedback& feedback)
{
    if (m_zipPartsBeingWritten > 0) --m_zipPartsBeingWritten;
    if (isAborted()) return;
    const DownloadFilePartInfo& part = *feedback.part;
    // The stream reads the part back from the file in its turn.
    if (feedback.outcome == PartWriter::Outcome::Written) m_writer->written(part.path, part.writeOffset, part.outputSize);
    afterPartWritten(part, feedback.outcome, DownloadFilePartFeedback::kComplete, feedback.httpStatus);
    reportProgress(false);
    processDownloadQueue();
}

void ProductFilesDownloader::afterPartWritten(const DownloadFilePartInfo& part, PartWriter::Outcome written,
                                              int32_t errorClass, int32_t httpStatus)
{
    DownloadingFileInfo::Ptr file = part.file;
    const std::string& path = part.path;

    if (errorClass == DownloadFilePartFeedback::kComplete) {
        if (written == PartWriter::Outcome::WriteFailed) {
            file->downloadingFailedPermanently();
            failWith(IR_DiskAccessProblem);
            m_serializer->queue(file);
            return;
        }
        if (written == PartWriter::Outcome::Written) {
            file->getParts().markPart(part.index);
            if (part.outputSize == 0) {
                Logger::LogInfo("File %s part %hu downloaded.", path.c_str(), part.index);
            } else {
                Logger::LogInfo("File %s part %hu downloaded%s. In progress downloads: %zu, queued downloads: %zu",
                                path.c_str(), part.index, part.compressed ? " and extracted" : "",
                                m_scheduler.inFlight(), m_scheduler.queued());
            }
            if (file->getState() == DFS_Downloading && file->getParts().allPartsMarked()) {
                Logger::LogInfo("File %s all parts downloaded.", path.c_str());
                startHashingFile(file);
            }
            m_serializer->queue(file);
            return;
        }
        errorClass = DownloadFilePartFeedback::kFailed;
    }

    file->partDownloadFailed(part.index);
    const int32_t failures = file->getDownloadErrorCount(part.index);
    Logger::LogError("File '%s' part %hu download failed: %d; downloadErrorCount: %d", path.c_str(), part.index,
                     errorClass, failures);
    if (errorClass != DownloadFilePartFeedback::kFailedForGood && failures <= kMaxPartFailures) {
        Logger::LogInfo("Requesting file %s. Part %d", path.c_str(), static_cast<int>(part.index));
        // Retrying at once is right after a refused or expired link; after silence or a damaged
        // answer the store needs a moment, growing while it stays away.
        const bool wait = errorClass == DownloadFilePartFeedback::kNoAnswer || (httpStatus >= 200 && httpStatus < 300);
        m_scheduler.retry(m_plan->makePart(file, part.index), failures, wait);
        m_serializer->queue(file);
        return;
    }
    const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
    ProblemReporter::Instance().permanentDownloadFailure(m_product->getGameId(), m_product->getGameName(), path,
                                                         definition ? definition->url : std::string(),
                                                         AsStatus(httpStatus), static_cast<uint64_t>(failures));
    failWith(IR_ConnectionProblem);
    m_serializer->queue(file);
}

void ProductFilesDownloader::startHashingFile(DownloadingFileInfo::Ptr file)
{
    const std::string& path = file->getFileInfo().getPath();
    Logger::LogInfo("File %s hashing started", path.c_str());
    // A file streamed in this run is hashed by the part writer's hashing thread as its parts are
    // written; its result comes through the results queue like one from the pool.
    const bool streamed =
        m_writer->finishStreaming(path, file->getFullPath(), [this](std::unique_ptr<OperationFeedback> feedback) {
            m_resultsQueue.enqueueNotification(new ResultNotification(std::move(feedback)));
        });
    if (!streamed) m_pool->performAsync(std::make_unique<CalculateHashOperation>(path, file->getFullPath()));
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
            ProblemReporter::Instance().persistentHashMismatch(m_product->getGameId(), m_product->getGameName(), path,
                                                               m_links.sourceOf(definition ? definition->url : std::string()));
            file->downloadingFailedPermanently();
            failWith(IR_ServerProblem);
        } else {
            startDownloadingFile(file);
        }
    }
    m_serializer->queue(file);
    if (!isAborted()) reportProgress(false);
}

void ProductFilesDownloader::reportProgress(bool always)
{
    // Progress is summed over every file of the product: told for each of thousands of small
    // files it cost more than downloading them. A few times a second is all a reader sees.
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - m_lastProgress < kProgressInterval) return;
    m_lastProgress = now;
    m_callback.postNotification_Progress();
}

}  // namespace OrvaneClient
