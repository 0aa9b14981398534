// Builds the requests for the client's questions to the store: manifests, secure file links,
// redistributables, user details, ownership, the configuration document, the authorization-code
// exchange and page reachability. Stateless; each operation returns a new request (GET, HTTP/1.1,
// no resends) with the host read once from HostProvider. Where a host setting carries ":port",
// that port replaces the scheme's fixed port. Callers send the requests themselves.
#pragma once

#include <cstdint>
#include <string>

#include "http/HttpRequest.h"

namespace OrvaneClient {
namespace Http {

class RequestFactory {
public:
    static HttpRequest getManifestUrl(const std::string& productId);
    static HttpRequest getDepotManifestUrl(const std::string& productId, const std::string& manifestName);
    static HttpRequest getDepotBinaryFileUrl(const std::string& productId, const std::string& manifestTimestamp,
                                             const std::string& fileKey);
    static HttpRequest getRedistributableManifestOrBinary(const std::string& folder, const std::string& name);
    static HttpRequest getRedistributablesMainManifest();
    static HttpRequest getRedistributableManifest(const std::string& name);
    static HttpRequest getRedistributableBinary(const std::string& folder, const std::string& name);
    // A manifest or file named by a full URL: http for "http", https for every other scheme.
    static HttpRequest getManifestOrBinaryFile(const std::string& url);
    static HttpRequest getUserDetails(uint64_t userId);
    static HttpRequest getUserProducts(const std::string& userId);
    static HttpRequest getUserOwnProduct(const std::string& gameId);
    static HttpRequest getAPIStatus();
    // The authorization code and the client's credentials are percent-encoded into the query, so
    // a code holding "&" or "=" cannot add or change pairs.
    static HttpRequest getExchangeTokenRequest(const std::string& code);
    // Plain HTTP with a 2-second timeout, to port 80 unless the URL names a port.
    static HttpRequest getWebPageAvailable(const std::string& url);

    // Fills scheme, host and port from a host setting: "name" gets `defaultPort`, "name:port"
    // gets that port.
    static void SetHost(HttpRequest& request, EHttpScheme scheme, const std::string& hostSetting,
                        uint16_t defaultPort);
    // Percent-encodes every character that would end or split a query value.
    static std::string EncodeQueryValue(const std::string& value);
};

}  // namespace Http
}  // namespace OrvaneClient
