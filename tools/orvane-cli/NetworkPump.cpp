#include "NetworkPump.h"

#include <chrono>

#include <Poco/Net/SSLManager.h>

#include "subsystems/HttpManager.h"

namespace OrvaneCli {

NetworkPump::NetworkPump()
{
    OrvaneClient::HttpManager::Instance();
    m_thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            lock.unlock();
            OrvaneClient::HttpManager::ProcessDataThread();
            lock.lock();
            m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stop; });
        }
    });
}

NetworkPump::~NetworkPump()
{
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
