// Replaces state files so that a crash or a power cut at any moment leaves either the old file or
// the new one in place, complete, never an empty or missing file: the new content goes to
// "<path>.temporary", which is flushed to the disk, renamed over the target, and then the folder
// holding both is flushed so the rename itself survives.
//
// Stateless; safe from any thread, but two replacements of the same path must not overlap (they
// share the temporary name). Failures are results carrying the path and the OS error; nothing is
// logged here and nothing throws.
#pragma once

#include <string>

#include <sys/types.h>

#include "common/Status.h"

namespace OrvaneClient {

class DurableFile {
public:
    // The name the new content is written under before it replaces `path`.
    static std::string TemporaryPath(const std::string& path) { return path + ".temporary"; }

    // Writes `contents` to the temporary file (created with `mode` narrowed by the process umask,
    // never widened past it; never through a symbolic link planted at its name), then Commit()s it
    // over `path`. The folder must exist. On failure the old target is untouched and no temporary
    // file stays behind.
    static Status Replace(const std::string& path, const std::string& contents, mode_t mode = 0666);

    // Opens the temporary file of `path` for writing, empty, as Replace does: a link or anything
    // but a regular file at its name is refused, and a leftover of an earlier crash is narrowed to
    // `mode`. Returns the descriptor, or -1 with `status` set.
    static int CreateTemporary(const std::string& path, mode_t mode, Status& status);

    // Flushes the file open at `fd` to the disk (its data, and its size).
    static Status Sync(int fd, const std::string& path);

    // Renames `from`, already written and synced, over `to` and flushes the folders of both, so
    // that after a crash `to` holds either its old content or all of the new one.
    static Status Commit(const std::string& from, const std::string& to);

    // Flushes the file at `path` to the disk, as Sync does for one already open.
    static Status SyncFile(const std::string& path);

    // Flushes a folder's entries (names created, renamed or removed in it) to the disk.
    static Status SyncDirectory(const std::string& directory);
};

}  // namespace OrvaneClient
