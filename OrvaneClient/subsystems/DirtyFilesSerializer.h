// Batches changes of file records so that the product database is written at most once per period
// (10 seconds) while a long loop runs, and each record at most once per batch however often it
// changed. The owner (scanner, downloader or updater) queues records as they change, calls
// process() on every turn of its loop and flush() at the end of each phase. A batch goes to a
// record sink: the product's open records (ProductStore) when the owner was given them, else the
// synchronizer's callback. With the abort signal set, flush() drops the batches without storing
// them: an aborted run does not write half-finished states. A batch the sink could not store is
// kept as storeProblem(), with the sink's reason.
// A record that vouches for bytes on disk is stored only once they are durable: before a batch is
// stored, the data of each verified download in it is flushed, then the folders holding the
// verified files (from each file's folder up to the downloads or game folder, deepest first). A
// download whose data cannot be flushed is left out of its batch and the failure is kept
// (syncProblem()); a folder that cannot be flushed only costs a warning. The data flushes of one
// batch run on a few short-lived helper threads, all joined before flush() goes on.
// Used only by its owner's thread (the install task's); not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

#include "common/Status.h"
#include "serialization/IFileRecordSink.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"

namespace OrvaneClient {

class DirtyFilesSerializer {
public:
    // Microseconds on a steady clock; tests pass their own to avoid waiting out the period.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kFlushPeriodMicroseconds = 10000000;

    // The last flush is "now" at construction. A null clock means the steady system clock. The
    // sink must outlive the serializer.
    DirtyFilesSerializer(IFileRecordSink& sink, AbortSignal::Ptr abortSignal, Clock clock = Clock(),
                         int64_t periodMicroseconds = kFlushPeriodMicroseconds);
    // Stores through the callback's serializeFilesStates (which says nothing of failures).
    DirtyFilesSerializer(ProductFilesSynchronizerCallbackInterface& callback, AbortSignal::Ptr abortSignal,
                         Clock clock = Clock(), int64_t periodMicroseconds = kFlushPeriodMicroseconds);
    ~DirtyFilesSerializer();
    DirtyFilesSerializer(const DirtyFilesSerializer&) = delete;
    DirtyFilesSerializer& operator=(const DirtyFilesSerializer&) = delete;

    // Adds the record to its batch unless a record with the same relative path is already there.
    void queue(const InstalledFileInfo::Ptr& file);
    void queue(const DownloadingFileInfo::Ptr& file);

    // Flushes when more than the period passed since the last flush; true when it flushed.
    bool process();
    // Stores each non-empty batch with one call (unless aborted), empties both batches and
    // restarts the period.
    void flush();

    // The first flush failure of a verified download since construction; ok() while none.
    const Status& syncProblem() const { return m_syncProblem; }
    // The first batch the sink could not store since construction (or the last
    // forgetStoreProblem()); ok() while none.
    const Status& storeProblem() const { return m_storeProblem; }
    // For an owner whose batches so far are carried by a whole write of the product made since:
    // their failures no longer count.
    void forgetStoreProblem() { m_storeProblem = Status(); }

    size_t installedBatchSize() const { return m_installed.size(); }
    size_t downloadingBatchSize() const { return m_downloading.size(); }

private:
    int64_t now() const;
    void syncVerifiedDownloads();
    void syncInstalledFolders();

    void noteStored(const Status& status);

    std::unique_ptr<IFileRecordSink> m_callbackSink;  // set when built from a callback
    IFileRecordSink& m_sink;
    AbortSignal::Ptr m_abortSignal;
    Clock m_clock;
    int64_t m_period;
    int64_t m_lastFlush;

    IFileRecordSink::InstalledFiles m_installed;
    std::unordered_set<std::string> m_installedPaths;
    IFileRecordSink::DownloadingFiles m_downloading;
    std::unordered_set<std::string> m_downloadingPaths;
    Status m_syncProblem;
    Status m_storeProblem;
};

}  // namespace OrvaneClient
