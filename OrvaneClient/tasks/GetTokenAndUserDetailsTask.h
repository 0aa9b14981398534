// Signs the account in with the authorization code the login page delivered: exchanges the code
// for tokens at the authentication host, installs them in the network stack, then reads the
// user's details. A failed exchange (no answer, an unreadable answer, a missing member) is only
// logged: nobody is signed in and no result is raised, so the login page stays. Once the tokens
// are installed the sign-in has succeeded, even when the details cannot be fetched.
//
// Runs on a subsystem thread (never the one that pumps the network stack). abort() may come from
// any thread: it removes every subscriber, so a result raised afterwards reaches nobody.
#pragma once

#include <mutex>
#include <string>

#include <Poco/BasicEvent.h>

#include "client/ClientResults.h"
#include "tasks/ClientTask.h"

namespace OrvaneClient {

class GetTokenAndUserDetailsTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<GetTokenAndUserDetailsTask>;

    // Call before the task is queued.
    void setAuthorizationCode(const std::string& code);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    // What failed, for people (HTTP status, missing members, no answer); empty after a clean
    // success. Never holds a token or the code. Read it after doWork() has returned.
    std::string failureReason() const;

    Poco::BasicEvent<SignInResult> resultEvent;

private:
    // Reads the exchange answer into `result`; false (every missing member logged) when it
    // cannot sign anybody in.
    bool readExchangeAnswer(const std::string& body, int status, SignInResult& result, uint64_t& userId);
    void setFailure(const std::string& failure);

    std::string m_code;
    mutable std::mutex m_mutex;
    std::string m_failure;  // guarded by m_mutex
};

}  // namespace OrvaneClient
