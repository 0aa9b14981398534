#include "http/MultiThreadedHttpClient.h"

#include <map>

namespace OrvaneClient {
namespace Http {

namespace {

struct StopObservers {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> observers;  // REQUIRES: mutex held
};

StopObservers& Observers()
{
    static StopObservers* observers = new StopObservers;  // never destroyed: threads may outlive main
    return *observers;
}

}  // namespace

uint64_t MultiThreadedHttpClient::AddStopObserver(std::function<void()> observer)
{
    StopObservers& registry = Observers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const uint64_t id = registry.nextId++;
    registry.observers.emplace(id, std::move(observer));
    return id;
}

void MultiThreadedHttpClient::RemoveStopObserver(uint64_t id)
{
    StopObservers& registry = Observers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.observers.erase(id);
}

MultiThreadedHttpClient::MultiThreadedHttpClient(int threadCount) { StartThreads(threadCount); }

MultiThreadedHttpClient::MultiThreadedHttpClient(int threadCount, const std::string& caFile) : HttpClient(caFile)
{
    StartThreads(threadCount);
}

MultiThreadedHttpClient::~MultiThreadedHttpClient() { Stop(); }

void MultiThreadedHttpClient::StartThreads(int threadCount)
{
    for (int i = 0; i < threadCount; ++i) {
        std::unique_ptr<::OrvaneClient::Thread> thread(
            new ::OrvaneClient::Thread("HttpClient[" + std::to_string(i) + "]"));
        thread->start([this] { HttpClient::Thread(); });
        m_threads.push_back(std::move(thread));
    }
}

void MultiThreadedHttpClient::Stop()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_stopped) return;
    Finish();
    // Nothing will deliver their answers any more: requests in progress stop reading, so the
    // joins below do not wait for slow servers.
    CancelAll();
    for (auto& thread : m_threads) thread->join();
    m_threads.clear();
    m_stopped = true;
    // Under the registry's lock, so an observer being removed is either called in full or not.
    StopObservers& registry = Observers();
    std::lock_guard<std::mutex> observersLock(registry.mutex);
    for (auto& entry : registry.observers) entry.second();
}

}  // namespace Http
}  // namespace OrvaneClient
