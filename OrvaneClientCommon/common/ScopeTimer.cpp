/*
 * Logs a start line on construction and the elapsed time on destruction, which also happens when
 * an exception leaves the scope.
 */
#include "common/ScopeTimer.h"

#include "common/Logger.h"

namespace OrvaneClient {

ScopeTimer::ScopeTimer(const char* name) : ScopeTimer(std::string(name ? name : "")) {}

ScopeTimer::ScopeTimer(const std::string& name) : m_name(name)
{
    Logger::LogChannelInfo("Timer", "%s started...", m_name.c_str());
    // Restarting the clock here keeps the time spent logging the start line out of the
    // measurement.
    m_start.update();
}

ScopeTimer::~ScopeTimer()
{
    // Whole milliseconds, truncated: 1999 microseconds read as 1.
    const unsigned long milliseconds = static_cast<unsigned long>(m_start.elapsed() / 1000);
    Logger::LogChannelInfo("Timer", "%s took %lu milliseconds", m_name.c_str(), milliseconds);
}

}  // namespace OrvaneClient
