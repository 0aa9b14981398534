// Logs under the "Timer" category when a scope starts and how long it took when it ends.
#pragma once

#include <string>

#include <Poco/Timestamp.h>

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
    Poco::Timestamp m_start;
};

}  // namespace OrvaneClient
