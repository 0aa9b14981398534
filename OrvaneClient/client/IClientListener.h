// The receiver of everything the core reports. Every call arrives on the one thread that calls
// ClientCore::serviceCalls(), never on a worker. The core does not own the listener.
#pragma once

#include <string>

#include "client/IAuthListener.h"
#include "client/IInstallationListener.h"
#include "client/IStatusListener.h"

namespace OrvaneClient {

class IClientListener : public IAuthListener, public IInstallationListener, public IStatusListener {
public:
    virtual ~IClientListener() = default;
    virtual std::string getCurrentGameId() const = 0;
    // The folder of the game the client was started for.
    virtual std::string getCurrentGameLocalPath() const = 0;
};

}  // namespace OrvaneClient
