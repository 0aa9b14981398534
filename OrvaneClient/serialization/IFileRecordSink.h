// Where batches of file records go to be stored: the product's open records (ProductStore) during
// an installation. The scanner, the downloader and the updater hand their batches here through
// DirtyFilesSerializer. Each call stores all the records it is given or none of them, and says
// why when it could not; the caller decides what a failure ends (a verified file whose record is
// not stored must not be reported as installed). Calls come from the thread that owns the sink's
// user (the install task's); an implementation may be shared with other threads if it says so.
#pragma once

#include <vector>

#include "client/DownloadingFileInfo.h"
#include "client/InstalledFileInfo.h"
#include "common/Status.h"

namespace OrvaneClient {

class IFileRecordSink {
public:
    using InstalledFiles = std::vector<InstalledFileInfo::Ptr>;
    using DownloadingFiles = std::vector<DownloadingFileInfo::Ptr>;

    virtual ~IFileRecordSink() = default;

    // Replaces the records of these files; each file appears once.
    virtual Status storeFiles(const InstalledFiles& files) = 0;
    virtual Status storeFiles(const DownloadingFiles& files) = 0;
};

}  // namespace OrvaneClient
