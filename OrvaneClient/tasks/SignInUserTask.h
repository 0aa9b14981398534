// Signs the account in with a stored refresh token and reads the user's details. With login
// state ULS_StoredToken it first exchanges the token (a blocking sign-in through the network
// stack); with any other state it skips the exchange and uses the session the network stack
// already holds. The outcome, success or failure, is raised once on `resultEvent`.
//
// Runs on a subsystem thread (never the one that pumps the network stack). abort() may come from
// any thread: it removes every subscriber, so a result raised afterwards reaches nobody.
#pragma once

#include <mutex>
#include <string>

#include <Poco/BasicEvent.h>

#include "client/ClientResults.h"
#include "tasks/ClientTask.h"
#include "tasks/EUserLoginState.h"

namespace OrvaneClient {

class SignInUserTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<SignInUserTask>;

    SignInUserTask(const std::string& refreshToken, EUserLoginState loginState);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    // What failed, for people (HTTP status, missing member, no answer); empty after success.
    // Never holds a token. Read it after doWork() has returned.
    std::string failureReason() const;

    Poco::BasicEvent<SignInResult> resultEvent;

private:
    void raise(SignInResult& result, const std::string& failure);

    const std::string m_refreshToken;
    const EUserLoginState m_loginState;
    mutable std::mutex m_mutex;
    std::string m_failure;  // guarded by m_mutex
};

}  // namespace OrvaneClient
