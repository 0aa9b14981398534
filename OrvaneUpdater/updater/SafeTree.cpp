/*
 * Walks, opens and deletes entries below a root folder without following symbolic links there.
 * Instead of handing a whole path to the kernel, it opens one component at a time relative to the
 * descriptor of the folder before it, refusing links at each step. SplitEntryPath() produces the
 * component lists that the other methods expect, and they do not check for ".." themselves. The
 * root is opened normally, so it may itself be a link.
 */
#include "updater/SafeTree.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaneClient {

namespace {

// Can report Link only for a mode read without following links, as KindAt() does.
SafeTree::Kind KindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return SafeTree::Kind::Link;
    if (S_ISDIR(mode)) return SafeTree::Kind::Folder;
    if (S_ISREG(mode)) return SafeTree::Kind::File;
    return SafeTree::Kind::Other;
}

}  // namespace

// On success there is at least one component: "/A.app/x" gives {"A.app", "x"}, while "/" fails
// with an empty component. After a failure the list may hold the pieces before the bad one, so it
// must not be used.
bool SafeTree::SplitEntryPath(const std::string& path, Components& components, std::string& reason)
{
    components.clear();
    if (path.empty() || path[0] != '/') {
        reason = "does not start with /";
        return false;
    }
    // System calls stop at the first NUL, so the name opened would differ from the name checked.
    if (path.find('\0') != std::string::npos) {
        reason = "holds a NUL byte";
        return false;
    }
    if (path.size() > 1 && path[1] == '/') {
        reason = "is absolute after its leading /";
        return false;
    }
    std::string::size_type start = 1;
    // The <= lets a trailing slash be noticed: for "/a/" the start reaches 3, equal to the size,
    // and the empty last piece is rejected.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty()) {
            reason = "has an empty component";
            return false;
        }
        // openat would resolve ".." to the parent folder, and a walk could climb out of the root.
        if (piece == "..") {
            reason = "has a \"..\" component";
            return false;
        }
        if (piece == ".") {
            reason = "has a \".\" component";
            return false;
        }
        components.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::string SafeTree::Join(const std::string& root, const Components& components, size_t count)
{
    std::string joined = root;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    for (size_t i = 0; i < count && i < components.size(); ++i) joined += "/" + components[i];
    return joined;
}

// Opens the first `count` components; `count` must not exceed the list's size, and 0 yields the
// root itself. On failure the descriptor is invalid and `status` holds the reason.
ScopedFd SafeTree::OpenFolder(const std::string& root, const Components& components, size_t count, bool create,
                              Status& status)
{
    ScopedFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        status = Status::IOError("cannot open", root, errno);
        return ScopedFd();
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = components[i];
        const std::string shown = Join(root, components, i + 1);
        // EEXIST is accepted without asking what exists there; the open below then fails unless it
        // is a real folder.
        if (create && ::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            status = Status::IOError("cannot create", shown, errno);
            return ScopedFd();
        }
        ScopedFd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Saved at once, because the KindAt() call may overwrite errno.
            const int error = errno;
            if (KindAt(folder.get(), name) == Kind::Link) {
                status = Status::Error("refusing to follow", shown, "it is a symbolic link");
            } else {
                status = Status::IOError("cannot open", shown, error);
            }
            return ScopedFd();
        }
        folder = std::move(next);
    }
    status = Status::OK();
    return folder;
}

// Each fstatat failure counts as Missing, including a lack of permission, so Missing does not
// prove that the name is free.
SafeTree::Kind SafeTree::KindAt(int folder, const std::string& name)
{
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
    return KindOf(info.st_mode);
}

// Reports what the path leads to and fills `where` only for a link, with the path up to that link.
// For components a, b, c: if b is a link the result is Link, if b is a regular file it is Other,
// and if b is absent it is Missing. An empty list means the root and gives Folder.
SafeTree::Kind SafeTree::Inspect(const std::string& root, const Components& components, std::string& where)
{
    where.clear();
    ScopedFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return Kind::Missing;
    for (size_t i = 0; i < components.size(); ++i) {
        const Kind kind = KindAt(folder.get(), components[i]);
        if (kind == Kind::Link) {
            where = Join(root, components, i + 1);
            return kind;
        }
        if (i + 1 == components.size() || kind == Kind::Missing) return kind;
        // A file where a folder should be: nothing can exist below it.
        if (kind != Kind::Folder) return Kind::Other;
        // O_NOFOLLOW is still needed after the check above, since the entry can be replaced
        // between the two calls.
        ScopedFd next(::openat(folder.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return Kind::Missing;
        folder = std::move(next);
    }
    return Kind::Folder;
}

ScopedFd SafeTree::OpenFileForReading(const std::string& root, const Components& components, Status& status)
{
    if (components.empty()) {
        status = Status::Error("cannot open", root, "no file named");
        return ScopedFd();
    }
    ScopedFd folder = OpenFolder(root, components, components.size() - 1, false, status);
    if (!folder.valid()) return ScopedFd();
    const std::string shown = Join(root, components);
    ScopedFd file(::openat(folder.get(), components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        if (KindAt(folder.get(), components.back()) == Kind::Link) {
            status = Status::Error("refusing to follow", shown, "it is a symbolic link");
        } else {
            status = Status::IOError("cannot open", shown, error);
        }
        return ScopedFd();
    }
    struct stat info;
    // A read-only open also succeeds on a folder, so the type is checked, and on the open
    // descriptor, so the answer concerns the very file that will be read.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        status = Status::Error("cannot open", shown, "it is not a regular file");
        return ScopedFd();
    }
    status = Status::OK();
    return file;
}

// Deletes an entry, and a folder with everything in it. A link is unlinked and its destination
// left alone. An entry already gone counts as success; the first real failure stops the work and
// leaves the rest in place.
Status SafeTree::RemoveAt(int folder, const std::string& name, const std::string& displayPath)
{
    const Kind kind = KindAt(folder, name);
    if (kind == Kind::Missing) return Status::OK();
    if (kind != Kind::Folder) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            return Status::IOError("cannot remove", displayPath, errno);
        }
        return Status::OK();
    }
    ScopedFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) return Status::IOError("cannot open", displayPath, errno);
    // fdopendir takes over a descriptor of its own, so the walk below keeps `inner`.
    DIR* listing = ::fdopendir(::dup(inner.get()));
    if (!listing) return Status::IOError("cannot list", displayPath, errno);
    // Names are collected before any deletion, because changing a folder while readdir walks it
    // can make entries appear or not unpredictably.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    ::closedir(listing);
    for (const auto& child : names) {
        const Status removed = RemoveAt(inner.get(), child, displayPath + "/" + child);
        if (!removed.ok()) return removed;
    }
    // AT_REMOVEDIR removes only an empty folder, hence the children go first.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return Status::IOError("cannot remove", displayPath, errno);
    }
    return Status::OK();
}

Status SafeTree::Remove(const std::string& root, const Components& components)
{
    if (components.empty()) return Status::Error("cannot remove", root, "the root itself is never removed");
    Status status;
    ScopedFd folder = OpenFolder(root, components, components.size() - 1, false, status);
    // A missing parent means the entry is gone already, which is what the caller wanted. Other
    // failures, such as a link on the way, are passed on.
    if (!folder.valid()) return status.errorNumber() == ENOENT ? Status::OK() : status;
    return RemoveAt(folder.get(), components.back(), Join(root, components));
}

}  // namespace OrvaneClient
