/*
 * Creates, writes, moves and deletes items below one root folder without going through a symbolic
 * link on the way down from it. The item methods hand their relative path to openParent, which
 * walks from the root's descriptor one component at a time and gives back the last folder's
 * descriptor and the leaf name. The work is then done with the *at calls on that pair, so a folder
 * swapped for a link after the walk cannot redirect it. The root is opened on first use and its
 * descriptor is kept for later calls. Failures come back as false, with the reason in the Status
 * where one is passed.
 */
#include "subsystems/RootedFolder.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

// Buffer size of copyAcross, and so the longest stretch of data between two calls of the copy
// observer.
const size_t kCopyChunk = 1024 * 1024;

// Guards the two test settings below, which may be set on one thread while a move reads them on
// another.
std::mutex g_seamMutex;
RootedFolder::CopyObserver g_copyObserver;
bool g_alwaysCopy = false;

// Returns a copy, so the observer runs with no lock held and may itself call
// setCopyObserverForTests without a deadlock.
RootedFolder::CopyObserver CopyObserverNow()
{
    std::lock_guard<std::mutex> lock(g_seamMutex);
    return g_copyObserver;
}

bool AlwaysCopyNow()
{
    std::lock_guard<std::mutex> lock(g_seamMutex);
    return g_alwaysCopy;
}

// The components of a relative path, "" and "." dropped; false for an absolute path or "..".
bool SplitRelative(const std::string& relative, std::vector<std::string>& components)
{
    if (!relative.empty() && relative[0] == '/') return false;
    size_t start = 0;
    // Cuts at each slash; the last piece sets start to size + 1, which ends the loop. "a//./b/"
    // gives "a" and "b", and an empty path gives no components yet still succeeds, which
    // openParent treats as the root itself.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        // Refused even where the path would stay inside, as in "a/../b", since the walk opens each
        // component by name and this one would step back up.
        if (component == "..") return false;
        if (!component.empty() && component != ".") components.push_back(component);
        start = end + 1;
    }
    return true;
}

// openParent uses this to build the path reached so far, which appears in messages only; the walk
// itself goes by descriptor.
std::string Join(const std::string& base, const std::string& name) { return base.empty() ? name : base + "/" + name; }

// Writes the whole range or fails with errno still set by pwrite, which callers put into their
// Status. A short write goes on where it stopped: if 600 of 1000 bytes at offset 50 are written,
// the next turn writes 400 at offset 650.
bool WriteAllAt(int fd, const char* data, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

// Removes `name` in `parent`: a folder with its contents (links inside removed themselves), or
// anything else itself. Missing counts as success.
bool RemoveTree(int parent, const std::string& name, const std::string& full, Status* status)
{
    struct stat info {};
    // Looks at the name itself, so a link to a folder is not taken for a folder: it goes to the
    // unlinkat branch and what it points to stays.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Status::Report(Status::OK(), status);
        return Status::Report(Status::IOError("cannot delete", full, errno), status);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            return Status::Report(Status::IOError("cannot delete", full, errno), status);
        }
        return Status::Report(Status::OK(), status);
    }
    // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the check above,
    // so the contents of another folder are never listed.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::Report(Status::IOError("cannot delete folder", full, errno), status);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first because close may change errno. After a successful fdopendir the descriptor
        // belongs to dir, and closedir closes it.
        const int error = errno;
        ::close(fd);
        return Status::Report(Status::IOError("cannot delete folder", full, error), status);
    }
    // The names are collected before anything is deleted, as readdir need not give a reliable
    // listing of a folder that changes while it is read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    bool removed = true;
    for (const std::string& child : names) {
        // The open folder is the parent for its children, so dir must stay open until the loop
        // ends; each level of nesting holds one descriptor. The first failure has filled status
        // already and stops the whole removal, with what was deleted so far gone.
        if (!RemoveTree(::dirfd(dir), child, full + "/" + child, status)) {
            removed = false;
            break;
        }
    }
    ::closedir(dir);
    if (!removed) return false;
    // Works only on an empty folder, so an item added after the listing makes this fail instead of
    // being lost.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return Status::Report(Status::IOError("cannot delete folder", full, errno), status);
    }
    return Status::Report(Status::OK(), status);
}

