// Makes the products that were found on disk but are not usable yet (OfflineUnplayable) plain
// Offline, stores the new state in the index and tells the core about each change.
//
// Runs once on the "installer" subsystem thread after every product load; the core queues it only
// while it is not shutting down. It changes the products it is given, which only the installer
// thread changes. A failed index update is logged by the storage and does not stop the others.
#pragma once

#include <string>

#include <Poco/BasicEvent.h>

#include "client/ClientEvents.h"
#include "client/ProductInfo.h"
#include "tasks/ClientTask.h"

namespace OrvaneClient {

class FixDirectoryPrivilegesTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<FixDirectoryPrivilegesTask>;

    // Works on the core's product list as it is when the task runs.
    FixDirectoryPrivilegesTask();
    // Works on these products instead of the core's.
    explicit FixDirectoryPrivilegesTask(const ProductInfoList& products);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    void fixInstallationDirPrivileges(ProductInfo::Ptr product);

    Poco::BasicEvent<ProductStateChangedStruct> stateChangedEvent;

private:
    const bool m_useCoreProducts;
    ProductInfoList m_products;
};

}  // namespace OrvaneClient
