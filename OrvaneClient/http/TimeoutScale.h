// How long one second of a request's `timeout` lasts. Always one second in the client; tests
// shorten it so that timeouts (of the transport and of synchronous waits alike) are shown without
// sitting through them. Log lines keep printing the request's own number of seconds. Safe from
// any thread; change it only while no request is in flight.
#pragma once

#include <chrono>
#include <cstdint>

#include <Poco/Timespan.h>

namespace OrvaneClient {
namespace Http {

class TimeoutScale {
public:
    // `seconds` of a request's timeout in real time.
    static std::chrono::milliseconds Duration(int32_t seconds);
    static Poco::Timespan Span(int32_t seconds);

    static void SetSecondForTesting(std::chrono::milliseconds second);
    static void Reset();
};

}  // namespace Http
}  // namespace OrvaneClient
