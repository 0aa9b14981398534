// A named thread. The work runs wrapped so that the crash reporter knows about the thread while it
// runs; an exception escaping the work reaches POCO's process-wide error handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

namespace OrvaneClient {

class Thread {
public:
    explicit Thread(const std::string& name);
    // Joins the thread when it is still running (unless called from the thread itself).
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Each starts the thread once; `runnable` must outlive the work.
    void start(void (*function)(void*), void* data);
    void start(Poco::Runnable& runnable);
    void start(std::function<void()> work);

    // Waits for the work to end; safe to call more than once, and from the thread itself (then a no-op).
    void join();
    // Waits at most `milliseconds`; true when the thread has ended.
    bool tryJoin(long milliseconds);
    bool isRunning() const;
    // Threads cannot be stopped from outside; the work must watch its own stop flag.
    void stop();

    std::string name() const;

private:
    Poco::Thread m_thread;
    std::mutex m_joinMutex;
    bool m_joined = false;
};

}  // namespace OrvaneClient
