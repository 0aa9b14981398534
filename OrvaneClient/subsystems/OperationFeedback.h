// The result of one Operation, handed whole from the worker thread to the operation's owner.
// Each concrete class names itself with a GTypeId so the owner can dispatch it without RTTI games.
#pragma once

#include <cstdint>

#include "subsystems/GTypeId.h"

namespace OrvaneClient {

class OperationFeedback {
public:
    virtual ~OperationFeedback() = default;

    // The identifier of the concrete class (MakeGTypeId of its name).
    virtual GTypeId getId() const = 0;

    // 0 means success; other values are defined by each feedback class. 1 until set.
    int32_t error() const { return m_error; }
    void setError(int32_t error) { m_error = error; }

private:
    int32_t m_error = 1;
};

}  // namespace OrvaneClient
