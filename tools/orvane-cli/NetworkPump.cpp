/*
 * Runs one worker thread that alternates between delivering finished requests and sleeping. The
 * finished callback sets m_work and wakes it, and the destructor sets m_stop.
 */
#include "NetworkPump.h"

#include <Poco/Net/SSLManager.h>

#include "subsystems/HttpManager.h"

namespace OrvaneCli {

NetworkPump::NetworkPump()
{
    OrvaneClient::HttpManager* manager = OrvaneClient::HttpManager::Instance();
    manager->setFinishedCallback([this] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work = true;
        }
        m_wake.notify_one();
    });
    m_thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            // Cleared before delivering: a request finishing meanwhile is delivered next turn.
            m_work = false;
            // Released while delivering, because the finished callback locks the same mutex and
            // would otherwise have to wait for the delivery to end.
            lock.unlock();
            OrvaneClient::HttpManager::ProcessDataThread();
            lock.lock();
            m_wake.wait(lock, [this] { return m_stop || m_work; });
        }
    });
}

NetworkPump::~NetworkPump()
{
    // Cleared first, since the callback captures `this`. The thread is joined before Shutdown, so
    // no delivery is running when the manager goes.
    OrvaneClient::HttpManager::Instance()->setFinishedCallback(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    OrvaneClient::HttpManager::Shutdown();
    Poco::Net::SSLManager::instance().shutdown();
}

}  // namespace OrvaneCli
