// The options of one subcommand: "--name=value", "--name value" for options that take a value,
// "--name" for flags, and positional arguments. Only the names a command declares are accepted;
// anything else is a usage problem described in `problem()`.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace OrvaneCli {

class CliArguments {
public:
    // `valued`: options that take a value; `flags`: options that do not.
    CliArguments(const std::vector<std::string>& arguments, const std::set<std::string>& valued,
                 const std::set<std::string>& flags);

    bool ok() const { return m_problem.empty(); }
    const std::string& problem() const { return m_problem; }

    bool has(const std::string& name) const { return m_values.count(name) > 0; }
    // The value given, or `fallback`.
    std::string value(const std::string& name, const std::string& fallback = std::string()) const;
    const std::vector<std::string>& positional() const { return m_positional; }

private:
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_positional;
    std::string m_problem;
};

}  // namespace OrvaneCli
