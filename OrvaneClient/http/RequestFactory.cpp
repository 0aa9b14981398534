/*
 * Turns product, user and file identifiers into GET requests that are ready to send. Most builders
 * compose a path and hand it with a host setting and a timeout in seconds to StoreRequest, which
 * fixes HTTPS and lets SetHost split off a port. The two that take a full URL parse it with Poco
 * instead, and log a malformed one rather than throw. Paths are stored without their leading
 * slash, as HttpRequest expects.
 */
#include "http/RequestFactory.h"

#include <cctype>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "common/CommonConstants.h"
#include "http/CredentialMasker.h"
#include "http/HostProvider.h"
#include "common/Logger.h"

namespace OrvaneClient {
namespace Http {

namespace {

std::string Platform()
{
    std::string word = OPERATING_SYSTEM_STRING;
    for (char& c : word) {
        // Only A to Z change, by plain arithmetic, so the process locale has no influence: 'M' is
        // 12 past 'A' and becomes 'm'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return word;
}

HttpRequest BaseRequest()
{
    HttpRequest request;
    request.method = HTTP_METHOD_GET;
    request.version = HTTP_VERSION_1_1;
    request.retries = 0;
    return request;
}

HttpRequest StoreRequest(const std::string& hostSetting, const std::string& path, int32_t timeout)
{
    HttpRequest request = BaseRequest();
    RequestFactory::SetHost(request, HTTP_SCHEME_HTTPS, hostSetting, 443);
    request.path = path;
    request.timeout = timeout;
    return request;
}

std::string PathAndQueryWithoutSlash(const Poco::URI& uri)
{
    std::string path = uri.getPathAndQuery();
    // Removes one slash at most: "/a/b?x=1" becomes "a/b?x=1", and a bare "/" becomes empty.
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    return path;
}

}  // namespace

void RequestFactory::SetHost(HttpRequest& request, EHttpScheme scheme, const std::string& hostSetting,
                             uint16_t defaultPort)
{
    request.scheme = scheme;
    request.host = hostSetting;
    request.port = defaultPort;
    const size_t colon = hostSetting.rfind(':');
    // Exactly one colon marks a port. With none, or with several as in the IPv6 address "::1", the
    // whole setting stays the host and the default port holds.
    if (colon == std::string::npos || hostSetting.find(':') != colon) return;
    const std::string digits = hostSetting.substr(colon + 1);
    unsigned long value = 0;
    // Five digits at most keep the value within 99999, so std::stoul below cannot overflow; the
    // range test then rejects what exceeds 65535.
    bool valid = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
        // The cast matters: std::isdigit is undefined for the negative values a plain char may
        // hold.
        if (!std::isdigit(static_cast<unsigned char>(c))) valid = false;
    }
    if (valid) value = std::stoul(digits);
    // Zero is refused because port 0 in a request means the scheme's default. "store:", "store:0"
    // and "store:70000" all end here with host "store" and the default port.
    if (!valid || value == 0 || value > 65535) {
        Logger::LogWarning("Ignoring the port of the host setting %s", hostSetting.c_str());
        request.host = hostSetting.substr(0, colon);
        return;
    }
    request.host = hostSetting.substr(0, colon);
    request.port = static_cast<uint16_t>(value);
}

std::string RequestFactory::EncodeQueryValue(const std::string& value)
{
    std::string encoded;
    // The percent sign is in the list, so values must arrive unencoded: "a&b" becomes "a%26b", but
    // "a%26b" becomes "a%2526b".
    Poco::URI::encode(value, "!#$&'()*+,/:;=?@[]%\"<>\\^`{|} ", encoded);
    return encoded;
}

HttpRequest RequestFactory::getManifestUrl(const std::string& productId)
{
    return StoreRequest(HostProvider::Instance()->getProductsHost(),
                        "games/" + productId + "/os/" + Platform() + "/rootManifests", 10);
}

HttpRequest RequestFactory::getDepotManifestUrl(const std::string& productId, const std::string& manifestName)
{
    return StoreRequest(HostProvider::Instance()->getProductsHost(),
                        "games/" + productId + "/os/" + Platform() + "/manifests/" + manifestName, 10);
}

HttpRequest RequestFactory::getDepotBinaryFileUrl(const std::string& productId, const std::string& manifestTimestamp,
                                                  const std::string& fileKey)
{
    return StoreRequest(HostProvider::Instance()->getProductsHost(),
                        "games/" + productId + "/os/" + Platform() + "/depots/" + manifestTimestamp + "/" + fileKey, 10);
}

HttpRequest RequestFactory::getRedistributableManifestOrBinary(const std::string& folder, const std::string& name)
{
    return StoreRequest(HostProvider::Instance()->getProductsHost(), "redists/packages/" + folder + "/files/" + name,
                        10);
}

HttpRequest RequestFactory::getRedistributablesMainManifest()
{
    return getRedistributableManifestOrBinary("manifests", "repository.json");
}

HttpRequest RequestFactory::getRedistributableManifest(const std::string& name)
{
    return getRedistributableManifestOrBinary("manifests", name);
}

HttpRequest RequestFactory::getRedistributableBinary(const std::string& folder, const std::string& name)
{
    return getRedistributableManifestOrBinary(folder, name);
}

HttpRequest RequestFactory::getManifestOrBinaryFile(const std::string& url)
{
    HttpRequest request = BaseRequest();
    request.timeout = 10;
    try {
        // Parsing happens here, before any address field is set, so a malformed URL leaves host
        // and path empty instead of half filled.
        const Poco::URI uri(url);
        const bool plain = uri.getScheme() == "http";
        request.scheme = plain ? HTTP_SCHEME_HTTP : HTTP_SCHEME_HTTPS;
        request.host = uri.getHost();
        const unsigned short specified = uri.getSpecifiedPort();
        request.port = specified != 0 ? specified : (plain ? 80 : 443);
        request.path = PathAndQueryWithoutSlash(uri);
    } catch (const Poco::Exception& e) {
        // The request then fails when sent, as any unreachable address does.
        Logger::LogError("Invalid URL %s: %s", CredentialMasker::MaskQuery(url).c_str(), e.displayText().c_str());
    }
    return request;
}

HttpRequest RequestFactory::getUserDetails(uint64_t userId)
{
    return StoreRequest(HostProvider::Instance()->getUsersHost(), "users/" + std::to_string(userId), 5);
}

HttpRequest RequestFactory::getUserProducts(const std::string& userId)
{
    return StoreRequest(HostProvider::Instance()->getProductsHost(), "games/user/" + userId, 5);
}

HttpRequest RequestFactory::getUserOwnProduct(const std::string& gameId)
{
    // The game identifier may come from the command line: encoded, it cannot add query pairs.
    return StoreRequest(HostProvider::Instance()->getProductsHost(), "licences?gameId=" + EncodeQueryValue(gameId), 5);
}

HttpRequest RequestFactory::getAPIStatus()
{
    // The host constant goes through SetHost like the configured hosts, so it too may carry a
    // port.
    return StoreRequest(API_STATUS_ENDPOINT_HOST, API_STATUS_FILENAME, 5);
}

HttpRequest RequestFactory::getExchangeTokenRequest(const std::string& code)
{
    // The whole query is built into the path and `parameters` stays empty. The redirect address is
    // a literal without "&" or "=", so it cannot split the query.
    const std::string path = "token?client_id=" + EncodeQueryValue(CLIENT_ID) +
                             "&client_secret=" + EncodeQueryValue(CLIENT_SECRET) +
                             "&grant_type=authorization_code&code=" + EncodeQueryValue(code) +
                             "&redirect_uri=orvaneclient://login_success";
    return StoreRequest(HostProvider::Instance()->getAuthHost(), path, 5);
}

HttpRequest RequestFactory::getWebPageAvailable(const std::string& url)
{
    HttpRequest request = BaseRequest();
    request.scheme = HTTP_SCHEME_HTTP;
    request.port = 0;
    request.timeout = 2;
    try {
        const Poco::URI uri(url);
        request.host = uri.getHost();
        // A game card host moved to a port of its own keeps it; otherwise port 80.
        request.port = uri.getSpecifiedPort();
        request.path = PathAndQueryWithoutSlash(uri);
    } catch (const Poco::Exception& e) {
        Logger::LogError("Invalid URL %s: %s", CredentialMasker::MaskQuery(url).c_str(), e.displayText().c_str());
    }
    // After a parse failure the host is empty, while scheme, port and timeout keep the values set
    // before the try block.
    return request;
}

}  // namespace Http
}  // namespace OrvaneClient
