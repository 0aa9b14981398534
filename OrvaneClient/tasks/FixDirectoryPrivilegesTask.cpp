/*
 * Takes a product list, either the core's at run time or one handed in at construction, moves each
 * OfflineUnplayable entry to Offline, updates its index entry and raises stateChangedEvent for it.
 */
#include "tasks/FixDirectoryPrivilegesTask.h"

#include "client/ClientCore.h"
#include "serialization/StorageDBSerializer.h"

namespace OrvaneClient {

FixDirectoryPrivilegesTask::FixDirectoryPrivilegesTask() : m_useCoreProducts(true) {}

FixDirectoryPrivilegesTask::FixDirectoryPrivilegesTask(const ProductInfoList& products)
    : m_useCoreProducts(false), m_products(products)
{
}

std::string FixDirectoryPrivilegesTask::GetStrId() const { return "FixDirectoryPrivilegesTask"; }

void FixDirectoryPrivilegesTask::doWork()
{
    ClientTask::doWork();
    if (m_useCoreProducts) {
        ClientCore* core = ClientCore::instance();
        // Without a core there is no list to read, so the run ends with nothing changed.
        if (!core) return;
        core->getAllProducts(m_products);
    }
    for (ProductInfo::Ptr product : m_products) {
        if (product->getProductState() == PS_OfflineUnplayable) fixInstallationDirPrivileges(product);
    }
}

void FixDirectoryPrivilegesTask::fixInstallationDirPrivileges(ProductInfo::Ptr product)
{
    product->setProductState(PS_Offline, true);
    StorageDBSerializer::UpdateProductInIndex(*product);
    ProductStateChangedStruct payload;
    // Built after setProductState() has run, so that subscribers are told the new state.
    payload.product = product->constructProductPresentationData();
    stateChangedEvent.notify(this, payload);
}

// A short pass over records already in memory: nothing to cut short.
void FixDirectoryPrivilegesTask::onAuthLost() {}

void FixDirectoryPrivilegesTask::abort() {}

}  // namespace OrvaneClient
