// Compares each product with its current manifest on the store and tells the core whether it needs
// updating: a different manifest timestamp always does; an equal one (or a manifest that disables
// syncing) does only when an installed file is missing or has the wrong size. Products whose
// manifest cannot be fetched or read get no result.
//
// Runs once on the "installer" subsystem thread over a copy of the core's product list (the
// records are shared with the core); it may read a product's database into the record and writes
// the record's up-to-date state. abort() may come from any thread: it removes every subscriber and
// stops the task before its next product or file.
#pragma once

#include <atomic>
#include <string>

#include <Poco/BasicEvent.h>

#include "client/ClientEvents.h"
#include "client/ProductInfo.h"
#include "tasks/ClientTask.h"

namespace OrvaneClient {

class CheckForUpdatesToManifestsTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<CheckForUpdatesToManifestsTask>;

    explicit CheckForUpdatesToManifestsTask(const ProductInfoList& products);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    // Whether every installed file of the product is on disk with its recorded size (a size that
    // cannot be read is passed over). False at the first that is not, or once aborted.
    bool checkFileExistanceAndSizesOK(ProductInfo::Ptr product);

    Poco::BasicEvent<ProductUpdateCheckResultStruct> resultEvent;

private:
    ProductInfoList m_products;
    std::atomic<bool> m_aborted{false};
};

}  // namespace OrvaneClient
