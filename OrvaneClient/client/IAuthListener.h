// Sign-in outcomes, heard on the thread that calls ClientCore::serviceCalls().
#pragma once

#include "client/ClientResults.h"

namespace OrvaneClient {

class IAuthListener {
public:
    virtual void onSignedIn(SignInResult result) = 0;
    virtual void onSignInFailed() = 0;
    virtual void onSignedOut() = 0;
    virtual void onAuthLost() = 0;
};

}  // namespace OrvaneClient
