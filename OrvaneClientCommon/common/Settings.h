// Deployment settings: hosts, the OAuth client identifier and secret, the report endpoints and the
// remote log host. The compiled-in default of each comes from the build (CMake cache variables);
// an environment variable ORVANE_<NAME> overrides it at run time.
#pragma once

#include <string>
#include <vector>

namespace OrvaneClient {

class Settings {
public:
    // The value of the setting `name` (for example "CLIENT_SECRET"): the environment override when
    // ORVANE_<name> is set, else the compiled-in default, else "". Safe from any thread.
    static std::string Get(const std::string& name);

    // The compiled-in default alone, ignoring the environment.
    static std::string GetDefault(const std::string& name);

    // Names of every known setting, in the build's order.
    static std::vector<std::string> Names();
};

}  // namespace OrvaneClient
