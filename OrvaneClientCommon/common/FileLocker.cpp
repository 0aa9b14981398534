#include "common/FileLocker.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {

// The permission bit the locker's messages call the read-only flag: others may read.
const mode_t kLockBit = S_IROTH;

bool IsLink(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Through a descriptor of the item itself: a link at the path is never followed, so the mode of
// whatever it points to (maybe outside the game) never changes. A link has no mode of its own to
// mark; nobody can hold one open either, and the move replaces it whole.
bool ChangeLockBit(const std::string& path, bool set)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP && IsLink(path);
    struct stat status {};
    bool changed = ::fstat(fd, &status) == 0;
    if (changed) {
        const mode_t permissions = status.st_mode & 07777;
        const mode_t wanted = set ? (permissions | kLockBit) : (permissions & ~kLockBit);
        changed = wanted == permissions || ::fchmod(fd, wanted) == 0;
    }
    ::close(fd);
    return changed;
}

}  // namespace

FileLocker::FileLocker(const std::string& path) { performLock(path); }

FileLocker::FileLocker(const std::vector<std::string>& paths) { performLock(paths); }

FileLocker::~FileLocker() { releaseLocks(); }

bool FileLocker::performLock(const std::string& path)
{
    if (isHeld(path)) return true;

    bool created = false;
    // A placeholder made by an attempt that then fails is not left behind in the target folder.
    auto discardPlaceholder = [&] {
        if (created) deleteFileInternal(path);
    };
    try {
        // A link counts as present, dangling or not; POCO refuses paths it cannot use at all.
        struct stat existing {};
        if (::lstat(path.c_str(), &existing) == 0 || Poco::File(path).exists()) {
            if (!resetReadOnlyFlag(path)) {
                Logger::LogError(
                    "FileLocker: Could not remove readonly attribute from file '%s'. Cannot perform lock on this file.",
                    path.c_str());
                return false;
            }
        } else {
            if (!createFileInternal(path)) {
                Logger::LogError("FileLocker: File '%s' does not exist, and could not be created.", path.c_str());
                return false;
            }
            created = true;
        }

        if (!testForExclusiveAccess(path)) {
            Logger::LogError(
                "FileLocker: File '%s' could not be open with exclusive access rights. Cannot perform lock on this file.",
                path.c_str());
            discardPlaceholder();
            return false;
        }

        if (!setReadOnlyFlag(path)) {
            Logger::LogError("FileLocker: Could not set readonly flag on file '%s'. Cannot perform lock on this file.",
                             path.c_str());
            discardPlaceholder();
            return false;
        }

        if (created) m_created.insert(path);
        m_locked.insert(path);
        return true;
    } catch (const Poco::FileException& e) {
        Logger::LogError("FileLocker: FileException during performLock() for file %s: %s (%s)", path.c_str(), e.name(),
                         e.message().c_str());
    } catch (const Poco::Exception& e) {
        Logger::LogError("FileLocker: Exception during performLock() for file %s: %s", path.c_str(), e.name());
    }
    discardPlaceholder();
    return false;
}

bool FileLocker::performLock(const std::vector<std::string>& paths)
{
    Logger::LogInfo("Locking files, before move...");
    for (const auto& path : paths) {
        if (!performLock(path)) {
            m_failedFile = path;
            releaseLocks();
            return false;
        }
    }
    return true;
}

bool FileLocker::releaseLock(const std::string& path)
{
    if (!isHeld(path)) return false;
    if (!resetReadOnlyFlag(path)) return false;
    m_locked.erase(path);
    if (wasCreated(path)) {
        // Forgotten even when the deletion fails: the caller moves the real file onto this path
        // next, and a later releaseLocks must never delete that.
        const bool deleted = deleteFileInternal(path);
        forgetCreated(path);
        if (!deleted) return false;
    }
    return true;
}

bool FileLocker::releaseLocks()
{
    // Every path is tried even after a failure: one vanished file must not leave the other
    // targets marked and the placeholders on disk. Only what failed stays in the lists.
    bool allReleased = true;
    std::unordered_set<std::string> stillLocked;
    for (const auto& path : m_locked) {
        if (!resetReadOnlyFlag(path)) {
            stillLocked.insert(path);
            allReleased = false;
        }
    }
    std::unordered_set<std::string> stillCreated;
    for (const auto& path : m_created) {
        const bool held = stillLocked.count(path) != 0;
        if (held || !deleteFileInternal(path)) {
            stillCreated.insert(path);
            allReleased = false;
        }
    }
    m_locked.swap(stillLocked);
    m_created.swap(stillCreated);
    return allReleased;
}

bool FileLocker::setReadOnlyFlag(const std::string& path) { return ChangeLockBit(path, true); }

bool FileLocker::resetReadOnlyFlag(const std::string& path) { return ChangeLockBit(path, false); }

bool FileLocker::testForExclusiveAccess(const std::string& path)
{
    // Non-blocking so that a pipe standing at the path cannot stall the moving thread; a link is
    // not opened through (see ChangeLockBit).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return errno == ELOOP && IsLink(path);
    ::close(descriptor);
    return true;
}

bool FileLocker::createFileInternal(const std::string& path)
{
    try {
        const Poco::Path parent = Poco::Path(path).parent();
        if (parent.depth() > 0) Poco::File(parent).createDirectories();
        // Exclusive and not following: anything that appeared at the path meanwhile (a link
        // too) is not ours to write through or to delete later.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    } catch (const Poco::FileException& e) {
        Logger::LogError("Could not create file '%s'. FileException: %s (%s)", path.c_str(), e.what(),
                         e.message().c_str());
    } catch (const Poco::Exception& e) {
        Logger::LogError("Could not create file '%s'. Exception: %s (%s)", path.c_str(), e.what(), e.message().c_str());
    }
    return false;
}

bool FileLocker::deleteFileInternal(const std::string& path)
{
    // Only a placeholder of ours is ever deleted: a plain file, removed itself.
    return ::unlink(path.c_str()) == 0;
}

bool FileLocker::isHeld(const std::string& path) const
{
    return m_locked.count(path) != 0;
}

bool FileLocker::wasCreated(const std::string& path) const
{
    return m_created.count(path) != 0;
}

void FileLocker::forgetCreated(const std::string& path) { m_created.erase(path); }

}  // namespace OrvaneClient
