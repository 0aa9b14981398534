/*
 * Runs store tasks on the calling thread and turns their result events into plain return values.
 * Each method subscribes a local capture object, calls doWork() and reads the capture straight
 * afterwards, so the event must be raised before doWork() returns. No state is kept here between
 * calls; the refresh token is read from and written to RefreshTokenProvider.
 */
#include "StoreSession.h"

#include <Poco/Delegate.h>

#include "tasks/CheckAPIStatusTask.h"
#include "tasks/RefreshTokenProvider.h"
#include "tasks/SignInUserTask.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

template <typename Result>
struct Captured {
    bool raised = false;
    Result result;
    void onResult(const void*, Result& raisedResult)
    {
        raised = true;
        result = raisedResult;
    }
};

}  // namespace

APIStatusResult StoreSession::CheckStatus()
{
    CheckAPIStatusTask::Ptr task(new CheckAPIStatusTask(true));
    Captured<APIStatusResult> captured;
    task->resultEvent += Poco::delegate(&captured, &Captured<APIStatusResult>::onResult);
    task->doWork();
    // Without an event this is the result as default-constructed, since raised is not consulted
    // here.
    return captured.result;
}

bool StoreSession::SignInWithStoredToken(std::string& failure)
{
    std::string token;
    if (!RefreshTokenProvider::get(token)) {
        failure = "not signed in (orvane-cli sign-in keeps a sign-in for later commands)";
        return false;
    }
    SignInUserTask::Ptr task(new SignInUserTask(token, ULS_StoredToken));
    Captured<SignInResult> captured;
    task->resultEvent += Poco::delegate(&captured, &Captured<SignInResult>::onResult);
    task->doWork();
    if (!captured.raised || captured.result.resultCode != 0) {
        failure = "the stored sign-in was not accepted: " + task->failureReason();
        return false;
    }
    // Writes only when a different, non-empty token came back, so an empty answer cannot overwrite
    // the stored one.
    if (!captured.result.refreshToken.empty() && captured.result.refreshToken != token) {
        std::string storeFailure;
        if (!RefreshTokenProvider::set(captured.result.refreshToken, storeFailure)) {
            failure = "signed in, but the new refresh token could not be stored: " + storeFailure;
            // Reported as a failure although the store accepted the sign-in, so the status command
            // then skips its update check.
            return false;
        }
    }
    return true;
}

}  // namespace OrvaneCli
