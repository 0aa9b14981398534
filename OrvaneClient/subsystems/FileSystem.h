// The file operations of the synchronizer: create a file at its full size, write or inflate data at
// an offset, move, delete, make folders, links and executables. Every path is a full path.
// Stateless and safe from any thread, but two calls on the same file are not coordinated. None
// throws: each failure logs one error line and returns false, and the optional `status` receives
// the path and the OS error, for callers that report or act on the cause (a full disk, a
// read-only folder). New files and folders get 0666/0777 narrowed by the process umask.
// A link at a file's own name is never written through (see RootedFolder, which the installer
// uses to refuse links anywhere below a root).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "common/Status.h"

namespace OrvaneClient {

class FileSystem {
public:
    // Ensures the parent folder exists. Keeps an existing file of exactly `size` bytes untouched;
    // otherwise replaces whatever is there (a link itself) with a new file of `size` zero bytes.
    static bool createNewFile(const std::string& path, uint64_t size, Status* status = nullptr);

    // Removes a file (not a folder). A missing file is an error.
    static bool deleteFile(const std::string& path, Status* status = nullptr);

    // Removes a folder: with `onlyIfEmpty` only when it has no entries (a non-empty folder stays
    // and counts as success), otherwise with everything in it. Anything that is not a folder
    // (nothing at all, a file, a symbolic link) is left alone and counts as success.
    static bool deleteDir(const std::string& path, bool onlyIfEmpty, Status* status = nullptr);

    // Nothing to do on this platform: files starting with "." are hidden already.
    static bool setHidden(const std::string& path);

    // Creates the folder and missing parents; an existing folder counts as success.
    static bool createDir(const std::string& path, Status* status = nullptr);

    // Writes `size` bytes at `offset`, creating the file when missing and never truncating it; a
    // link at the path fails.
    static bool writeToFile(const std::string& path, uint64_t offset, const void* data, size_t size,
                            Status* status = nullptr);

    // Inflates the zip archive read from `input` into the file at `offset` (see DecompressOneFile),
    // creating the file when missing and never truncating it. Broken entries are skipped; a broken
    // archive fails.
    static bool uncompressBufferToFile(std::istream& input, const std::string& path, uint64_t offset,
                                       Status* status = nullptr);

    // Replaces `to` (file or folder) with the plain file `from`, creating `to`'s folder. A file
    // at `to` is replaced in one step; across file systems `from` is copied beside `to`, synced
    // and renamed over it, so `to` is never missing or partial. Fails without touching `to` when
    // `from` does not exist; fails without a line of its own when a folder at `to` cannot be
    // cleared or `to`'s folder not created.
    static bool moveFile(const std::string& from, const std::string& to, Status* status = nullptr);

    // Creates a symbolic link at `linkPath` pointing to `target` (kept as given), creating the
    // link's folder and replacing a link or file already there. No line of its own: the caller
    // logs its failure.
    static bool createSymbolicLink(const std::string& target, const std::string& linkPath, Status* status = nullptr);

    // Lets whoever may read the file also run it: adds the execute bit beside each read bit, never
    // past what the process umask allows (a game's program does not become writable or runnable
    // by every account). No line of its own: the caller logs its failure.
    static bool makeExecutable(const std::string& path, Status* status = nullptr);

    // The size of the file at `path`; false for a folder, a missing path or any error.
    static bool getFileSize(const std::string& path, uint64_t& size);
};

}  // namespace OrvaneClient
