/*
 * Parses a rate as digits plus an optional one-letter unit, checking the range before and after
 * the unit is applied; the output is written only once the whole text has been accepted.
 */
#include "DownloadRate.h"

#include <cctype>
#include <limits>

namespace OrvaneCli {

bool ParseDownloadRate(const std::string& text, int32_t& bytesPerSecond)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked per digit, so value never grows far enough to wrap, however long the text.
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    }
    if (i == 0) return false;
    uint64_t unit = 1;
    if (i < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
        case 'K': unit = 1ull << 10; break;
        case 'M': unit = 1ull << 20; break;
        case 'G': unit = 1ull << 30; break;
        default: return false;
        }
        if (++i != text.size()) return false;
    }
    // 2M gives 2097152; 2G gives 2147483648, one above the int32_t maximum, and is refused.
    if (value * unit > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    bytesPerSecond = static_cast<int32_t>(value * unit);
    return true;
}

}  // namespace OrvaneCli
