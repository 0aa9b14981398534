// Where the account stands with the store, as the shell tracks it and the refresh-token sign-in
// is told.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum EUserLoginState : int32_t {
    ULS_SignedOut = 0,
    ULS_StoredToken = 1,        // a stored refresh token exists: sign in with it
    ULS_SignedIn = 2,           // the network stack already holds a session
    ULS_StoredTokenFailed = 3,  // signing in with the stored token failed
};

}  // namespace OrvaneClient
