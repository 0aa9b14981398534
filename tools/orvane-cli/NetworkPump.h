// For commands that talk to the store without starting the whole engine: delivers the network
// stack's answers on a thread of its own, as the core's loop does, so the calling thread may block
// in synchronous requests and sign-in tasks. The thread sleeps until a request finishes (the
// stack's finished callback wakes it) or the pump goes. Destruction stops the thread and then the
// network stack. One at a time; never beside a started core (which pumps itself).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace OrvaneCli {

class NetworkPump {
public:
    NetworkPump();
    ~NetworkPump();
    NetworkPump(const NetworkPump&) = delete;
    NetworkPump& operator=(const NetworkPump&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;  // guarded by m_mutex
    bool m_work = false;  // guarded by m_mutex: a request finished since the last delivery
    std::thread m_thread;
};

}  // namespace OrvaneCli
