// The user details question both sign-in tasks end with: "users/<id>" on the users host, one
// attempt, with the bearer header. Reads "username" (required) and "avatar" (optional) into a
// sign-in result and logs the fixed error lines of a bad answer.
// Blocks the calling task thread (never the thread that pumps the network stack).
#pragma once

#include <cstdint>
#include <string>

#include "client/ClientResults.h"

namespace OrvaneClient {

class UserDetailsRequest {
public:
    enum EOutcome {
        NotCompleted,  // no answer (refused before sending, failed, timed out)
        Unusable,      // an answer without a readable user name
        Filled,        // user name (and avatar when given) are in the result
    };

    // `failure` says what went wrong for every outcome but Filled.
    static EOutcome fetch(uint64_t userId, SignInResult& result, std::string& failure);
};

}  // namespace OrvaneClient
