/*
 * Lets one process claim a bundle identifier through an flock and lets others ask who holds it.
 * tryAcquire takes the exclusive lock and only then rewrites the pid, while RunningInstance probes
 * with a shared lock and reads the pid only when the probe is refused. The lock decides, so a pid
 * left in an unlocked file is ignored. m_fd is non-negative only while the object holds the lock.
 */
#include "common/BundleInstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace OrvaneClient {

BundleInstanceLock::BundleInstanceLock(std::string bundleIdentifier) : m_bundleIdentifier(std::move(bundleIdentifier))
{
}

BundleInstanceLock::~BundleInstanceLock()
{
    release();
}

std::string BundleInstanceLock::LockPath(const std::string& bundleIdentifier)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/" + bundleIdentifier + ".lock";
    return "/tmp/" + bundleIdentifier + "-" + std::to_string(::getuid()) + ".lock";
}

bool BundleInstanceLock::tryAcquire()
{
    if (m_fd >= 0) return true;
    const std::string path = LockPath(m_bundleIdentifier);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // flock belongs to the open file description, so a second object for the same identifier is
    // refused even within this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first removes the rest of a longer old pid. A failed write does not give up the
    // lock.
    if (::ftruncate(fd, 0) == 0) {
        ssize_t written;
        do {
            written = ::pwrite(fd, pid.data(), pid.size(), 0);
        } while (written < 0 && errno == EINTR);
    }
    m_fd = fd;
    return true;
}

void BundleInstanceLock::release()
{
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

pid_t BundleInstanceLock::RunningInstance(const std::string& bundleIdentifier)
{
    const std::string path = LockPath(bundleIdentifier);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    pid_t pid = 0;
    // A shared lock that can be taken means nobody holds the exclusive one.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        // Zero-filled and one byte longer than the read, so strtol always meets a terminator.
        char buffer[32] = {};
        const ssize_t length = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
        if (length > 0) {
            char* end = nullptr;
            const long value = std::strtol(buffer, &end, 10);
            if (end != buffer && value > 0) pid = static_cast<pid_t>(value);
        }
    }
    ::close(fd);
    return pid;
}

}  // namespace OrvaneClient
