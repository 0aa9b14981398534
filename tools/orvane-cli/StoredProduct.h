// A product as this machine's product index and database keep it, for the commands that work on
// an installed game without starting the engine (verify, uninstall). Open() points the storage at
// the preferences' folders; it must outlive every other call. One thread.
#pragma once

#include <string>
#include <vector>

#include "CliPreferences.h"
#include "client/ProductInfo.h"

namespace OrvaneCli {

class StoredProduct {
public:
    StoredProduct();
    ~StoredProduct();
    StoredProduct(const StoredProduct&) = delete;
    StoredProduct& operator=(const StoredProduct&) = delete;

    // The product's record (index entry and database), or null with `failure` saying why.
    OrvaneClient::ProductInfo::Ptr load(const std::string& gameId, std::string& failure);
    // For "orvane-cli <command> <gameId>": checks the arguments and loads that game's record.
    // Null after printing the problem, with `exitStatus` set (a usage error or a failure).
    OrvaneClient::ProductInfo::Ptr loadFromArguments(const char* command, const std::vector<std::string>& arguments,
                                                     int& exitStatus);

private:
    CliPreferences m_preferences;
};

}  // namespace OrvaneCli
