// The download speed limit as a command line gives it: a whole number of bytes per second with
// an optional K, M or G (1024, 1024^2, 1024^3; either case), "0" for no limit.
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneCli {

// False (and `bytesPerSecond` untouched) for anything else, or a rate of 2 GiB/s or more.
bool ParseDownloadRate(const std::string& text, int32_t& bytesPerSecond);

}  // namespace OrvaneCli
