// Logs under the "Timer" category when a scope starts and how long it took when it ends. The time
// is taken from a monotonic clock, so a change of the wall clock cannot produce a negative or huge
// duration. Belongs to the scope (and thread) that creates it.
#pragma once

#include <string>

#include <Poco/Clock.h>

namespace OrvaneClient {

class ScopeTimer {
public:
    explicit ScopeTimer(const char* name);
    explicit ScopeTimer(const std::string& name);
    ~ScopeTimer();
    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;

private:
    std::string m_name;
    Poco::Clock m_start;
};

}  // namespace OrvaneClient
