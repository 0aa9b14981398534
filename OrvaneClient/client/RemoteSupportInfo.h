// One support command of a product (an installer the game needs run once), or, in a product
// record, one support installer already run on this machine. A plain value.
#pragma once

#include <string>

namespace OrvaneClient {

class RemoteSupportInfo {
public:
    RemoteSupportInfo() = default;
    RemoteSupportInfo(const std::string& gameID_, const std::string& executable_, const std::string& argument_)
        : gameID(gameID_), executable(executable_), argument(argument_)
    {
    }

    bool operator==(const RemoteSupportInfo& other) const
    {
        return gameID == other.gameID && executable == other.executable && argument == other.argument;
    }
    bool operator!=(const RemoteSupportInfo& other) const { return !(*this == other); }

    std::string gameID;
    std::string executable;  // relative to the support folder
    std::string argument;
};

}  // namespace OrvaneClient
