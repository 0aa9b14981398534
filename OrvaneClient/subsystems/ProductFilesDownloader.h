// Brings every file a product's remote definition needs into its downloads folder, verified by
// MD5: reconciles the downloading records an earlier run left, chooses what to fetch, preallocates
// it, fetches byte-range parts (at most two in flight per product) from short-lived secure links,
// writes or inflates each part at its offset, hashes finished files, and retries or gives up.
//
// Ownership: built and owned by the product's synchronizer; shares the product record and the
// abort signal with it. The callback must outlive the downloader.
// Threads: the four steps, the handlers and the record changes run on the install task's thread
// (the caller of the steps). HTTP answers arrive on the download manager's delivery thread and
// hashes on a private pool; both only post to the downloader's results queue. abort() and
// getInstallResult() may be called from any thread.
// Failure: a step that returns false has stored a result (getInstallResult) and set the abort
// signal; nothing throws.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/NotificationQueue.h>
#include <Poco/SharedPtr.h>

#include "client/ClientResults.h"
#include "client/DownloadingFileInfo.h"
#include "client/ProductInfo.h"
#include "client/RemoteFileDefinition.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/FreeSpaceSource.h"
#include "subsystems/NotificationsManager.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"
#include "subsystems/SecureUrlCache.h"

namespace OrvaneClient {

class CalculateHashFeedback;
class DirtyFilesSerializer;
class DownloadFilePartFeedback;
class OperationsManager;
class StreamingFileHash;
struct DownloadFilePartInfo;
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
    static constexpr size_t kMaxPartsInProgress = 2;
    static constexpr int32_t kMaxPartFailures = 99;     // a 100th failure of one part gives up
    static constexpr int32_t kMaxHashMismatches = 3;    // a 4th mismatch of one file gives up
    static constexpr int32_t kSecureUrlAttempts = 100;  // one budget for a link, each sent once
    // How long a link may be asked for without any answer before the installation ends with the
    // connection-problem result: the setting LINK_DEADLINE_SECONDS (ORVANE_LINK_DEADLINE_SECONDS),
    // 180 unless it holds a positive number.
    static std::chrono::seconds linkDeadline();

    // How long a request that got no usable answer waits before it is sent again: `first` after
    // the first failure, doubling with each failure of the same part (or link request) up to
    // `longest`. A store that is away for a few seconds then costs a handful of the attempts.
    struct RetryPause {
        std::chrono::milliseconds first{250};
        std::chrono::milliseconds longest{2000};
    };

    // `freeSpace` null means FreeSpaceSource::current().
    ProductFilesDownloader(const ProductInfo::Ptr& product, ProductFilesSynchronizerCallbackInterface& callback,
                           const AbortSignal::Ptr& abortSignal, FreeSpaceSource::Ptr freeSpace = nullptr);
    ~ProductFilesDownloader();
    ProductFilesDownloader(const ProductFilesDownloader&) = delete;
    ProductFilesDownloader& operator=(const ProductFilesDownloader&) = delete;

    // The steps, in this order. Records whose file vanished or no longer matches the definition
    // are deleted; records still valid keep their written parts when the layout is unchanged.
    void scanDownloadedFiles();
    // Creates or refreshes a downloading record for every remote file not already present and
    // verified (installed or downloaded).
    void chooseFilesNeededForUpdate();
    // Creates every new file at full size. False with result 4 when the space is short (nothing
    // is created then) or a file cannot be created.
    bool allocateDiskSpace();
    // Runs until every record is verified (true) or a failure or abort ends it (false).
    bool downloadNeededFiles();

    // Empty while nothing failed. Any thread.
    OptionalInstallResult getInstallResult() const;
    // Sets the abort signal and stores `result`; the running step ends at its next turn and
    // cancels the part requests in flight. Any thread.
    void abort(EInstallResult result);

    // Install task's thread, before downloading.
    void setRetryPause(const RetryPause& pause) { m_retryPause = pause; }
    // The pause downloaders built from now on start with (tests shorten it, as they replace the
    // free-space source); any thread.
    static RetryPause defaultRetryPause();
    static void setDefaultRetryPause(const RetryPause& pause);

    // Whether `definition` still has to be fetched: false when an installed record or a verified
    // download with the same path matches it fully.
    bool doesFileNeedDownloading(const RemoteFileDefinition::Ptr& definition) const;

private:
    friend class ProductFilesDownloadListener;

