// The store as the status and depots commands meet it without starting the whole engine: the
// configuration document read first (so its end points move the hosts, as at an engine start),
// then a sign-in with this account's stored refresh token. A token the store hands back in its
// place is stored. Needs a NetworkPump running; calls block the calling thread.
#pragma once

#include <string>

#include "client/ClientResults.h"

namespace OrvaneCli {

class StoreSession {
public:
    // Reads the configuration document once (one attempt); every failure is an offline result.
    static OrvaneClient::APIStatusResult CheckStatus();
    // True when signed in; otherwise `failure` says why (no stored sign-in, refused, no answer).
    static bool SignInWithStoredToken(std::string& failure);
};

}  // namespace OrvaneCli
