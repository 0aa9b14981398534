/*
 * Converts seconds to durations by multiplying with one process-wide atomic factor, so a change
 * applies to later conversions in every thread.
 */
#include "http/TimeoutScale.h"

#include <atomic>

namespace OrvaneClient {
namespace Http {

namespace {
std::atomic<int64_t> g_secondMs{1000};
}  // namespace

std::chrono::milliseconds TimeoutScale::Duration(int32_t seconds)
{
    // Widened before multiplying, since 3000000 seconds times 1000 would overflow 32 bits.
    return std::chrono::milliseconds(static_cast<int64_t>(seconds) * g_secondMs.load());
}

Poco::Timespan TimeoutScale::Span(int32_t seconds)
{
    // Timespan counts microseconds: 2 seconds become 2000 ms, then 2000000.
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(Duration(seconds).count()) * 1000);
}

void TimeoutScale::SetSecondForTesting(std::chrono::milliseconds second) { g_secondMs = second.count(); }

void TimeoutScale::Reset() { g_secondMs = 1000; }

}  // namespace Http
}  // namespace OrvaneClient
