// Carries one OperationFeedback across threads on a POCO notification queue. The notification owns
// the feedback and destroys it with itself.
#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class ResultNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<ResultNotification>;

    explicit ResultNotification(std::unique_ptr<OperationFeedback> feedback) : m_feedback(std::move(feedback)) {}

    // Null only when the notification was built without a feedback.
    const OperationFeedback* feedback() const { return m_feedback.get(); }

protected:
    ~ResultNotification() override = default;

private:
    std::unique_ptr<OperationFeedback> m_feedback;
};

}  // namespace OrvaneClient
