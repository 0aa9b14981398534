// Sets (or, with nullopt, removes) one environment variable and puts it back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace OrvaneTest {

// Saves the variable's current value and restores it in the destructor, where an m_previous
// without a value means the variable was unset and is removed again; scopes for one name must end
// in reverse order.
class OptionalEnvScope {
public:
    OptionalEnvScope(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
    {
        // Copied before the change, because setenv may invalidate getenv's pointer.
        if (const char* previous = std::getenv(m_name.c_str())) m_previous = previous;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~OptionalEnvScope()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    OptionalEnvScope(const OptionalEnvScope&) = delete;
    OptionalEnvScope& operator=(const OptionalEnvScope&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace OrvaneTest
