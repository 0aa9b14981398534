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
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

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
struct DownloadFilePartInfo;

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
    static constexpr int32_t kSecureUrlAttempts = 100;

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

    // Whether `definition` still has to be fetched: false when an installed record or a verified
    // download with the same path matches it fully.
    bool doesFileNeedDownloading(const RemoteFileDefinition::Ptr& definition) const;

private:
    friend class ProductFilesDownloadListener;

    bool isAborted() const;
    void setResult(EInstallResult result);
    void failWith(EInstallResult result);

    void startDownloadingFile(const DownloadingFileInfo::Ptr& file);
    void downloadFilePart(const DownloadingFileInfo::Ptr& file, uint16_t index);
    void processDownloadQueue();
    bool getNewSecureUrl(const Poco::SharedPtr<DownloadFilePartInfo>& part, SecureUrlInfo& info, int32_t attempts);
    void sendPartRequest(const Poco::SharedPtr<DownloadFilePartInfo>& part, const std::string& secureUrl);
    void removeInProgressDownload(const std::string& path, uint16_t index);
    void startHashingFile(const DownloadingFileInfo::Ptr& file);
    void deleteUnusableFile(const DownloadingFileInfo::Ptr& file);
    bool getDownloadTasksFinished() const;
    bool sanityCheckDownloadedFiles() const;
    void flushSerializerWhenDue();
    void cancelInProgressParts();

    // Delivery thread: turn an answer or its absence into a feedback on the results queue.
    void handleContentResponse(const Poco::SharedPtr<DownloadFilePartInfo>& part, const Http::HttpRequest& request,
                               const Http::HttpResponse& response);
    void handleContentError(const Poco::SharedPtr<DownloadFilePartInfo>& part, const Http::HttpRequest& request);

    // Install task's thread.
    void handleDownloadOperationComplete(const DownloadFilePartFeedback& feedback);
    void handleFilePartDownloaded(const DownloadFilePartFeedback& feedback, const DownloadingFileInfo::Ptr& file);
    void handleCalculateHash(const CalculateHashFeedback& feedback);

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    AbortSignal::Ptr m_abortSignal;
    FreeSpaceSource::Ptr m_freeSpace;
    std::unique_ptr<DirtyFilesSerializer> m_serializer;

    std::deque<Poco::SharedPtr<DownloadFilePartInfo>> m_queue;
    std::list<Poco::SharedPtr<DownloadFilePartInfo>> m_inProgress;
    Poco::SharedPtr<SecureUrlCache> m_secureUrlCache;

    Poco::NotificationQueue m_resultsQueue;
    std::unique_ptr<OperationsManager> m_pool;
    NotificationsManager<ProductFilesDownloader> m_handlers;

    mutable std::mutex m_resultMutex;
    OptionalInstallResult m_result;
};

}  // namespace OrvaneClient
