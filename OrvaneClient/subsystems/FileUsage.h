// Tells whether a running process uses a file: has it open, maps it (a loaded library or data
// file) or runs it as its program. This is what "the game is running" means before installed files
// are replaced; an advisory lock proves nothing here, so the answer comes from /proc. Files are
// compared by device and inode, so a path reached through a link or a renamed file still matches.
// Processes whose /proc entries cannot be read (another user's, or one that just exited) are
// skipped. Stateless; any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace OrvaneClient {

class FileUsage {
public:
    // The paths (from `paths`, in their order) that exist and are used by some process, this one
    // included. `procRoot` is where the process table is mounted.
    static std::vector<std::string> findFilesInUse(const std::vector<std::string>& paths,
                                                   const std::string& procRoot = "/proc");
    static bool isFileInUse(const std::string& path, const std::string& procRoot = "/proc");
};

}  // namespace OrvaneClient
