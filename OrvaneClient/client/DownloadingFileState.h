// Where a file that is being or will be downloaded stands. Stored as a number in the product
// databases, so the values never change.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum DownloadingFileState : int32_t {
    DFS_NeedsDownloading = 2001,
    DFS_Downloading = 2002,
    DFS_Hashing = 2003,
    DFS_DownloadedAndVerified = 2004,
    DFS_FailedPermanently = 2005,
};

}  // namespace OrvaneClient
