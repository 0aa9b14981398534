#include "StoredProduct.h"

#include "common/ClientUserPreferences.h"
#include "serialization/StorageDBSerializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

StoredProduct::StoredProduct()
{
    ClientUserPreferences::Set(&m_preferences);
    StorageDBSerializer::Start();
}

StoredProduct::~StoredProduct()
{
    StorageDBSerializer::Shutdown();
    ClientUserPreferences::Set(nullptr);
}

ProductInfo::Ptr StoredProduct::load(const std::string& gameId, std::string& failure)
{
    StorageDBSerializer::ProductList index;
    if (!StorageDBSerializer::DeserializeIndex(index)) {
        failure = "no product index at " + StorageDBSerializer::getIndexDBPath() + " (nothing installed)";
        return ProductInfo::Ptr();
    }
    for (ProductInfo::Ptr product : index) {
        if (product->getGameId() != gameId) continue;
        if (!StorageDBSerializer::DeserializeProduct(gameId, *product)) {
            failure = "the database of game " + gameId + " at " + StorageDBSerializer::getDBpath(gameId) +
                      " could not be read";
            return ProductInfo::Ptr();
        }
        return product;
    }
    failure = "game " + gameId + " is not installed on this machine";
    return ProductInfo::Ptr();
}

}  // namespace OrvaneCli
