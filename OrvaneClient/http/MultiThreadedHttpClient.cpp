#include "http/MultiThreadedHttpClient.h"

namespace OrvaneClient {
namespace Http {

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
}

}  // namespace Http
}  // namespace OrvaneClient
