/*
 * Reads the product index into m_products, adds the selected game if needed, attaches the merged
 * mini manifests to each product, then writes the list back and raises the result. doWork() runs
 * these steps in that order on the one shared list. The abort signal is checked after the index
 * read and again after the manifests; once it is seen there, the run ends with neither the closing
 * index write nor the event.
 */
#include "tasks/LoadProductsTask.h"

#include "client/ClientCore.h"
#include "client/MiniManifestLoader.h"
#include "common/Logger.h"
#include "serialization/StorageDBSerializer.h"

namespace OrvaneClient {

LoadProductsTask::LoadProductsTask(const std::string& localPath, const std::string& gameId)
    : m_localPath(localPath), m_gameId(gameId)
{
    Logger::LogInfo("Initializing LoadProductsTask for gameId %s, path %s", gameId.c_str(), localPath.c_str());
}

std::string LoadProductsTask::GetStrId() const { return "LoadProductsTask"; }

void LoadProductsTask::doWork()
{
    ClientTask::doWork();
    // A failed read keeps what it produced: the selected game is made offline below if missing.
    StorageDBSerializer::DeserializeIndex(m_products);
    if (m_abortSignal->isAborted()) return;

    // Comes before the loop so that a newly made offline record also gets its manifest contents
    // and is part of the index write below.
    findSelectedProduct();

    for (ProductInfo::Ptr product : m_products) {
        MiniManifestLoader loader(product->getGameId(), product->getLocalPath());
        product->setMiniManifestContents(loader.loadAndMergeMiniManifests());
    }
    Logger::LogInfo("Found %d games", static_cast<int>(m_products.size()));
    if (m_abortSignal->isAborted()) return;

    ProductsLoaded_Result result;
    result.failed = !StorageDBSerializer::SerializeIndex(m_products);
    result.products = m_products;
    resultEvent.notify(this, result);
}

void LoadProductsTask::findSelectedProduct()
{
    if (m_gameId.empty() || findExistingProductInfo(m_gameId)) return;
    ProductInfo::Ptr product = createOfflineProductInfo();
    StorageDBSerializer::SerializeProduct(*product);
    m_products.push_back(product);
}

ProductInfo::Ptr LoadProductsTask::findExistingProductInfo(const std::string& gameId) const
{
    for (const ProductInfo::Ptr& product : m_products) {
        if (product->getGameId() == gameId) return product;
    }
    return ProductInfo::Ptr();
}

ProductInfo::Ptr LoadProductsTask::createOfflineProductInfo() const
{
    ProductInfo::Ptr product(new ProductInfo(m_gameId));
    product->setProductState(PS_OfflineUnplayable, true);
    // Runs before the log line, which therefore shows the path the record ended up with rather
    // than the one the task was given.
    ClientCore::ProductInfoLocalPathChecks(product, m_localPath);
    Logger::LogInfo("Created offline product info: gameID %s, path %s", m_gameId.c_str(),
                    product->getLocalPath().c_str());
    return product;
}

// Loading ends by itself; it needs no sign-in.
void LoadProductsTask::onAuthLost() {}

void LoadProductsTask::abort() { m_abortSignal->abort(); }

}  // namespace OrvaneClient
