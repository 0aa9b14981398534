// What a product's download has to do before the first part goes out: reconcile the downloading
// records an earlier run left with the disk and the remote definition, choose the files still to
// fetch, and preallocate them at full size after checking for room (in the downloads folder, and
// in the library when moving there copies). It also lays a file out in its part requests.
// Records whose file vanished or no longer matches the definition are deleted with their file;
// records still valid keep their written parts when the layout is unchanged. Changed records go
// to the batch writer the owner passes in.
// Threads: the install task's only. Failures are results: the install result that ends the
// installation, with the reason logged once.
#pragma once

#include <cstdint>
#include <vector>

#include "client/DownloadingFileInfo.h"
#include "client/ProductInfo.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/FreeSpaceSource.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"

namespace OrvaneClient {

class DirtyFilesSerializer;

class DownloadPlan {
public:
    static constexpr uint32_t kPlainPartUnit = 1048576;       // bytes of file per plain part
    static constexpr uint32_t kCompressedPartUnit = 6291456;  // bytes of file per zip part

    DownloadPlan(ProductInfo::Ptr product, ProductFilesSynchronizerCallbackInterface& callback,
                 DirtyFilesSerializer& records, AbortSignal::Ptr abortSignal, FreeSpaceSource::Ptr freeSpace);

    // Drops unusable records (and their files) and gives back the records an interrupted run
    // left hashing, whose hash the caller must start again.
    std::vector<DownloadingFileInfo::Ptr> reconcile();
    // Creates or refreshes a downloading record for every remote file not already present and
    // verified (installed or downloaded).
    void choose();
    // Creates every new file at full size; empty when done. Result 4 when the space is short
    // (nothing is created then), 3 or 4 when a file cannot be created.
    OptionalInstallResult allocate();

    // Whether `definition` still has to be fetched: false when an installed record or a verified
    // download with the same path matches it fully.
    bool needsDownloading(const RemoteFileDefinition::Ptr& definition) const;

    // The request of part `index` of `file`, whose definition is set.
    DownloadFilePartInfo::Ptr makePart(const DownloadingFileInfo::Ptr& file, uint16_t index) const;

private:
    bool aborted() const { return m_abortSignal->isSet(); }
    void deleteUnusableFile(DownloadingFileInfo::Ptr file);

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    DirtyFilesSerializer& m_records;
    AbortSignal::Ptr m_abortSignal;
    FreeSpaceSource::Ptr m_freeSpace;
};

}  // namespace OrvaneClient