// Built without an errno, so deleteDir and removeItem, which take ENOENT for "already gone", pass
// this refusal on to the caller.
Status LinkRefused(const std::string& link, const std::string& wanted)
{
    return Status::Error("refusing to reach '" + wanted + "' through the symbolic link", link,
                         "links inside a game's folders are never followed; remove or replace the link and try again");
}

}  // namespace

// Owns one descriptor; closed when it dies or takes another.
class RootedFolder::Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        // The root's descriptor equals m_borrowed and stays open. m_borrowed may keep its value
        // after the walk has moved on, because the system gives that number to no other descriptor
        // while the root is open.
        if (m_fd >= 0 && m_fd != m_borrowed) ::close(m_fd);
        m_fd = fd;
    }
    // Uses a descriptor owned elsewhere (the root's) without closing it.
    void borrow(int fd)
    {
        // Closes a descriptor owned so far while m_borrowed still has its old value.
        reset(-1);
        m_fd = fd;
        m_borrowed = fd;
    }

private:
    int m_fd = -1;
    int m_borrowed = -1;
};

// Trailing slashes are dropped so that fullPath joins with exactly one and removeAll finds the
// folder's own name after the last slash. "/games/x//" becomes "/games/x", while "/" stays.
RootedFolder::RootedFolder(std::string root) : m_root(std::move(root))
{
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

RootedFolder::~RootedFolder()
{
    if (m_fd >= 0) ::close(m_fd);
}

RootedFolder::RootedFolder(RootedFolder&& other) noexcept : m_root(std::move(other.m_root)), m_fd(other.m_fd)
{
    // The descriptor now has one owner; without this the other object's destructor would close it
    // under the new one.
    other.m_fd = -1;
}

RootedFolder& RootedFolder::operator=(RootedFolder&& other) noexcept
{
    if (this != &other) {
        // The folder held until now is closed first, as its descriptor would otherwise leak when
        // m_fd is overwritten.
        if (m_fd >= 0) ::close(m_fd);
        m_root = std::move(other.m_root);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

std::string RootedFolder::fullPath(const std::string& relative) const
{
    return relative.empty() ? m_root : m_root + "/" + relative;
}

// Does nothing when the root is already open, even with create set. The descriptor then keeps
// pointing to the same folder, whatever happens to its path.
bool RootedFolder::open(bool create, Status* status)
{
    if (m_fd >= 0) return Status::Report(Status::OK(), status);
    if (m_root.empty()) return Status::Report(Status::Error("cannot open folder", m_root, "no folder given"), status);
    if (create) {
        try {
            Poco::File(m_root).createDirectories();
        } catch (const Poco::Exception& e) {
            return Status::Report(Status::FromException("cannot create folder", m_root, e), status);
        }
    }
    // No O_NOFOLLOW here: the root's own path may pass through links, and only the components
    // below it are held to the no-link rule.
    m_fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) return Status::Report(Status::IOError("cannot open folder", m_root, errno), status);
    return Status::Report(Status::OK(), status);
}

// Opens the root on first use but never creates it, so reading or deleting under a missing root
// fails with ENOENT. This may write m_fd, which no lock here guards: open the root before several
// threads share the object.
bool RootedFolder::ensureOpen(Status* status) { return m_fd >= 0 || open(false, status); }

// Walks to the folder that holds the item and returns its descriptor and the item's name; with
// wholePath the last component is walked as a folder too and leaf is empty. Parents decides about
// a missing folder: Existing fails, Create makes it, CreateReplacingFiles also removes a plain
// file standing in its place. The descriptor may be the root's own, so it must not be used after
// the root is closed.
bool RootedFolder::openParent(const std::string& relative, Parents parents, Descriptor& parent, std::string& leaf,
                              Status* status, bool wholePath)
{
    std::vector<std::string> components;
    if (!SplitRelative(relative, components)) {
        return Status::Report(Status::Error("refusing", fullPath(relative), "the path leaves its folder"), status);
    }
    if (components.empty() && !wholePath) {
        return Status::Report(Status::Error("refusing", fullPath(relative), "the path names no item"), status);
    }
    // Making an item's folders makes the root too.
    Status opened;
    if (!(parents == Parents::Existing ? ensureOpen(&opened) : open(true, &opened))) {
        // Named by the item the caller wanted, which is what a person looks for.
        if (opened.errorNumber() == 0) return Status::Report(opened, status);
        return Status::Report(Status::IOError("cannot open", fullPath(relative), opened.errorNumber()), status);
    }
    parent.borrow(m_fd);
    std::string reached;
    // For "a/b/c.bin" this is 2: "a" and "b" are opened and "c.bin" becomes the leaf. With
    // wholePath it is 3.
    const size_t folders = wholePath ? components.size() : components.size() - 1;
    for (size_t i = 0; i < folders; ++i) {
        const std::string& name = components[i];
        reached = Join(reached, name);
        // One component per call, because O_NOFOLLOW guards only the last component of a path; a
        // link earlier in a longer path would be followed.
        int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Looks at what is in the way, makes the folder and opens it again. The second round
        // covers a folder that was removed or replaced between these calls.
        for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
            // Kept because fstatat overwrites errno, and callers need the reason of the failed
            // open, such as ENOENT, to tell a missing folder from other failures.
            const int error = errno;
            struct stat info {};
            const bool present = ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (present && S_ISLNK(info.st_mode)) {
                return Status::Report(LinkRefused(fullPath(reached), fullPath(relative)), status);
            }
            // A real folder that cannot be opened, for example for lack of permission, is not
            // helped by mkdirat, so it ends here too.
            if (parents == Parents::Existing || (present && S_ISDIR(info.st_mode))) {
                return Status::Report(Status::IOError("cannot reach", fullPath(reached), error), status);
            }
            if (present) {
                // A plain file of an earlier version where this one has a folder.
                if (parents != Parents::CreateReplacingFiles || !S_ISREG(info.st_mode)) {
                    return Status::Report(Status::Error("cannot create folder", fullPath(reached),
                                                        "something that is not a folder is in the way"),
                                          status);
                }
                if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                    return Status::Report(Status::IOError("cannot remove", fullPath(reached), errno), status);
                }
            }
            // EEXIST is accepted since someone else may have made the folder meanwhile; the open
            // that follows still checks that it is a folder and not a link.
            if (::mkdirat(parent.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                return Status::Report(Status::IOError("cannot create folder", fullPath(reached), errno), status);
            }
            fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return Status::Report(Status::IOError("cannot reach", fullPath(reached), errno), status);
        // Closes the folder above, unless that is the root's borrowed descriptor, so a deep path
        // holds one descriptor at a time.
        parent.reset(fd);
    }
    leaf = wholePath ? std::string() : components.back();
    return Status::Report(Status::OK(), status);
}

// Makes each missing folder of the path, the last one included; an empty path makes just the root.
// A plain file in the way is an error here, unlike in createParentFolders.
bool RootedFolder::createDir(const std::string& relative, Status* status)
{
    if (!open(true, status)) return false;
    Descriptor folder;
    std::string none;
    return openParent(relative, Parents::Create, folder, none, status, true);
}

// For "a/b/c.bin" makes "a" and "a/b" and leaves "c.bin" alone. A plain file where a folder is
// needed is deleted.
bool RootedFolder::createParentFolders(const std::string& relative, Status* status)
{
    Descriptor parent;
    std::string leaf;
    return openParent(relative, Parents::CreateReplacingFiles, parent, leaf, status);
}

// Succeeds when the folder is gone already, when the name holds something other than a folder,
// which is left alone, and, with onlyIfEmpty, when the folder still has contents.
bool RootedFolder::deleteDir(const std::string& relative, bool onlyIfEmpty, Status* status)
{
    Descriptor parent;
    std::string leaf;
    Status reached;
    if (!openParent(relative, Parents::Existing, parent, leaf, &reached)) {
        // A folder whose parent is gone is gone too; a link on the way is refused.
        if (reached.errorNumber() == ENOENT || reached.errorNumber() == ENOTDIR) {
            return Status::Report(Status::OK(), status);
        }
        return Status::Report(reached, status);
    }
    struct stat info {};
    if (::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Status::Report(Status::OK(), status);
        return Status::Report(Status::IOError("cannot delete folder", fullPath(relative), errno), status);
    }
    if (!S_ISDIR(info.st_mode)) return Status::Report(Status::OK(), status);
    if (!onlyIfEmpty) return RemoveTree(parent.get(), leaf, fullPath(relative), status);
    // A folder with contents may be reported as ENOTEMPTY or EEXIST, and both mean "keep it". The
    // system makes the emptiness check, so a file added at the last moment is not lost.
    if (::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
        errno != ENOENT) {
        return Status::Report(Status::IOError("cannot delete folder", fullPath(relative), errno), status);
    }
    return Status::Report(Status::OK(), status);
}

// Makes a file of the given size ready for parts to be written. A plain file that already has this
// size is kept with its contents, so parts written earlier survive a second call; anything else at
// the name, even a folder with contents, is removed.
bool RootedFolder::createNewFile(const std::string& relative, uint64_t size, Status* status)
{
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::CreateReplacingFiles, parent, leaf, status)) return false;
    const std::string full = fullPath(relative);
    struct stat info {};
    if (::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size) {
            return Status::Report(Status::OK(), status);
        }
        if (!RemoveTree(parent.get(), leaf, full, status)) return false;
    }
    // Exclusive and not following: whatever appears at the name meanwhile is never written through.
    const int fd = ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Status::Report(Status::IOError("cannot create", full, errno), status);
    // One byte at the end gives the file its full size without writing the rest, so parts can
    // later land at any offset in any order.
    Status result = Status::OK();
    // For size 4096 the byte lands at offset 4095. Size 0 needs no write, and size - 1 would wrap
    // around.
    if (size > 0 && !WriteAllAt(fd, "", 1, size - 1)) result = Status::IOError("cannot allocate", full, errno);
    if (::close(fd) != 0 && result.ok()) result = Status::IOError("cannot allocate", full, errno);
    return Status::Report(result, status);
}

