// Texts derived from a request: its URL and its byte range. Stateless.
#pragma once

#include <string>

#include "http/HttpRequest.h"

namespace OrvaneClient {
namespace Http {

class UrlPrinter {
public:
    // scheme "://" host [":" port when not 0] "/" path ["?" k[=v]&...]; nothing percent-encoded.
    static std::string UrlToString(const HttpRequest& request);
    // The value of the first "Range" header (any letter case), or "".
    static std::string RangeToString(const HttpRequest& request);
};

}  // namespace Http
}  // namespace OrvaneClient
