// A small unit of work run once by an OperationsManager worker thread. The operation must not share
// data with its owner beyond what it copied in; its result goes back whole as a feedback.
#pragma once

#include <atomic>
#include <memory>

#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class Operation {
public:
    virtual ~Operation() = default;

    // Runs on a worker thread. `abortFlag` may be set from another thread at any time; long work
    // watches it and returns early. The result belongs to the caller; null means "no result".
    virtual std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>& abortFlag) = 0;
};

}  // namespace OrvaneClient