RootedFolder::WritableFile::~WritableFile() { close(); }

// Takes the descriptor and leaves -1 behind, so the other object's destructor closes nothing.
RootedFolder::WritableFile::WritableFile(WritableFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

RootedFolder::WritableFile& RootedFolder::WritableFile::operator=(WritableFile&& other) noexcept
{
    if (this != &other) {
        // The file held until now is closed first; an error from that close is not reported.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

bool RootedFolder::WritableFile::write(uint64_t offset, const void* data, size_t size, Status* status)
{
    if (m_fd < 0) return Status::Report(Status::Error("cannot write", m_path, "the file is not open"), status);
    if (!WriteAllAt(m_fd, static_cast<const char*>(data), size, offset)) {
        return Status::Report(Status::IOError("cannot write", m_path, errno), status);
    }
    return Status::Report(Status::OK(), status);
}

void RootedFolder::WritableFile::startWriteback(uint64_t offset, uint64_t size)
{
    // Size 0 must return here, because sync_file_range takes a length of 0 to mean everything up
    // to the end of the file. The call below only starts the writing: it does not wait, and its
    // result is ignored because it promises nothing about the data being on disk.
    if (m_fd < 0 || size == 0) return;
    ::sync_file_range(m_fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

// Closing a file that is not open succeeds, so the destructor may follow an explicit call. The
// destructor drops the result; a caller who must know of a late write error calls this with a
// status.
bool RootedFolder::WritableFile::close(Status* status)
{
    if (m_fd < 0) return Status::Report(Status::OK(), status);
    // m_fd is cleared before the close, since Linux frees the descriptor even when close reports
    // an error, and a second try could hit a descriptor opened by another thread.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return Status::Report(Status::IOError("cannot write", m_path, errno), status);
    return Status::Report(Status::OK(), status);
}

// The file held in the argument is closed in any case, even if the new one cannot be opened. The
// parent folders must exist already.
bool RootedFolder::openForWriting(const std::string& relative, WritableFile& file, Status* status)
{
    file.close();
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::Existing, parent, leaf, status)) return false;
    std::string full = fullPath(relative);
    // No O_TRUNC: an existing file keeps its size and the parts already written at other offsets.
    const int fd = ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Status::Report(Status::IOError("cannot open", full, errno), status);
    file.m_fd = fd;
    file.m_path = std::move(full);
    return Status::Report(Status::OK(), status);
}

bool RootedFolder::writeToFile(const std::string& relative, uint64_t offset, const void* data, size_t size,
                               Status* status, bool startWriteback)
{
    WritableFile file;
    if (!openForWriting(relative, file, status)) return false;
    if (!file.write(offset, data, size, status)) return false;
    if (startWriteback) file.startWriteback(offset, size);
    // Closed here and not by the destructor, so that an error from close reaches the caller.
    return file.close(status);
}

// Reads exactly size bytes or fails; after a failure the start of the buffer may already be
// overwritten.
bool RootedFolder::readFromFile(const std::string& relative, uint64_t offset, void* data, size_t size, Status* status)
{
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::Existing, parent, leaf, status)) return false;
    const std::string full = fullPath(relative);
    const int fd = ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::Report(Status::IOError("cannot open", full, errno), status);
    Status result = Status::OK();
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t count = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 is the end of the file and sets no errno, so it gets a message of its own.
        if (count <= 0) {
            result = count < 0 ? Status::IOError("cannot read", full, errno)
                               : Status::Error("cannot read", full, "the file ends before the bytes asked for");
            break;
        }
        done += static_cast<size_t>(count);
    }
    ::close(fd);
    return Status::Report(result, status);
}

