// The HttpClient with its own worker threads, named "HttpClient[0]", "HttpClient[1]", ...
// Delivery still happens only where the owner calls ProcessData. Stop (also run by the
// destructor) cancels what is queued or in progress (an attempt stops reading at once) and joins
// the threads in creation order; requests queued afterwards are never performed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "common/Thread.h"

namespace OrvaneClient {
namespace Http {

class MultiThreadedHttpClient : public HttpClient {
public:
    // Trusts the application bundle's "rootCA.pem".
    explicit MultiThreadedHttpClient(int threadCount);
    MultiThreadedHttpClient(int threadCount, const std::string& caFile);
    ~MultiThreadedHttpClient() override;

    void Stop();
    bool IsStopped() const { return m_stopped; }

    // Observers of every client's Stop, called on the stopping thread once the client has stopped:
    // a thread blocked on an answer that will never be delivered learns that it may give up. An
    // observer must be quick and must not call into the client; once RemoveStopObserver has
    // returned it is not called any more.
    static uint64_t AddStopObserver(std::function<void()> observer);
    static void RemoveStopObserver(uint64_t id);

private:
    void StartThreads(int threadCount);

    std::vector<std::unique_ptr<::OrvaneClient::Thread>> m_threads;
    std::mutex m_stopMutex;
    std::atomic<bool> m_stopped{false};
};

}  // namespace Http
}  // namespace OrvaneClient
