// Text comparisons used for language codes.
#pragma once

#include <string>

namespace OrvaneClient {

class StringUtils {
public:
    // Equal after lowering ASCII letters byte by byte (C locale); other bytes must be equal.
    static bool StringsMatchCaseInsensitive(const std::string& a, const std::string& b);
};

}  // namespace OrvaneClient
