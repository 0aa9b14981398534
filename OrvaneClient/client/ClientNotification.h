// A result waiting in the core's queue. serviceCalls() hands each to the listener through
// dispatchToClient, on the polling thread.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace OrvaneClient {

class IClientListener;

class ClientNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<ClientNotification>;
    virtual void dispatchToClient(IClientListener* listener) = 0;
};

}  // namespace OrvaneClient
