// Loads the products known on this machine at start-up: every product of the index, with the
// game information files found in its folder, plus an offline record for the selected game when
// the index does not know it. The list travels in the result; the index is written back.
//
// Runs once on the "short" subsystem thread inside the start-up batch. abort() may come from any
// thread: it raises the abort signal, and the task then stops before its next step without a
// result. A failed index write marks the result failed (the core then keeps its previous list);
// a failed index read leaves whatever was read.
#pragma once

#include <string>

#include <Poco/BasicEvent.h>

#include "client/ClientEvents.h"
#include "client/ProductInfo.h"
#include "subsystems/AbortSignal.h"
#include "tasks/ClientTask.h"

namespace OrvaneClient {

class LoadProductsTask : public ClientTask {
public:
    using Ptr = Poco::AutoPtr<LoadProductsTask>;

    LoadProductsTask(const std::string& localPath, const std::string& gameId);

    std::string GetStrId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    // Adds (and stores) an offline record for the selected game unless the list has one. Nothing
    // is added when no game is selected.
    void findSelectedProduct();
    // The listed product with that identifier, or null.
    ProductInfo::Ptr findExistingProductInfo(const std::string& gameId) const;
    // A new OfflineUnplayable record for the selected game, its local path kept only when the
    // folder exists.
    ProductInfo::Ptr createOfflineProductInfo() const;

    Poco::BasicEvent<ProductsLoaded_Result> resultEvent;

private:
    const std::string m_localPath;
    const std::string m_gameId;
    AbortSignal::Ptr m_abortSignal{new AbortSignal};
    ProductInfoList m_products;
};

}  // namespace OrvaneClient
