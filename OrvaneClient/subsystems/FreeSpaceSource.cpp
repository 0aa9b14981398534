/*
 * Supplies the free-space source in use and tells whether two paths share a file system. A
 * replacement set by setCurrent() sits in a mutex-guarded slot, and an empty slot means the shared
 * system source.
 */
#include "subsystems/FreeSpaceSource.h"

#include <cerrno>
#include <mutex>

#include <sys/stat.h>

#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

class SystemFreeSpaceSource : public FreeSpaceSource {
public:
    uint64_t freeSpaceForPath(const std::string& path) override { return Utilities::GetFreeSpaceForPath(path); }
};

// The device of the nearest existing folder at or above `path`; false when none can be read.
bool DeviceOf(std::string path, dev_t& device)
{
    // Climbs one folder at a time while the path is missing. With only "/games" present,
    // "/games/new/x" is tried, then "/games/new", then "/games", whose device is the answer. Other
    // errors, such as denied access, end the search.
    while (!path.empty()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return false;
        path = slash == 0 ? "/" : path.substr(0, slash);
        if (path == "/" && ::stat("/", &info) == 0) {
            device = info.st_dev;
            return true;
        }
    }
    return false;
}

std::mutex g_currentMutex;
FreeSpaceSource::Ptr g_current;

}  // namespace

bool FreeSpaceSource::shareFileSystem(const std::string& first, const std::string& second)
{
    dev_t a = 0, b = 0;
    return DeviceOf(first, a) && DeviceOf(second, b) && a == b;
}

FreeSpaceSource::Ptr FreeSpaceSource::system()
{
    static const Ptr source = std::make_shared<SystemFreeSpaceSource>();
    return source;
}

FreeSpaceSource::Ptr FreeSpaceSource::current()
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return g_current ? g_current : system();
}

FreeSpaceSource::Ptr FreeSpaceSource::setCurrent(Ptr source)
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    // Never returns null, so a caller can hand the result back later to restore the earlier
    // source.
    Ptr previous = g_current ? g_current : system();
    g_current = std::move(source);
    return previous;
}

}  // namespace OrvaneClient
