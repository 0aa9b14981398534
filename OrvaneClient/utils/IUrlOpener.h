// Hands a web address to the desktop's default handler (a browser). The seam lets tests record
// what would have been opened instead of starting one; the desktop client and the command line
// use the GIO implementation.
#pragma once

#include <string>

#include "common/Status.h"

namespace OrvaneClient {

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;

    // Opens `url`. Only http and https addresses reach the desktop: anything else fails with a
    // reason and opens nothing. Safe to call from any thread.
    virtual Status openUrl(const std::string& url) = 0;
};

}  // namespace OrvaneClient
