// One game identifier a product offers (its base game or an add-on): whether it can be installed
// on its own, the identifiers it depends on and its localized display name. A plain value.
#pragma once

#include <string>
#include <vector>

#include "client/LocString.h"

namespace OrvaneClient {

class AvailableGameIDInfo {
public:
    AvailableGameIDInfo() = default;
    AvailableGameIDInfo(const std::string& gameID_, bool standalone_,
                        std::vector<std::string> dependencies_ = {}, LocString name_ = LocString())
        : gameID(gameID_), standalone(standalone_), dependencies(std::move(dependencies_)), name(std::move(name_))
    {
    }

    bool operator==(const AvailableGameIDInfo& other) const
    {
        return gameID == other.gameID && standalone == other.standalone && dependencies == other.dependencies &&
               name == other.name;
    }
    bool operator!=(const AvailableGameIDInfo& other) const { return !(*this == other); }

    std::string gameID;
    bool standalone = true;
    std::vector<std::string> dependencies;
    LocString name;
};

}  // namespace OrvaneClient
