#include "subsystems/FreeSpaceSource.h"

#include <mutex>

#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

class SystemFreeSpaceSource : public FreeSpaceSource {
public:
    uint64_t freeSpaceForPath(const std::string& path) override { return Utilities::GetFreeSpaceForPath(path); }
};

std::mutex g_currentMutex;
FreeSpaceSource::Ptr g_current;

}  // namespace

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
    Ptr previous = g_current ? g_current : system();
    g_current = std::move(source);
    return previous;
}

}  // namespace OrvaneClient
