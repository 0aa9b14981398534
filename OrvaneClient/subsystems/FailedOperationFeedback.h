// The result an OperationsManager reports for an operation whose doWork() threw and which names no
// failure result of its own. Error 1; `reason` is what the exception said.
#pragma once

#include <string>

#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class FailedOperationFeedback : public OperationFeedback {
public:
    explicit FailedOperationFeedback(std::string reason) : m_reason(std::move(reason)) { setError(1); }

    // MakeGTypeId("FailedOperationFeedback"), computed once.
    static GTypeId classId()
    {
        static const GTypeId id = MakeGTypeId("FailedOperationFeedback");
        return id;
    }
    GTypeId getId() const override { return classId(); }

    const std::string& reason() const { return m_reason; }

private:
    std::string m_reason;
};

}  // namespace OrvaneClient
