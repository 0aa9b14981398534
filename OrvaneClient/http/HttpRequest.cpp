/*
 * Stamps each newly constructed request with an identifier taken from the clock, as elapsed
 * microseconds in hexadecimal.
 */
#include "http/HttpRequest.h"

#include <cstdio>

#include <Poco/Timestamp.h>

namespace OrvaneClient {
namespace Http {

namespace {
// 2014-03-01 00:00:00 UTC in seconds since the Unix epoch.
const Poco::Timestamp::TimeVal kEpochMicroseconds = 1393632000LL * 1000000LL;
}  // namespace

HttpRequest::HttpRequest() : requestId(MakeRequestId()) {}

std::string HttpRequest::MakeRequestId()
{
    const Poco::Timestamp::TimeVal now = Poco::Timestamp().epochMicroseconds();
    // A clock set before the start date yields "0", since the negative difference would wrap to a
    // huge unsigned value.
    const unsigned long long elapsed = now > kEpochMicroseconds ? static_cast<unsigned long long>(now - kEpochMicroseconds) : 0;
    char text[32];
    std::snprintf(text, sizeof(text), "%llX", elapsed);
    return text;
}

}  // namespace Http
}  // namespace OrvaneClient
