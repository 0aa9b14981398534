// What the synchronizer and its workers (scanner, downloader, updater) need from the one who runs
// them, usually the install task: store the product, its index entry and file records, and hear
// about progress and phase changes. Every call comes from the install task's thread (the thread
// that calls the synchronizer); none may come while a worker holds a lock. The implementer must
// outlive the synchronizer and every worker built from it. Calls return nothing: a store that
// fails is the implementer's to log; the workers go on.
#pragma once

#include <list>
#include <optional>

#include "client/ClientResults.h"
#include "client/DownloadingFileInfo.h"
#include "client/InstalledFileInfo.h"

namespace OrvaneClient {

// A step's outcome: empty when it succeeded and the caller goes on, else the install result that
// ends the installation.
using OptionalInstallResult = std::optional<EInstallResult>;

class ProductFilesSynchronizerCallbackInterface {
public:
    using InstalledFileList = std::list<InstalledFileInfo::Ptr>;
    using DownloadingFileList = std::list<DownloadingFileInfo::Ptr>;

    virtual ~ProductFilesSynchronizerCallbackInterface() = default;

    // The product record as a whole must be stored.
    virtual void serializeProductInfo() = 0;
    // The product's entry in the product index must be stored.
    virtual void serializeProductInfoToIndex() = 0;
    // One installed file changed.
    virtual void serializeFileState(InstalledFileInfo::Ptr file) = 0;
    // A batch of installed files changed; each record appears once.
    virtual void serializeFilesStates(const InstalledFileList& files) = 0;
    // One downloading file changed.
    virtual void serializeFileState(DownloadingFileInfo::Ptr file) = 0;
    // A batch of downloading files changed; each record appears once.
    virtual void serializeFilesStates(const DownloadingFileList& files) = 0;
    // Progress may have changed (ProductInfo::getSyncProgress tells how far).
    virtual void postNotification_Progress() = 0;
    // A new phase starts.
    virtual void postNotification_StatusCode(EInstallStatusCode code) = 0;
};

}  // namespace OrvaneClient
