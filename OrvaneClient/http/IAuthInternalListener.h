// Hears the authenticated client's sign-in outcomes. Calls arrive on the thread that polls the
// client (the client core's loop), except OnAuthLost after an explicit sign-out, which arrives on
// the signing-out thread.
#pragma once

#include <Poco/SharedPtr.h>

namespace OrvaneClient {
namespace Http {

class IAuthInternalListener {
public:
    using Ptr = Poco::SharedPtr<IAuthInternalListener>;

    virtual ~IAuthInternalListener() = default;
    // A sign-in succeeded from the signed-out state (not after a mere refresh).
    virtual void OnAuthSuccess() = 0;
    // A sign-in failed while signed out.
    virtual void OnAuthFailure() = 0;
    // The tokens are gone: signed out, or a refresh failed.
    virtual void OnAuthLost() = 0;
};

}  // namespace Http
}  // namespace OrvaneClient