// A missing file is an error here, unlike in removeItem. A folder is refused by unlinkat, and a
// link is removed itself.
bool RootedFolder::deleteFile(const std::string& relative, Status* status)
{
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::Existing, parent, leaf, status)) return false;
    if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0) {
        return Status::Report(Status::IOError("cannot delete", fullPath(relative), errno), status);
    }
    return Status::Report(Status::OK(), status);
}

bool RootedFolder::removeItem(const std::string& relative, Status* status)
{
    Descriptor parent;
    std::string leaf;
    Status reached;
    if (!openParent(relative, Parents::Existing, parent, leaf, &reached)) {
        // Only a missing folder on the way counts as already removed; a plain file there is
        // reported, whereas deleteDir accepts it.
        if (reached.errorNumber() == ENOENT) return Status::Report(Status::OK(), status);
        return Status::Report(reached, status);
    }
    return RemoveTree(parent.get(), leaf, fullPath(relative), status);
}

// Deletes the root folder itself with its contents; a missing one counts as success. The object
// stays usable, as the next call opens the root again or, where folders are made, creates it.
bool RootedFolder::removeAll(Status* status)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const auto slash = m_root.rfind('/');
    // The root is removed by name from the folder above it: "/games/x" gives "/games" and "x",
    // "/x" gives "/" and "x", and "x" gives "." and "x".
    const std::string above = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_root.substr(0, slash));
    const std::string name = slash == std::string::npos ? m_root : m_root.substr(slash + 1);
    const int fd = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Status::Report(Status::OK(), status);
        return Status::Report(Status::IOError("cannot delete folder", m_root, errno), status);
    }
    const bool removed = RemoveTree(fd, name, m_root, status);
    ::close(fd);
    return removed;
}