    bool isAborted() const;
    void setResult(EInstallResult result);
    void failWith(EInstallResult result);

    using Clock = std::chrono::steady_clock;
    using PartPtr = Poco::SharedPtr<DownloadFilePartInfo>;

    void startDownloadingFile(DownloadingFileInfo::Ptr file);
    void downloadFilePart(DownloadingFileInfo::Ptr file, uint16_t index);
    // Builds the request of part `index` whose stored bytes start at `partStart`.
    PartPtr makePart(DownloadingFileInfo::Ptr file, uint16_t index, uint64_t partStart) const;
    void queuePart(DownloadingFileInfo::Ptr file, PartPtr part, Clock::duration pause);
    std::chrono::milliseconds pauseAfterFailures(int32_t failures) const;
    // Waits `pause` unless an abort comes first; false when aborted.
    bool pauseUnlessAborted(std::chrono::milliseconds pause);
    // Moves parts whose pause is over to the front of the queue.
    void releaseDueRetries();
    // Blocks until a result arrives, a paused part is due, an abort, or a second passed.
    void waitForWork();
    void dispatchResults();
    // Stores the record batch when its period is over; a verified file that could not be
    // flushed to the disk ends the download with the disk-access result.
    void storeBatchIfDue();
    void failIfNotDurable();
    bool writePart(const DownloadFilePartFeedback& feedback, DownloadingFileInfo::Ptr file, bool& retry);
    // Feeds the bytes written at `offset` to the file's streaming hash, if it has one.
    void streamToHash(const std::string& path, uint64_t offset, const char* data, size_t size);
    void processDownloadQueue();
    // False with a result stored (403: 6, no link after every attempt: 5), or with `unreadable`
    // set when the store answered 200 without a usable link.
    bool getNewSecureUrl(PartPtr part, SecureUrlInfo& info, int32_t attempts, bool& unreadable);
    void sendPartRequest(PartPtr part, const std::string& secureUrl);
    void removeInProgressDownload(const std::string& path, uint16_t index);
    void startHashingFile(DownloadingFileInfo::Ptr file);
    void deleteUnusableFile(DownloadingFileInfo::Ptr file);
    bool getDownloadTasksFinished() const;
    bool sanityCheckDownloadedFiles() const;
    void cancelInProgressParts();

    // Delivery thread: turn an answer or its absence into a feedback on the results queue. The
    // answer's body moves into the feedback.
    void handleContentResponse(PartPtr part, const Http::HttpRequest& request, Http::HttpResponse&& response);
    void handleContentError(PartPtr part, const Http::HttpRequest& request);

    // Install task's thread.
    void handleDownloadOperationComplete(const DownloadFilePartFeedback& feedback);
    void handleFilePartDownloaded(const DownloadFilePartFeedback& feedback, DownloadingFileInfo::Ptr file);
    void handleCalculateHash(const CalculateHashFeedback& feedback);

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    AbortSignal::Ptr m_abortSignal;
    FreeSpaceSource::Ptr m_freeSpace;
    std::unique_ptr<DirtyFilesSerializer> m_serializer;

    std::deque<PartPtr> m_queue;
    std::list<PartPtr> m_inProgress;
    std::vector<std::pair<Clock::time_point, PartPtr>> m_pausedParts;  // retries waiting for their time
    size_t m_hashesInFlight = 0;
    // Files downloaded from their first part in this run, hashed as their parts are written.
    std::map<std::string, std::unique_ptr<StreamingFileHash>> m_streamingHashes;
    RetryPause m_retryPause;
    std::shared_ptr<DownloadListenerTarget> m_listenerTarget;
    Poco::SharedPtr<SecureUrlCache> m_secureUrlCache;

    Poco::NotificationQueue m_resultsQueue;
    std::unique_ptr<OperationsManager> m_pool;
    NotificationsManager<ProductFilesDownloader> m_handlers;

    mutable std::mutex m_resultMutex;  // also wakes pauses on abort
    std::condition_variable m_abortWake;
    OptionalInstallResult m_result;
    // The secure-link request the install task's thread is waiting for, so that an abort from
    // another thread can cancel it; empty while none is made.
    std::string m_linkRequestId;
};

}  // namespace OrvaneClient
