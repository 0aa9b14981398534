/*
 * Gives one process at a time the use of a game, through flock on a lock file per game. Within the
 * process, a mutex-guarded map shares that one lock among any number of handles, so a second
 * acquire for the same game succeeds at once and the handles do not exclude each other. The last
 * handle to be destroyed closes the descriptor. The holder writes its pid and name into the file
 * for the busy message, while holder() asks the kernel's lock table instead.
 */
#include "serialization/ProductLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/Utilities.h"
#include "serialization/StorageDBSerializer.h"

namespace OrvaneClient {

namespace {

// The one descriptor that carries the lock, and how many ProductLock objects rely on it; an entry
// stays in the map only while that count is above zero.
struct Held {
    int fd = -1;
    int handles = 0;
};

// Guards g_held and is also held across the flock attempt, so the map and the lock change
// together.
std::mutex g_mutex;
std::map<std::string, Held> g_held;  // the games this process holds, by game identifier

// flock has no timed wait; a waiter looks again this often (waits last seconds at most).
const std::chrono::milliseconds kRetryStep(50);

std::string OwnName()
{
    char name[64] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    const ssize_t count = ::read(fd, name, sizeof(name) - 1);
    ::close(fd);
    std::string text(name, count > 0 ? static_cast<size_t>(count) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Must run only with the lock held, since it overwrites the previous holder's line.
void WriteOwner(int fd)
{
    const std::string line = std::to_string(::getpid()) + " " + OwnName() + "\n";
    // Emptied first, or a shorter line would leave the tail of a longer one behind.
    if (::ftruncate(fd, 0) == 0) {
        // Only informative: a failed write leaves a lock that is held all the same.
        const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
        (void)written;
    }
}

// Leaves pid and name as the caller set them unless the text starts with a positive number; "4242
// updater" gives 4242 and "updater".
void ReadOwner(int fd, pid_t& pid, std::string& name)
{
    char text[128] = {};
    const ssize_t count = ::pread(fd, text, sizeof(text) - 1, 0);
    if (count <= 0) return;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value <= 0) return;
    pid = static_cast<pid_t>(value);
    std::string rest(end);
    while (!rest.empty() && (rest.front() == ' ')) rest.erase(0, 1);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
    name = rest;
}

std::string BusySentence(const std::string& gameId, pid_t pid, const std::string& name)
{
    std::string who = "another process";
    if (pid > 0) who = "process " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
    return "game " + gameId + " is busy: " + who + " is working on it; try again when it has finished";
}

}  // namespace

std::string ProductLock::lockPath(const std::string& gameId)
{
    return Utilities::AppendPath(StorageDBSerializer::getStoragePath(), gameId + ".lock");
}

// Tries at least once, then polls until the deadline. An invalid identifier or an OS error ends it
// at once with the reason in problem; only running out of time gives Busy.
ProductLock::Attempt ProductLock::acquire(const std::string& gameId, std::chrono::milliseconds wait)
{
    Attempt attempt;
    if (!StorageDBSerializer::IsValidGameId(gameId)) {
        attempt.problem = "refusing game identifier '" + gameId + "'";
        return attempt;
    }
    const std::string path = lockPath(gameId);
    // The steady clock keeps the wait unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int fd = -1;
    for (;;) {
        {
            // Taken anew for each attempt and released before the sleep, so other games and
            // releasing handles are not held up while this caller waits.
            std::lock_guard<std::mutex> guard(g_mutex);
            const auto held = g_held.find(gameId);
            if (held != g_held.end()) {
                // Another thread got the lock while this one slept. This descriptor was opened
                // separately, so closing it does not release that thread's lock.
                if (fd >= 0) ::close(fd);
                ++held->second.handles;
                attempt.outcome = Outcome::Acquired;
                attempt.lock.reset(new ProductLock(gameId));
                return attempt;
            }
            if (fd < 0) {
                Status created;
                Utilities::CreateDirectoryForFile(path, &created);
                // Not truncated, because the current holder's line must survive for ReadOwner.
                // O_NOFOLLOW refuses a symbolic link as the lock file, and O_CLOEXEC stops an
                // executed program from inheriting the descriptor and keeping the lock alive.
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (fd < 0) {
                    attempt.problem = Status::IOError("cannot open the lock file", path, errno).message();
                    return attempt;
                }
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                WriteOwner(fd);
                g_held[gameId] = Held{fd, 1};
                attempt.outcome = Outcome::Acquired;
                attempt.lock.reset(new ProductLock(gameId));
                return attempt;
            }
            // A lock held elsewhere or an interrupted call is worth another try; any other error
            // would only repeat.
            if (errno != EWOULDBLOCK && errno != EINTR) {
                attempt.problem = Status::IOError("cannot lock", path, errno).message();
                ::close(fd);
                return attempt;
            }
        }
        // Checked after the attempt, so a zero wait still tries once. A wait of 120 ms tries at
        // about 0, 50, 100 and 150 ms, overrunning by up to one step.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kRetryStep);
    }
    ReadOwner(fd, attempt.holder, attempt.holderName);
    ::close(fd);
    attempt.outcome = Outcome::Busy;
    attempt.problem = BusySentence(gameId, attempt.holder, attempt.holderName);
    return attempt;
}

// Finds the holder without taking the lock or creating its file, by matching the file's device and
// inode against the kernel's list. Gives 0 and an empty name when there is no match; a lock held
// by this process is found too.
pid_t ProductLock::holder(const std::string& gameId, std::string& name)
{
    name.clear();
    if (!StorageDBSerializer::IsValidGameId(gameId)) return 0;
    struct stat info = {};
    if (::stat(lockPath(gameId).c_str(), &info) != 0) return 0;
    // Lines read "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234567 0 EOF".
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, device;
        long pid = 0;
        // Waiting entries carry an arrow before the kind, so they are skipped along with POSIX
        // locks.
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> device) || kind != "FLOCK") continue;
        unsigned int devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        // The device numbers are hexadecimal and the inode decimal: fd:01:1234567 means major 253,
        // minor 1.
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3) continue;
        if (inode != info.st_ino || devMajor != major(info.st_dev) || devMinor != minor(info.st_dev)) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        // If the process has ended meanwhile, the name stays empty and the pid is still returned.
        std::getline(comm, name);
        return static_cast<pid_t>(pid);
    }
    return 0;
}

ProductLock::~ProductLock()
{
    // Held through the close and the erase, so acquire cannot pick up an entry whose descriptor is
    // already closed.
    std::lock_guard<std::mutex> guard(g_mutex);
    const auto held = g_held.find(m_gameId);
    if (held == g_held.end()) return;
    // With two handles, the first destructor lowers the count to 1 and keeps the lock; the second
    // reaches 0 and goes on to release it.
    if (--held->second.handles > 0) return;
    // Closing the last descriptor releases the lock; the file stays, so that a waiter holding
    // it open never locks a file that was replaced under it.
    ::close(held->second.fd);
    g_held.erase(held);
}

}  // namespace OrvaneClient
