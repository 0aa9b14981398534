// One redistributable a product requires: its name in the redistributables repository, the
// installer to run with its argument, and the folder (relative to the installation) its files go
// into. A plain value.
#pragma once

#include <string>

namespace OrvaneClient {

class RemoteRedistInfo {
public:
    RemoteRedistInfo() = default;
    RemoteRedistInfo(const std::string& redist_, const std::string& executable_, const std::string& argument_,
                     const std::string& targetDir_)
        : redist(redist_), executable(executable_), argument(argument_), targetDir(targetDir_)
    {
    }

    std::string redist;
    std::string executable;
    std::string argument;
    std::string targetDir;
};

}  // namespace OrvaneClient
