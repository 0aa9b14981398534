// A small unit of work run once by an OperationsManager worker thread. The operation must not share
// data with its owner beyond what it copied in; its result goes back whole as a feedback.
// An operation whose doWork() throws is reported with makeFailedFeedback(), so an owner counting
// its results never waits for one that will not come.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "subsystems/FailedOperationFeedback.h"
#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class Operation {
public:
    virtual ~Operation() = default;

    // Runs on a worker thread. `abortFlag` may be set from another thread at any time; long work
    // watches it and returns early. The result belongs to the caller; null means "no result".
    virtual std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>& abortFlag) = 0;

    // The failed result standing for a doWork() that threw; `reason` is what the exception said.
    // Operations whose owners dispatch on their own feedback class return that class with an error
    // set, so the failure reaches the handler that counts the work.
    virtual std::unique_ptr<OperationFeedback> makeFailedFeedback(const std::string& reason) const
    {
        return std::make_unique<FailedOperationFeedback>(reason);
    }
};

}  // namespace OrvaneClient
