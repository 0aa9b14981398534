// Records every AppNotification posted on a notification centre while it lives, from any thread,
// in the order posted; tests ask how many of a name arrived and what they carried, or wait for
// them. Header-only.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <Poco/NotificationCenter.h>

#include "controls/AppNotification.h"

namespace OrvaneTest {

class NotificationRecorder {
public:
    struct Posted {
        std::string name;
        OrvaneClient::AppNotification::UserInfo info;
        std::string value(const std::string& key) const
        {
            const auto it = info.find(key);
            return it == info.end() ? std::string() : it->second;
        }
    };

    explicit NotificationRecorder(Poco::NotificationCenter& center)
        : m_center(center), m_observer(*this, &NotificationRecorder::onNotification)
    {
        m_center.addObserver(m_observer);
    }
    ~NotificationRecorder() { m_center.removeObserver(m_observer); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<Posted> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }
    std::vector<Posted> named(const std::string& name) const
    {
        std::vector<Posted> found;
        for (const Posted& posted : all())
            if (posted.name == name) found.push_back(posted);
        return found;
    }
    size_t count(const std::string& name) const { return named(name).size(); }
    // The names in the order posted, for failure messages.
    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const Posted& posted : all()) list.push_back(posted.name);
        return list;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.clear();
    }
    // Waits until at least `count` notifications named `name` were posted, at most `limit`.
    bool waitFor(const std::string& name, size_t count, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, limit, [&] {
            return static_cast<size_t>(std::count_if(m_posted.begin(), m_posted.end(),
                                                     [&](const Posted& p) { return p.name == name; })) >= count;
        });
    }

private:
    void onNotification(const Poco::AutoPtr<OrvaneClient::AppNotification>& notification)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_posted.push_back(Posted{notification->name(), notification->userInfo()});
        }
        m_arrived.notify_all();
    }

    Poco::NotificationCenter& m_center;
    Poco::NObserver<NotificationRecorder, OrvaneClient::AppNotification> m_observer;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Posted> m_posted;
};

}  // namespace OrvaneTest