// Moves a plain file from another root, replacing what is at the target. The source is checked
// before the target is touched, then a rename is tried, and only a move between file systems falls
// back to copyAcross followed by deleting the source.
bool RootedFolder::moveFileFrom(RootedFolder& from, const std::string& fromRelative, const std::string& relative,
                                Status* status)
{
    Descriptor source;
    std::string sourceLeaf;
    if (!from.openParent(fromRelative, Parents::Existing, source, sourceLeaf, status)) return false;
    const std::string sourceFull = from.fullPath(fromRelative);
    struct stat sourceInfo {};
    if (::fstatat(source.get(), sourceLeaf.c_str(), &sourceInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        // Clearing the target first would lose it for nothing.
        return Status::Report(Status::IOError("cannot move", sourceFull, errno), status);
    }
    if (!S_ISREG(sourceInfo.st_mode)) {
        return Status::Report(Status::Error("refusing to move", sourceFull, "it is not a plain file"), status);
    }

    Descriptor target;
    std::string targetLeaf;
    if (!openParent(relative, Parents::CreateReplacingFiles, target, targetLeaf, status)) return false;
    const std::string targetFull = fullPath(relative);
    struct stat targetInfo {};
    if (::fstatat(target.get(), targetLeaf.c_str(), &targetInfo, AT_SYMLINK_NOFOLLOW) == 0) {
        // Already in place: clearing the target would delete the source.
        if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
            return Status::Report(Status::OK(), status);
        }
        // A rename cannot put a file in place of a folder, so a folder must go first. A file or
        // link is left for the rename to replace.
        if (S_ISDIR(targetInfo.st_mode) && !RemoveTree(target.get(), targetLeaf, targetFull, status)) return false;
    }

    if (!AlwaysCopyNow()) {
        // Replaces a file or link at the target in one step: the path is never missing.
        if (::renameat(source.get(), sourceLeaf.c_str(), target.get(), targetLeaf.c_str()) == 0) {
            return Status::Report(Status::OK(), status);
        }
        // EXDEV means that the two folders are on different file systems, the one failure a copy
        // can get round.
        if (errno != EXDEV) {
            return Status::Report(Status::IOError("cannot move '" + sourceFull + "' to", targetFull, errno), status);
        }
    }
    if (!copyAcross(source.get(), sourceLeaf, sourceFull, target.get(), targetLeaf, targetFull, sourceInfo, status)) {
        return false;
    }
    // The copy is in place by now, so a failure here leaves the file at both paths, and the move
    // can be repeated.
    if (::unlinkat(source.get(), sourceLeaf.c_str(), 0) != 0 && errno != ENOENT) {
        return Status::Report(Status::IOError("cannot remove the moved file", sourceFull, errno), status);
    }
    return Status::Report(Status::OK(), status);
}

