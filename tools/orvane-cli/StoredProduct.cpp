/*
 * Finds one installed game in the product index, locks it and fills in its record from the game's
 * own database. loadFromArguments checks the command line and hands the id to load, which returns
 * null with a reason and an exit status when a step fails. The lock is kept in the object, so the
 * game stays held after load returns and until the object is destroyed.
 */
#include "StoredProduct.h"

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"

#include "common/ClientUserPreferences.h"
#include "common/Utilities.h"
#include "serialization/StorageDBSerializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

// The preferences are set before the storage starts, and the destructor undoes the two in reverse
// order.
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

ProductInfo::Ptr StoredProduct::load(const std::string& gameId, std::string& failure, int& exitStatus)
{
    // Default for a missing index and for a game that is not listed; the lock and read failures
    // below replace it.
    exitStatus = kExitFailure;
    StorageDBSerializer::ProductList index;
    const bool indexExists = Utilities::GetFileExists(StorageDBSerializer::getIndexDBPath());
    // Tested separately so that a machine with nothing installed is not reported as having an
    // unreadable index.
    if (!indexExists) {
        failure = "no product index at " + StorageDBSerializer::getIndexDBPath() + " (nothing installed)";
        return ProductInfo::Ptr();
    }
    if (!StorageDBSerializer::DeserializeIndex(index)) {
        const std::string why = StorageDBSerializer::LastFailure();
        failure = "the product index at " + StorageDBSerializer::getIndexDBPath() + " could not be read" +
                  (why.empty() ? std::string() : ": " + why);
        exitStatus = kExitIoError;
        return ProductInfo::Ptr();
    }
    for (ProductInfo::Ptr product : index) {
        if (product->getGameId() != gameId) continue;
        // Taken before the game's database is read, so that another process holding the same lock
        // has finished with the records first.
        ProductLock::Attempt held = ProductLock::acquire(gameId, kBusyWait);
        if (held.outcome != ProductLock::Outcome::Acquired) {
            failure = held.problem;
            exitStatus = held.outcome == ProductLock::Outcome::Busy ? kExitBusy : kExitIoError;
            return ProductInfo::Ptr();
        }
        // Moved into the member because held ends with this scope. A failed read below leaves the
        // lock in place until the object goes.
        m_lock = std::move(held.lock);
        // Completes the same object the index produced, so the caller gets index entry and
        // database records in one.
        if (!StorageDBSerializer::DeserializeProduct(gameId, *product)) {
            const std::string why = StorageDBSerializer::LastFailure();
            failure = "the records of game " + gameId + " at " + StorageDBSerializer::getDBpath(gameId) +
                      " could not be read" + (why.empty() ? std::string() : ": " + why) +
                      "; run orvane-cli install " + gameId + " to check and repair the game";
            exitStatus = kExitIoError;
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
    // The size is tested before the id, so positional()[0] is read only when it exists.
    if (!options.ok() || options.positional().size() != 1 ||
        !StorageDBSerializer::IsValidGameId(options.positional()[0])) {
        CliOutput::Error(command, options.ok() ? std::string("needs exactly one game id (orvane-cli ") + command + " --help)"
                                               : options.problem());
        exitStatus = kExitUsage;
        return ProductInfo::Ptr();
    }
    std::string failure;
    const ProductInfo::Ptr product = load(options.positional()[0], failure, exitStatus);
    if (!product) CliOutput::Error(command, failure);
    return product;
}

}  // namespace OrvaneCli
