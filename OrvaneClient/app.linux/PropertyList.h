// Reads the flat XML property lists of a bundle ("Info.plist", "Defaults.plist"): the top-level
// dictionary's keys with their string, integer, real or boolean values, as text ("true"/"false"
// for booleans). Nested arrays and dictionaries are skipped. Stateless; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

class PropertyList {
public:
    using Values = std::map<std::string, std::string>;

    // The values of the file at `path`, or nothing when it cannot be read or parsed.
    static std::optional<Values> Read(const std::string& path);
    static std::optional<Values> Parse(const std::string& xml);
};
