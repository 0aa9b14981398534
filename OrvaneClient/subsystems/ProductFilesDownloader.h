// Brings every file a product's remote definition needs into its downloads folder, verified by
// MD5. Composes the four pieces it is cut into, each with its contract in its header:
// - DownloadPlan: reconciles the records an earlier run left, chooses what to fetch, preallocates
//   it and lays each file out in part requests;
// - PartScheduler: the queue, the parts in flight (at most two per product), retry pauses and the
//   download speed limit;
// - LinkSource: the short-lived secure links and their cache;
// - PartWriter: inflating, writing and hashing a part as it is written (zip parts are inflated
//   and written on the private pool; no part is sent while two are being written, so at most
//   three answers wait in memory; every written part is hashed on the writer's hashing thread).
// What stays here is the loop: send what the scheduler lets go, classify answers, decide retries
// and failures, collect the hashes of finished files, and hand changed records to the batch writer.
//
// Ownership: built and owned by the product's synchronizer; shares the product record and the
// abort signal with it. The callback must outlive the downloader; it receives the progress, and
// the record batches (DirtyFilesSerializer, at most one store per 10 seconds) when no record sink
// is given. The sink (the product's open records during an installation) must outlive the
// downloader too.
// Threads: the four steps, the handlers and the record changes run on the install task's thread
// (the caller of the steps). An answer is classified on the thread delivering it (the core's
// loop, through the transport), which hands the part and its bytes to the results queue; hashes
// and written zip parts come from a private pool the same way. abort() and getInstallResult() may be called from any
// thread.
// Failure: a step that returns false has stored a result (getInstallResult) and set the abort
// signal; nothing throws. A batch the sink cannot store, or a verified file that cannot be flushed
// before its record is stored, ends the download with the disk-access result. The batches of the
// first two steps are the exception: they go before the owner writes the product whole, which
// carries their records (and a product new to this machine has no records to add them to yet),
// so their failures are only logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <Poco/NotificationQueue.h>

#include "client/ClientResults.h"
#include "client/DownloadingFileInfo.h"
#include "client/ProductInfo.h"
#include "client/RemoteFileDefinition.h"
#include "common/RateLimiter.h"
#include "serialization/IFileRecordSink.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/FreeSpaceSource.h"
#include "subsystems/LinkSource.h"
#include "subsystems/NotificationsManager.h"
#include "subsystems/PartScheduler.h"
#include "subsystems/PartTransport.h"
#include "subsystems/PartWriter.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"

namespace OrvaneClient {

class CalculateHashFeedback;
class DirtyFilesSerializer;
class DownloadFilePartFeedback;
class DownloadPlan;
class OperationsManager;
class ZipPartWrittenFeedback;
struct DownloadListenerTarget;

namespace Http {
class HttpRequest;
struct HttpResponse;
}  // namespace Http

// How a part's HTTP status is treated: 0 complete, 1 failed and worth retrying, 3 failed for good.
// (2, no answer at all, is never a status.) Unknown statuses count as 1 after a warning.
int32_t classifyHttpResponse(int32_t httpStatus);

class ProductFilesDownloader {
public:
    static constexpr uint32_t kPlainPartUnit = 1048576;       // bytes of file per plain part
    static constexpr uint32_t kCompressedPartUnit = 6291456;  // bytes of file per zip part
    static constexpr size_t kMaxPartsInProgress = PartScheduler::kMaxPartsInProgress;
    static constexpr int32_t kMaxPartFailures = 99;     // a 100th failure of one part gives up
    static constexpr int32_t kMaxHashMismatches = 3;    // a 4th mismatch of one file gives up
    static constexpr int32_t kSecureUrlAttempts = LinkSource::kSecureUrlAttempts;
    static std::chrono::seconds linkDeadline() { return LinkSource::linkDeadline(); }

    using RetryPause = PartScheduler::RetryPause;

    // What the downloader works through; every member may be left empty.
    struct Environment {
        PartTransport::Ptr transport;  // empty: PartTransport::network()
        // Bytes per second, 0 for none; empty: the process's preferences (ClientUserPreferences).
        std::optional<uint64_t> speedLimit;
        std::shared_ptr<const RateLimiter::Clock> clock;  // the speed limit's; empty: steady clock
        // Where the record batches are stored; null: through the callback (serializeFilesStates).
        IFileRecordSink* records = nullptr;
    };

    // `freeSpace` null means FreeSpaceSource::current().
    ProductFilesDownloader(const ProductInfo::Ptr& product, ProductFilesSynchronizerCallbackInterface& callback,
                           const AbortSignal::Ptr& abortSignal, FreeSpaceSource::Ptr freeSpace = nullptr);
    ProductFilesDownloader(const ProductInfo::Ptr& product, ProductFilesSynchronizerCallbackInterface& callback,
                           const AbortSignal::Ptr& abortSignal, FreeSpaceSource::Ptr freeSpace,
                           Environment environment);
    ~ProductFilesDownloader();
    ProductFilesDownloader(const ProductFilesDownloader&) = delete;
    ProductFilesDownloader& operator=(const ProductFilesDownloader&) = delete;

