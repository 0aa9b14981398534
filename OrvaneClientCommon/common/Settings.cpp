#include "common/Settings.h"

#include <cstdlib>
#include <cstring>

#include "BuildSettings.h"

namespace OrvaneClient {

std::string Settings::GetDefault(const std::string& name)
{
    for (const auto& entry : BuildSettings::kDefaults) {
        if (name == entry.name) return entry.value;
    }
    return std::string();
}

std::string Settings::Get(const std::string& name)
{
    const std::string variable = "ORVANE_" + name;
    if (const char* value = std::getenv(variable.c_str())) return value;
    return GetDefault(name);
}

std::vector<std::string> Settings::Names()
{
    std::vector<std::string> names;
    for (const auto& entry : BuildSettings::kDefaults) names.emplace_back(entry.name);
    return names;
}

}  // namespace OrvaneClient
