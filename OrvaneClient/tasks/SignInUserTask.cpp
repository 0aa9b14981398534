/*
 * Obtains a refresh token and user id, either by exchanging the stored token or from the network
 * stack's present session, then has the user's details filled into the same result. Each path
 * through doWork() ends in one call of raise(), which records the failure text and then notifies
 * the subscribers.
 */
#include "tasks/SignInUserTask.h"

#include "client/ClientCore.h"
#include "common/Logger.h"
#include "subsystems/HttpManager.h"
#include "subsystems/SyncHTTPRequest.h"
#include "tasks/UserDetailsRequest.h"

namespace OrvaneClient {

SignInUserTask::SignInUserTask(const std::string& refreshToken, EUserLoginState loginState)
    : m_refreshToken(refreshToken), m_loginState(loginState)
{
}

std::string SignInUserTask::GetStrId() const { return "SignInUserTask"; }

void SignInUserTask::doWork()
{
    ClientTask::doWork();
    SignInResult result;
    // Stays 1 on each early return; 0 is set only after the details were filled in.
    result.resultCode = 1;

    std::string refreshToken;
    uint64_t userId = 0;
    if (m_loginState == ULS_StoredToken) {
        if (SyncHTTPRequest::makeSignInRequest(m_refreshToken, refreshToken, userId) != SyncHTTPRequest::RESULT_ANSWERED) {
            Logger::LogError("Could not perform sign in request (refresh token), or request has failed.");
            raise(result, "the authentication host did not accept the refresh token, or could not be reached");
            return;
        }
    } else {
        HttpManager::Ptr manager = HttpManager::Instance();
        refreshToken = manager->getRefreshToken();
        userId = manager->getUserId();
    }
    // Set before the details request, so a result that fails there still carries the token and the
    // id.
    result.refreshToken = refreshToken;
    result.userId = std::to_string(userId);

    std::string failure;
    switch (UserDetailsRequest::fetch(userId, result, failure)) {
    case UserDetailsRequest::NotCompleted:
        // Only a request that did not complete signs the core out; unusable details leave the
        // session as it is.
        if (ClientCore* core = ClientCore::instance()) core->signOut();
        Logger::LogError("Could not perform get user details request, or request has failed.");
        raise(result, failure);
        return;
    case UserDetailsRequest::Unusable:
        raise(result, failure);
        return;
    case UserDetailsRequest::Filled:
        break;
    }
    result.resultCode = 0;
    raise(result, std::string());
}

void SignInUserTask::raise(SignInResult& result, const std::string& failure)
{
    {
        // The text is stored before the event, so a handler can already read it. The lock ends
        // before notify because failureReason() takes the same non-recursive mutex and would
        // deadlock if called from a handler.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = failure;
    }
    resultEvent.notify(this, result);
}

// The sign-in ends by itself (the token request is answered or fails); nothing to cut short.
void SignInUserTask::onAuthLost() {}

void SignInUserTask::abort() { resultEvent.clear(); }

std::string SignInUserTask::failureReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

}  // namespace OrvaneClient
