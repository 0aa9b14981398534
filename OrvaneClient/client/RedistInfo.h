// One redistributable a product needs on this machine, and whether its installer already ran.
// A plain value kept in the product's ordered list; stored by the product databases.
#pragma once

#include <string>
#include <utility>

namespace OrvaneClient {

class RedistInfo {
public:
    RedistInfo() = default;
    RedistInfo(std::string executable, std::string argument, bool executed)
        : executable(std::move(executable)), argument(std::move(argument)), executed(executed)
    {
    }

    // The same redistributable: executable and argument equal; whether it ran does not matter.
    bool isSameRedist(const RedistInfo& other) const
    {
        return executable == other.executable && argument == other.argument;
    }

    const std::string& getExecutable() const { return executable; }
    const std::string& getArgument() const { return argument; }
    bool isExecuted() const { return executed; }
    void setExecuted(bool value) { executed = value; }

    std::string executable;
    std::string argument;
    bool executed = false;
};

}  // namespace OrvaneClient
