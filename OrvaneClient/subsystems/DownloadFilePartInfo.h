// One byte-range request of one file: which bytes of the remote object to fetch and where they go
// in the file. Built by the downloader's plan of parts on the install task's thread from the
// file's definition; its answer's feedback carries it back, so the file it belongs to is never
// looked up again. Shared with the request's listener, which reads only the immutable fields and
// the cancelled flag (set on abort, so a late answer is ignored); `file` and `requestId` are the
// install task's thread's alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <Poco/SharedPtr.h>

#include "client/DownloadingFileInfo.h"

namespace OrvaneClient {

struct DownloadFilePartInfo {
    using Ptr = Poco::SharedPtr<DownloadFilePartInfo>;

    DownloadingFileInfo::Ptr file;  // the record the part is written for
    std::string path;  // the file's relative path
    std::string url;   // the file's remote url, not yet made secure
    std::string linkFirst;  // the url's tokens, the secure link cache's key
    std::string linkLast;
    uint64_t fileOffset = 0;   // where the file's stored bytes begin in the remote object
    uint64_t partStart = 0;    // stored bytes of the parts before this one
    uint64_t writeOffset = 0;  // where this part's content begins in the file
    uint16_t index = 0;
    uint32_t storedSize = 0;  // bytes to download
    uint32_t outputSize = 0;  // bytes the part contributes to the file
    bool compressed = false;  // a zip archive that inflates to outputSize bytes
    bool isRedist = false;
    std::string requestId;  // of the request in flight, for cancelling it
    std::atomic<bool> cancelled{false};
};

}  // namespace OrvaneClient
