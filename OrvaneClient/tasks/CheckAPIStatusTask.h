// Fetches the client's configuration document from the configuration host and decides whether the
// store is online. On the way it applies what the document carries: every end point to the host
// registry, the complain interval to the problem reporter; the talk interval and the game card
// host travel in the result.
//
// Runs once on the "short" subsystem thread. Exactly one result is raised per run: every failure
// (no answer, an error answer, a document that is not a JSON object, an exception) ends in the
// offline result with the default talk interval. abort() may come from any thread: it removes
// every subscriber, so a result raised afterwards reaches nobody.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/JSON/Object.h>

#include "client/ClientResults.h"
#include "tasks/ClientTask.h"

namespace OrvaneClient {

class ProblemReporter;

class CheckAPIStatusTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<CheckAPIStatusTask>;

    static const uint64_t kDefaultTalkInterval = 3600;
    static const unsigned kDefaultComplainInterval = 600;

    // `initial` (the check of the start-up batch) allows one attempt, any other check five.
    // `reporter` receives the complain interval; null means the process-wide reporter.
    explicit CheckAPIStatusTask(bool initial, ProblemReporter* reporter = nullptr);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    Poco::BasicEvent<APIStatusResult> resultEvent;

private:
    APIStatusResult readConfiguration(const Poco::JSON::Object::Ptr& document);
    void raise(APIStatusResult result);

    const bool m_initial;
    ProblemReporter* m_reporter;
};

}  // namespace OrvaneClient
