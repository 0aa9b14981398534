/*
 * Wraps the texts in a new notification, whose ownership passes to the center.
 */
#include "controls/AppNotification.h"

#include <Poco/NotificationCenter.h>

namespace OrvaneClient {

void AppNotification::Post(Poco::NotificationCenter& center, const std::string& name, UserInfo userInfo)
{
    center.postNotification(new AppNotification(name, std::move(userInfo)));
}

}  // namespace OrvaneClient
