// Where the downloader learns how many bytes a folder's file system can still take before it
// preallocates a product's files. The real source asks the file system (statvfs: blocks available
// to an unprivileged user); tests replace it to play a full disk without filling one.
// Implementations are called on the install task's thread and must not throw. The process-wide
// source is swapped only while no installation runs (tests set it up and put it back).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace OrvaneClient {

class FreeSpaceSource {
public:
    using Ptr = std::shared_ptr<FreeSpaceSource>;

    virtual ~FreeSpaceSource() = default;

    // Bytes free for `path` (a file or folder that may not exist yet: its nearest existing parent
    // is asked). 0 when nothing can be learnt, so an unreadable disk is never taken as roomy.
    virtual uint64_t freeSpaceForPath(const std::string& path) = 0;
    // True when both paths (or their nearest existing parents) are on one file system, so a file
    // moves from one to the other by a rename, costing no room; false when it cannot be told.
    virtual bool shareFileSystem(const std::string& first, const std::string& second);

    // The statvfs-backed source.
    static Ptr system();
    // The source downloaders use when none is given to them: system() until replaced.
    static Ptr current();
    // Replaces the process-wide source; null puts system() back. Returns the previous one.
    static Ptr setCurrent(Ptr source);
};

}  // namespace OrvaneClient
