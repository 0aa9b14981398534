/*
 * Builds a request's URL by plain concatenation and finds its byte range by ordered lookup,
 * without changing the request.
 */
#include "http/UrlPrinter.h"

namespace OrvaneClient {
namespace Http {

std::string UrlPrinter::UrlToString(const HttpRequest& request)
{
    std::string url = request.scheme == HTTP_SCHEME_HTTPS ? "https" : "http";
    url += "://";
    url += request.host;
    if (request.port != 0) url += ":" + std::to_string(request.port);
    url += "/";
    url += request.path;
    bool first = true;
    for (const auto& parameter : request.parameters) {
        url += first ? "?" : "&";
        first = false;
        url += parameter.first;
        // An empty value drops the equals sign as well: a=1 followed by an empty b gives "?a=1&b".
        if (!parameter.second.empty()) url += "=" + parameter.second;
    }
    return url;
}

std::string UrlPrinter::RangeToString(const HttpRequest& request)
{
    // lower_bound, not find: of several "Range" entries the first one inserted counts.
    const auto found = request.headers.lower_bound("Range");
    // lower_bound can land on the next greater key, so a key sorting after "Range" means the
    // header is absent.
    if (found == request.headers.end() || request.headers.key_comp()("Range", found->first)) return std::string();
    return found->second;
}

}  // namespace Http
}  // namespace OrvaneClient
