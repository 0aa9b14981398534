// A named in-process notification carrying a dictionary of texts: how the page handlers and the
// delegate bridge tell the desktop shell what to show ("WebViewUpdate", "LoadGameCard", ...).
// Posted on a POCO NotificationCenter; observers run synchronously on the posting thread and pick
// these out with Poco::NObserver<Target, AppNotification>. Numbers travel as decimal text.
// Immutable once posted, so observers on any thread may read it.
#pragma once

#include <map>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace Poco {
class NotificationCenter;
}

namespace OrvaneClient {

class AppNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<AppNotification>;
    using UserInfo = std::map<std::string, std::string>;

    explicit AppNotification(std::string name, UserInfo userInfo = UserInfo())
        : m_name(std::move(name)), m_userInfo(std::move(userInfo))
    {
    }

    std::string name() const override { return m_name; }
    const UserInfo& userInfo() const { return m_userInfo; }
    // The value under `key`, or "" when there is none.
    std::string value(const std::string& key) const
    {
        const auto it = m_userInfo.find(key);
        return it == m_userInfo.end() ? std::string() : it->second;
    }

    // Posts a new notification named `name` on `center`.
    static void Post(Poco::NotificationCenter& center, const std::string& name, UserInfo userInfo = UserInfo());

private:
    std::string m_name;
    UserInfo m_userInfo;
};

}  // namespace OrvaneClient
