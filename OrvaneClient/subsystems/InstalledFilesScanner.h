// Finds out which installed files of a product are still there and intact: drops records of files
// that vanished, adopts files present on disk that the remote definition names but no record does,
// and hashes (MD5) every file not yet verified, at most two at a time so the disk stays usable
// while the user waits. Changed records are batched through a DirtyFilesSerializer and stored by
// the callback. A file whose hashing fails stays unverified (state 1001) and is hashed again by
// the next scan.
// scan() runs on the install task's thread and returns when every hash is done or the abort signal
// is set; abort() may be called from any thread, before the scanner is destroyed. Hash results come
// back through a results queue and are handled on the scanning thread, so records are only changed
// there. While hashes run, the scanning thread sleeps until a result arrives, abort() is called or
// the batch period is up (on the given clock), whichever comes first. An abort signal set by
// someone else is seen at the next of these.
#pragma once

#include <atomic>
#include <memory>

#include <Poco/NotificationQueue.h>

#include "client/ProductInfo.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/CalculateHashFeedback.h"
#include "subsystems/DirtyFilesSerializer.h"
#include "subsystems/NotificationsManager.h"
#include "subsystems/OperationsManager.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"

namespace OrvaneClient {

class InstalledFilesScanner {
public:
    static constexpr uint16_t kHashWorkers = 2;

    // The clock and period go to the scanner's DirtyFilesSerializer (tests shorten the period).
    InstalledFilesScanner(ProductInfo::Ptr product, ProductFilesSynchronizerCallbackInterface& callback,
                          AbortSignal::Ptr abortSignal, DirtyFilesSerializer::Clock clock = DirtyFilesSerializer::Clock(),
                          int64_t flushPeriodMicroseconds = DirtyFilesSerializer::kFlushPeriodMicroseconds);
    ~InstalledFilesScanner();
    InstalledFilesScanner(const InstalledFilesScanner&) = delete;
    InstalledFilesScanner& operator=(const InstalledFilesScanner&) = delete;

    void scan();
    // Sets the abort signal, drops results not yet handled and stops the hashing pool.
    void abort();

    void handleCalculateHash(const CalculateHashFeedback& feedback);

private:
    bool aborted() const;
    void checkInstalledFiles();
    void adoptUnrecordedFiles();
    void startHashing();
    void waitForHashes();
    long millisecondsToNextFlush() const;

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    AbortSignal::Ptr m_abortSignal;
    std::atomic<bool> m_aborted{false};  // abort() was called, whether or not there is a signal
    DirtyFilesSerializer::Clock m_clock;
    int64_t m_flushPeriod;
    DirtyFilesSerializer m_serializer;
    int64_t m_lastFlush;  // the serializer's, on m_clock: its construction or its last timed flush
    Poco::NotificationQueue m_results;
    Poco::NotificationQueue m_arrived;  // one result at a time, on its way to the handlers
    std::unique_ptr<OperationsManager> m_pool;
    NotificationsManager<InstalledFilesScanner> m_handlers;
    std::atomic<int> m_inFlight{0};
};

}  // namespace OrvaneClient
