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

}  // namespace OrvaneEmulator
