#include "StoredProduct.h"

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"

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

ProductInfo::Ptr StoredProduct::loadFromArguments(const char* command, const std::vector<std::string>& arguments,
                                                 int& exitStatus)
{
    const CliArguments options(arguments, {}, {});
    if (!options.ok() || options.positional().size() != 1 ||
        !StorageDBSerializer::IsValidGameId(options.positional()[0])) {
        CliOutput::Error(command, options.ok() ? std::string("needs exactly one game id (orvane-cli ") + command + " --help)"
                                               : options.problem());
        exitStatus = kExitUsage;
        return ProductInfo::Ptr();
    }
    std::string failure;
    const ProductInfo::Ptr product = load(options.positional()[0], failure);
    if (!product) {
        CliOutput::Error(command, failure);
        exitStatus = kExitFailure;
    }
    return product;
}

}  // namespace OrvaneCli
