// Reaches files below a trusted root folder (the folder holding the client bundle, or the
// update's download folder) one path component at a time, never following a symbolic link:
// every folder is opened with openat(O_NOFOLLOW | O_DIRECTORY) from its parent, and files are
// opened, created, renamed and removed relative to their folder's descriptor. A link met on the
// way is refused with an error naming it, so a link planted in the bundle can never redirect a
// write or a hash. The root itself is opened as given.
//
// Paths below the root are component lists made by SplitEntryPath from a file list's "path"
// ("/OrvaneClient.app/Contents/MacOS/OrvaneClient"). Stateless; safe from any thread. Failures
// are Status results carrying the path and the OS error; nothing throws or logs.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "common/Status.h"
#include "updater/ScopedFd.h"

namespace OrvaneClient {

class SafeTree {
public:
    using Components = std::vector<std::string>;

    enum class Kind { Missing, File, Folder, Link, Other };

    // Splits a file list path: exactly one leading "/", then non-empty components, none "." or
    // "..", no NUL byte. False with the reason otherwise ("is absolute after its leading /").
    static bool SplitEntryPath(const std::string& path, Components& components, std::string& reason);
    // The root text joined with the components.
    static std::string Join(const std::string& root, const Components& components, size_t count);
    static std::string Join(const std::string& root, const Components& components)
    {
        return Join(root, components, components.size());
    }

    // Opens the folder made of the first `count` components below `root`. With `create`,
    // missing folders below the root are made (0777 narrowed by the umask); the root must exist. A link, or a file where a folder
    // should be, fails.
    static ScopedFd OpenFolder(const std::string& root, const Components& components, size_t count, bool create,
                               Status& status);

    // What stands at root + components, without following links; when a link stands anywhere
    // on the way (or at the end) the result is Link and `where` names it. Missing when a folder
    // on the way is absent.
    static Kind Inspect(const std::string& root, const Components& components, std::string& where);

    // Opens the regular file at root + components for reading. A link or a non-file fails.
    static ScopedFd OpenFileForReading(const std::string& root, const Components& components, Status& status);

    // The kind of `name` in the open folder, without following it.
    static Kind KindAt(int folder, const std::string& name);
    // Removes `name` from the open folder: a file or link is unlinked, a folder emptied
    // (without following links inside it) and removed. Missing is success.
    static Status RemoveAt(int folder, const std::string& name, const std::string& displayPath);
    // Removes root + components the same way.
    static Status Remove(const std::string& root, const Components& components);
};

}  // namespace OrvaneClient
