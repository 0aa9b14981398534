// Core life cycle and store status, heard on the thread that calls ClientCore::serviceCalls().
#pragma once

#include "client/ClientResults.h"

namespace OrvaneClient {

class IStatusListener {
public:
    virtual void onCoreInitialized(InitializationData& data) = 0;
    virtual void onShutdownRequest() = 0;
    virtual void onAPIStatusChanged(APIStatusResult result) = 0;
};

}  // namespace OrvaneClient