// Copies into a temporary file beside the target and renames it at the end, so the target's name
// holds either the old item or the full copy. The temporary name is fixed, so two copies must not
// run into the same folder at once.
bool RootedFolder::copyAcross(int fromParent, const std::string& fromLeaf, const std::string& fromFull, int toParent,
                              const std::string& toLeaf, const std::string& toFull, const struct stat& source,
                              Status* status)
{
    const char* const temporary = temporaryMoveName();
    // Swaps the leaf at the end of the target's path for the temporary name: with leaf "a.dat",
    // "/g/bin/a.dat" keeps "/g/bin/". Used in messages only.
    const std::string temporaryFull = toFull.substr(0, toFull.size() - toLeaf.size()) + temporary;
    // A copy cut short by an earlier run's end.
    if (::unlinkat(toParent, temporary, 0) != 0 && errno != ENOENT) {
        return Status::Report(Status::IOError("cannot remove", temporaryFull, errno), status);
    }
    const int in = ::openat(fromParent, fromLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return Status::Report(Status::IOError("cannot read", fromFull, errno), status);
    // Only the owner may access the unfinished copy; the source's permissions are set once all
    // data is written.
    const int out = ::openat(toParent, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return Status::Report(Status::IOError("cannot create", temporaryFull, error), status);
    }
    // Taken once, so a change of the observer during the copy does not affect it.
    const CopyObserver observer = CopyObserverNow();
    std::vector<char> buffer(kCopyChunk);
    uint64_t copied = 0;
    Status result = Status::OK();
    while (result.ok()) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            result = Status::IOError("cannot read", fromFull, errno);
            break;
        }
        if (got == 0) break;
        if (!WriteAllAt(out, buffer.data(), static_cast<size_t>(got), copied)) {
            result = Status::IOError("cannot write", temporaryFull, errno);
            break;
        }
        copied += static_cast<uint64_t>(got);
        // The observer gets the total so far. When it returns false the copy fails as if the disk
        // were full, which sends a test through the clean-up below.
        if (observer && !observer(copied)) result = Status::IOError("cannot write", temporaryFull, ENOSPC);
    }
    // The copy takes the source's permissions; its data reaches the disk before its name does.
    if (result.ok() && ::fchmod(out, source.st_mode & 07777) != 0) result = Status::IOError("cannot copy", toFull, errno);
    if (result.ok() && ::fsync(out) != 0) result = Status::IOError("cannot write", temporaryFull, errno);
    // Closed whatever happened before, but an earlier error is kept as the one to report.
    if (::close(out) != 0 && result.ok()) result = Status::IOError("cannot write", temporaryFull, errno);
    ::close(in);
    if (result.ok() && ::renameat(toParent, temporary, toParent, toLeaf.c_str()) != 0) {
        result = Status::IOError("cannot move '" + temporaryFull + "' to", toFull, errno);
    }
    // Only the temporary file is removed; the source is still complete, so the move can be tried
    // again.
    if (!result.ok()) {
        ::unlinkat(toParent, temporary, 0);
        return Status::Report(result, status);
    }
    // The new name lasts only once the folder is synced; a failure here loses nothing in place.
    ::fsync(toParent);
    return Status::Report(Status::OK(), status);
}

