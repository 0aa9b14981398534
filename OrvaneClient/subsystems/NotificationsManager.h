// Dispatches the results an OperationsManager posted to its owner's queue, by the feedback's
// GTypeId, to member functions of the owner. Owners register their handlers in their constructors;
// process() runs on the owner's thread, so handlers may change the owner's records without locks.
// A feedback nobody registered is logged and dropped.
#pragma once

#include <functional>
#include <map>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>

#include "subsystems/GTypeId.h"
#include "common/Logger.h"
#include "subsystems/OperationFeedback.h"
#include "subsystems/ResultNotification.h"

namespace OrvaneClient {

template <class T>
class NotificationsManager {
public:
    using Handler = void (T::*)(const OperationFeedback&);

    // Calls `handler` for every feedback whose getId() is `id`; replaces an earlier registration.
    void registerHandler(GTypeId id, Handler handler)
    {
        m_handlers[id] = [handler](T& owner, const OperationFeedback& feedback) { (owner.*handler)(feedback); };
    }

    // Typed form: `Feedback` names its identifier with a static classId().
    template <class Feedback>
    void registerHandler(void (T::*handler)(const Feedback&))
    {
        m_handlers[Feedback::classId()] = [handler](T& owner, const OperationFeedback& feedback) {
            const auto* typed = dynamic_cast<const Feedback*>(&feedback);
            if (typed) {
                (owner.*handler)(*typed);
            } else {
                Logger::LogWarning("Feedback with GTypeId %llu is not of the registered class",
                                   static_cast<unsigned long long>(feedback.getId()));
            }
        };
    }

    bool hasHandler(GTypeId id) const { return m_handlers.count(id) != 0; }

    // Takes every notification now in `queue`, without waiting, and hands each feedback to its
    // handler on `owner`. Returns the number of feedbacks handed to a handler.
    size_t process(T& owner, Poco::NotificationQueue& queue) const
    {
        size_t handled = 0;
        while (true) {
            Poco::AutoPtr<Poco::Notification> notification(queue.dequeueNotification());
            if (!notification) break;
            const auto* result = dynamic_cast<const ResultNotification*>(notification.get());
            if (!result || !result->feedback()) {
                Logger::LogWarning("Ignoring a notification without feedback on a results queue");
                continue;
            }
            const OperationFeedback& feedback = *result->feedback();
            const auto found = m_handlers.find(feedback.getId());
            if (found == m_handlers.end()) {
                Logger::LogWarning("No handler registered for GTypeId %llu",
                                   static_cast<unsigned long long>(feedback.getId()));
                continue;
            }
            found->second(owner, feedback);
            ++handled;
        }
        return handled;
    }

private:
    std::map<GTypeId, std::function<void(T&, const OperationFeedback&)>> m_handlers;
};

}  // namespace OrvaneClient
