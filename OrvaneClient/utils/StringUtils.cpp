#include "utils/StringUtils.h"

#include <cctype>

namespace OrvaneClient {

bool StringUtils::StringsMatchCaseInsensitive(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::string::size_type i = 0; i < a.size(); ++i) {
        // Through unsigned char: bytes above 127 are negative chars, which tolower must not get.
        const int left = std::tolower(static_cast<unsigned char>(a[i]));
        const int right = std::tolower(static_cast<unsigned char>(b[i]));
        if (left != right) return false;
    }
    return true;
}

}  // namespace OrvaneClient
