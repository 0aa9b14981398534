/*
 * Sorts a subcommand's arguments into options and positionals in a single pass of the constructor,
 * after which the accessors only read what it stored. Parsing stops at the first mistake, so ok()
 * must be checked before the values are used: they may cover just part of the command line.
 */
#include "CliArguments.h"

namespace OrvaneCli {

CliArguments::CliArguments(const std::vector<std::string>& arguments, const std::set<std::string>& valued,
                           const std::set<std::string>& flags)
{
    bool onlyPositional = false;
    for (size_t i = 0; i < arguments.size() && m_problem.empty(); ++i) {
        const std::string& argument = arguments[i];
        // Short arguments such as "-" or "-v" count as positional, not as options.
        if (onlyPositional || argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            if (argument == "--") {
                onlyPositional = true;
                continue;
            }
            m_positional.push_back(argument);
            continue;
        }
        std::string name = argument.substr(2);
        std::string value;
        const size_t equals = name.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (m_values.count(name)) {
            m_problem = "--" + name + " is given twice";
        } else if (flags.count(name)) {
            if (inlineValue) m_problem = "--" + name + " takes no value";
            m_values[name] = std::string();
        } else if (valued.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= arguments.size()) {
                    m_problem = "--" + name + " needs a value";
                    break;
                }
                // The next argument is taken whatever it looks like: "--dlc --verbose" gives dlc
                // the value "--verbose", and ++i keeps it from being parsed again.
                value = arguments[++i];
            }
            m_values[name] = value;
        } else {
            m_problem = "unknown option --" + name;
        }
    }
}

// A flag that was given yields its stored empty text, not the fallback; has() is the test for
// flags.
std::string CliArguments::value(const std::string& name, const std::string& fallback) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

}  // namespace OrvaneCli
