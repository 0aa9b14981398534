// A product as this machine's product index and database keep it, for the commands that work on
// an installed game without starting the engine (verify, uninstall). Construction points the
// storage at the preferences' folders; it must outlive every other call. Loading holds the game
// for this process (ProductLock) until the object goes, waiting a few seconds for another
// process to finish with it. One thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CliPreferences.h"
#include "client/ProductInfo.h"
#include "serialization/ProductLock.h"

namespace OrvaneCli {

class StoredProduct {
public:
    StoredProduct();
    ~StoredProduct();
    StoredProduct(const StoredProduct&) = delete;
    StoredProduct& operator=(const StoredProduct&) = delete;

    // The product's record (index entry and database), or null with `failure` saying why and
    // `exitStatus` the command's status for it (busy, unreadable, not installed).
    OrvaneClient::ProductInfo::Ptr load(const std::string& gameId, std::string& failure, int& exitStatus);
    OrvaneClient::ProductInfo::Ptr load(const std::string& gameId, std::string& failure)
    {
        int ignored = 0;
        return load(gameId, failure, ignored);
    }
    // For "orvane-cli <command> <gameId>": checks the arguments and loads that game's record.
    // Null after printing the problem, with `exitStatus` set (a usage error or a failure).
    OrvaneClient::ProductInfo::Ptr loadFromArguments(const char* command, const std::vector<std::string>& arguments,
                                                     int& exitStatus);

    // How long loading waits for another process to release the game.
    static constexpr std::chrono::seconds kBusyWait{3};

private:
    CliPreferences m_preferences;
    std::unique_ptr<OrvaneClient::ProductLock> m_lock;
};

}  // namespace OrvaneCli
