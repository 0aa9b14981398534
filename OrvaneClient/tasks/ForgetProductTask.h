// Makes the client forget one product: its entry in the product index and its database. The
// game's files stay where they are; a later start finds the game again as an offline product.
//
// Runs once on the "installer" subsystem thread, after any installation queued before it.
// forgottenEvent carries the game identifier once the index no longer lists the product; a
// failed index update raises nothing (the storage logs why).
#pragma once

#include <string>

#include <Poco/BasicEvent.h>

#include "tasks/ClientTask.h"

namespace OrvaneClient {

class ForgetProductTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<ForgetProductTask>;

    explicit ForgetProductTask(const std::string& gameId);

    std::string GetStrId() const override;
    std::string GetGameId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    Poco::BasicEvent<const std::string> forgottenEvent;

private:
    const std::string m_gameId;
};

}  // namespace OrvaneClient
