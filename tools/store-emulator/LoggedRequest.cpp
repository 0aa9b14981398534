/*
 * Finds a logged header by name whatever its case, and estimates an entry's memory from its string
 * lengths plus a flat allowance of 64 bytes per header and 32 per fault.
 */
#include "store-emulator/LoggedRequest.h"

#include <Poco/String.h>

namespace OrvaneEmulator {

std::string LoggedRequest::header(const std::string& name) const
{
    for (const auto& entry : headers) {
        if (Poco::icompare(entry.first, name) == 0) return entry.second;
    }
    return std::string();
}

size_t LoggedRequest::footprint() const
{
    size_t bytes = sizeof(LoggedRequest) + listener.size() + method.size() + path.size() + query.size() + body.size();
    for (const auto& entry : headers) bytes += entry.first.size() + entry.second.size() + 64;
    for (const auto& fault : faults) bytes += fault.size() + 32;
    return bytes;
}

}  // namespace OrvaneEmulator
