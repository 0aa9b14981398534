// Keeps every callback an HTTP client delivers, from any thread. Optionally runs a reaction inside
// each callback and appends its name to an order shared by several listeners (the callbacks of one
// client run on its one delivering thread, so the order needs no lock of its own).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/IHttpClient.h"

namespace OrvaneTest {

struct Delivery {
    bool error = false;  // OnError rather than OnResponse
    OrvaneClient::Http::HttpRequest request;
    OrvaneClient::Http::HttpResponse response;
};

class RecordingResponseListener : public OrvaneClient::Http::IHttpClient::IResponseListener {
public:
    explicit RecordingResponseListener(std::string name = "", std::vector<std::string>* order = nullptr)
        : m_name(std::move(name)), m_order(order)
    {
    }

    void OnResponse(const OrvaneClient::Http::HttpRequest& request,
                    const OrvaneClient::Http::HttpResponse& response) override
    {
        record({false, request, response});
    }
    void OnError(const OrvaneClient::Http::HttpRequest& request) override
    {
        record({true, request, OrvaneClient::Http::HttpResponse()});
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries.size();
    }
    bool empty() const { return count() == 0; }
    Delivery at(size_t index) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries.at(index);
    }
    Delivery first() const { return at(0); }
    std::vector<Delivery> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.clear();
    }
    // Waits at most `limit` for `wanted` deliveries in all.
    bool waitFor(size_t wanted, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_deliveries.size() >= wanted; });
    }

    // Runs inside each callback, after it was recorded.
    std::function<void()> reaction;

private:
    void record(const Delivery& delivery)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deliveries.push_back(delivery);
            if (m_order) m_order->push_back(m_name);
        }
        m_changed.notify_all();
        if (reaction) reaction();
    }

    std::string m_name;
    std::vector<std::string>* m_order;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

}  // namespace OrvaneTest