// Stores the target text exactly as given; it is not resolved and need not exist. A file or link
// at the name is replaced, a folder is not, and a plain file in place of a parent folder is an
// error.
bool RootedFolder::createSymbolicLink(const std::string& target, const std::string& relative, Status* status)
{
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::Create, parent, leaf, status)) return false;
    const std::string full = fullPath(relative);
    struct stat existing {};
    if (::fstatat(parent.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            return Status::Report(Status::Error("cannot create link", full, "a folder is in the way"), status);
        }
        if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
            return Status::Report(Status::IOError("cannot replace", full, errno), status);
        }
    }
    if (::symlinkat(target.c_str(), parent.get(), leaf.c_str()) != 0) {
        return Status::Report(Status::IOError("cannot create link", full, errno), status);
    }
    return Status::Report(Status::OK(), status);
}

// Gives execute permission to each class that may read, except where the umask forbids it, and
// takes no bit away. 0644 with umask 022 becomes 0755, with umask 077 it becomes 0744, and 0640
// with umask 022 becomes 0750.
mode_t RootedFolder::ExecutableMode(mode_t current, mode_t umask)
{
    // Read bits shifted onto the execute bits: r-- becomes r-x for the same class.
    const mode_t runnable = ((current & 0444) >> 2) & ~umask;
    return current | runnable;
}

bool RootedFolder::makeExecutable(const std::string& relative, Status* status)
{
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::Existing, parent, leaf, status)) return false;
    const std::string full = fullPath(relative);
    // The mode changes through a descriptor of the file itself, never through a link.
    const int fd = ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::Report(Status::IOError("cannot make executable", full, errno), status);
    struct stat info {};
    Status result = Status::OK();
    if (::fstat(fd, &info) != 0) {
        result = Status::IOError("cannot make executable", full, errno);
    } else if (!S_ISREG(info.st_mode)) {
        result = Status::Error("cannot make executable", full, "it is not a plain file");
    } else {
        const mode_t current = info.st_mode & 07777;
        const mode_t mode = ExecutableMode(current, Utilities::GetProcessUmask());
        // A file that already has the bits is left alone, so it succeeds even where this process
        // may not change its mode.
        if (mode != current && ::fchmod(fd, mode) != 0) result = Status::IOError("cannot make executable", full, errno);
    }
    ::close(fd);
    return Status::Report(result, status);
}

// Describes the item itself, so a link is reported as a link. A missing item is a failure, and
// info is then not filled in.
bool RootedFolder::statItem(const std::string& relative, struct stat& info, Status* status)
{
    Descriptor parent;
    std::string leaf;
    if (!openParent(relative, Parents::Existing, parent, leaf, status)) return false;
    if (::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Status::Report(Status::IOError("cannot read", fullPath(relative), errno), status);
    }
    return Status::Report(Status::OK(), status);
}

void RootedFolder::setCopyObserverForTests(CopyObserver observer)
{
    std::lock_guard<std::mutex> lock(g_seamMutex);
    g_copyObserver = std::move(observer);
}

// Makes moveFileFrom skip the rename, so the copying path can be tested on a single file system.
void RootedFolder::setAlwaysCopyForTests(bool always)
{
    std::lock_guard<std::mutex> lock(g_seamMutex);
    g_alwaysCopy = always;
}

// One fixed name lets the next copy into the same folder find and delete what an interrupted one
// left behind.
const char* RootedFolder::temporaryMoveName() { return ".orvane-moving"; }

}  // namespace OrvaneClient