    // The steps, in this order (see DownloadPlan for the first three).
    void scanDownloadedFiles();
    void chooseFilesNeededForUpdate();
    // False with result 4 when the space is short (nothing is created then) or 3/4 when a file
    // cannot be created.
    bool allocateDiskSpace();
    // Runs until every record is verified (true) or a failure or abort ends it (false).
    bool downloadNeededFiles();

    // Empty while nothing failed. Any thread.
    OptionalInstallResult getInstallResult() const;
    // Sets the abort signal and stores `result`; the running step ends at its next turn and
    // cancels the part and link requests in flight. Any thread.
    void abort(EInstallResult result);

    // Install task's thread, before downloading.
    void setRetryPause(const RetryPause& pause) { m_scheduler.setRetryPause(pause); }
    // The pause downloaders built from now on start with (tests shorten it, as they replace the
    // free-space source); any thread.
    static RetryPause defaultRetryPause();
    static void setDefaultRetryPause(const RetryPause& pause);

    // Whether `definition` still has to be fetched: false when an installed record or a verified
    // download with the same path matches it fully.
    bool doesFileNeedDownloading(const RemoteFileDefinition::Ptr& definition) const;

private:
    friend class ProductFilesDownloadListener;
    using PartPtr = DownloadFilePartInfo::Ptr;

    bool isAborted() const;
    void setResult(EInstallResult result);
    void failWith(EInstallResult result);

    void startDownloadingFile(DownloadingFileInfo::Ptr file);
    // Blocks until a result arrives, a paused part or the speed limit is due, an abort, or a
    // second passed.
    void waitForWork();
    // While downloadNeededFiles() runs, a link asked for ahead wakes the loop when it comes.
    void listenForLinks(bool listen);
    void dispatchResults();
    // Stores the record batch when its period is over; a verified file that could not be
    // flushed to the disk, or a batch not stored, ends the download with the disk-access result.
    void storeBatchIfDue();
    // Ends the download with the disk-access result once a verified file could not be flushed or
    // a batch could not be stored.
    void failIfNotDurable();
    void processDownloadQueue();
    void postFeedback(std::unique_ptr<DownloadFilePartFeedback> feedback);
    // Tells the callback about progress, at most once per kProgressInterval unless `always`.
    void reportProgress(bool always);
    void startHashingFile(DownloadingFileInfo::Ptr file);
    bool getDownloadTasksFinished() const;
    bool sanityCheckDownloadedFiles() const;
    void cancelInProgressParts();

    // Delivery thread: turn an answer or its absence into a feedback on the results queue. The
    // answer's body moves into the feedback.
    void handleContentResponse(const PartPtr& part, const Http::HttpRequest& request, Http::HttpResponse&& response);
    void handleContentError(const PartPtr& part, const Http::HttpRequest& request);

    // Install task's thread.
    void handleDownloadOperationComplete(const DownloadFilePartFeedback& feedback);
    void handleFilePartDownloaded(const DownloadFilePartFeedback& feedback);
    void handleZipPartWritten(const ZipPartWrittenFeedback& feedback);
    static bool writtenOnThePool(const DownloadFilePartInfo& part);
    // What follows a part's answer once its bytes went to disk (or did not): mark it, retry it or
    // end the download. `errorClass` is the answer's.
    void afterPartWritten(const DownloadFilePartInfo& part, PartWriter::Outcome written, int32_t errorClass,
                          int32_t httpStatus);
    void handleCalculateHash(const CalculateHashFeedback& feedback);
    // A link asked for ahead came: the loop sends the part waiting for it.
    void handleLinkArrived(const OperationFeedback&) {}

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    AbortSignal::Ptr m_abortSignal;
    PartTransport::Ptr m_transport;
    std::unique_ptr<DirtyFilesSerializer> m_serializer;
    std::unique_ptr<DownloadPlan> m_plan;
    PartScheduler m_scheduler;
    LinkSource m_links;
    std::unique_ptr<PartWriter> m_writer;
    size_t m_hashesInFlight = 0;
    size_t m_zipPartsBeingWritten = 0;  // on the pool
    mutable std::string m_firstUnfinished;  // where getDownloadTasksFinished() looks first
    std::chrono::steady_clock::time_point m_lastProgress{};
    std::shared_ptr<DownloadListenerTarget> m_listenerTarget;

    Poco::NotificationQueue m_resultsQueue;
    std::unique_ptr<OperationsManager> m_pool;
    NotificationsManager<ProductFilesDownloader> m_handlers;

    mutable std::mutex m_resultMutex;
    OptionalInstallResult m_result;
};

}  // namespace OrvaneClient
