/*
 * Looks up headers and query parameters by linear search in the order they arrived, so the first
 * of several duplicates wins.
 */
#include "store-emulator/ServiceRequest.h"

#include <Poco/String.h>

namespace OrvaneEmulator {

std::string ServiceRequest::header(const std::string& name) const
{
    for (const auto& entry : headers) {
        if (Poco::icompare(entry.first, name) == 0) return entry.second;
    }
    return std::string();
}

std::string ServiceRequest::parameter(const std::string& name) const
{
    for (const auto& entry : parameters) {
        if (entry.first == name) return entry.second;
    }
    return std::string();
}

// Tells a parameter sent empty from one not sent, since parameter returns "" for both.
bool ServiceRequest::hasParameter(const std::string& name) const
{
    for (const auto& entry : parameters) {
        if (entry.first == name) return true;
    }
    return false;
}

std::string ServiceRequest::bearerToken() const
{
    const std::string value = Poco::trim(header("Authorization"));
    static const std::string prefix = "bearer ";
    // A bare "Bearer" is shorter than the prefix and yields ""; "BEARER abc" yields "abc".
    if (value.size() <= prefix.size() || Poco::icompare(value.substr(0, prefix.size()), prefix) != 0) return std::string();
    return Poco::trim(value.substr(prefix.size()));
}

}  // namespace OrvaneEmulator
