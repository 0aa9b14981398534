/*
 * Checks the requests built for the store, sign-in and full URLs, without sending any of them.
 * Host names come from state shared by the whole process, the host provider and the status host
 * variable, which is filled before the first test and must be put back by a test that changes it.
 * Most tests run a table of inputs through one builder and compare the resulting fields or printed
 * URL, then use a common helper for what all plain GET requests share. Two tests also read the
 * captured log, which they clear first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/CommonConstants.h"
#include "http/HostProvider.h"
#include "support/LocalHttpsServer.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"

using namespace OrvaneClient;
using namespace OrvaneClient::Http;
using OrvaneTest::TestLog;

namespace {

class RequestFactoryTest : public ::testing::Test {
protected:
    // Runs once for the suite, not before each test, so a changed host would stay changed for the
    // tests that follow. The "users" entry carries a port to show that it replaces the default
    // 443.
    static void SetUpTestSuite()
    {
        TestLog::Start();
        HostProvider::Instance()->setHost("products", "products.test");
        HostProvider::Instance()->setHost("users", "users.test:8444");
        HostProvider::Instance()->setHost("auth", "auth.test");
    }
};

// Parameters must be empty even for requests with a query, because the builders put the query into
// the path. The checks do not abort, so one run reports every field that differs.
void ExpectPlainGet(const HttpRequest& request)
{
    EXPECT_EQ(request.method, HTTP_METHOD_GET);
    EXPECT_EQ(request.version, HTTP_VERSION_1_1);
    EXPECT_EQ(request.retries, 0);
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.parameters.empty());
    EXPECT_TRUE(request.body.empty());
}

}  // namespace

TEST_F(RequestFactoryTest, StoreRequestsHaveTheirHostPathPortAndTimeout)
{
    struct Case {
        const char* name;
        std::function<HttpRequest()> build;
        std::string url;
        int32_t timeout;
    };
    // The user identifier is the largest 64-bit unsigned value, which a signed conversion would
    // turn into -1. In the last row "&", "=", the space and "#" are escaped, so the whole text
    // remains the single value of gameId. The slash in "a/b.bin" stays as it is, since it
    // separates path segments.
    const std::vector<Case> cases = {
        {"root manifest", [] { return RequestFactory::getManifestUrl("P"); },
         "https://products.test:443/games/P/os/osx/rootManifests", 10},
        {"depot manifest", [] { return RequestFactory::getDepotManifestUrl("P", "m1.json"); },
         "https://products.test:443/games/P/os/osx/manifests/m1.json", 10},
        {"secure link", [] { return RequestFactory::getDepotBinaryFileUrl("P", "1400000000", "a/b.bin"); },
         "https://products.test:443/games/P/os/osx/depots/1400000000/a/b.bin", 10},
        {"redist main manifest", [] { return RequestFactory::getRedistributablesMainManifest(); },
         "https://products.test:443/redists/packages/manifests/files/repository.json", 10},
        {"redist manifest", [] { return RequestFactory::getRedistributableManifest("dx.json"); },
         "https://products.test:443/redists/packages/manifests/files/dx.json", 10},
        {"redist binary", [] { return RequestFactory::getRedistributableBinary("dx", "setup.pkg"); },
         "https://products.test:443/redists/packages/dx/files/setup.pkg", 10},
        {"user details", [] { return RequestFactory::getUserDetails(18446744073709551615ULL); },
         "https://users.test:8444/users/18446744073709551615", 5},
        {"user products", [] { return RequestFactory::getUserProducts("42"); },
         "https://products.test:443/games/user/42", 5},
        {"ownership", [] { return RequestFactory::getUserOwnProduct("1453"); },
         "https://products.test:443/licences?gameId=1453", 5},
        {"ownership of an odd identifier", [] { return RequestFactory::getUserOwnProduct("1&user=2 #x"); },
         "https://products.test:443/licences?gameId=1%26user%3D2%20%23x", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request = c.build();
        EXPECT_EQ(UrlPrinter::UrlToString(request), c.url);
        EXPECT_EQ(request.scheme, HTTP_SCHEME_HTTPS);
        EXPECT_EQ(request.timeout, c.timeout);
        ExpectPlainGet(request);
    }
}

TEST_F(RequestFactoryTest, ConfigurationDocumentComesFromTheStatusHost)
{
    const std::string saved = API_STATUS_ENDPOINT_HOST;
    API_STATUS_ENDPOINT_HOST = "config.test:9443";
    const HttpRequest request = RequestFactory::getAPIStatus();
    // Restored before the checks, so later code sees the usual host whatever their outcome.
    API_STATUS_ENDPOINT_HOST = saved;
    EXPECT_EQ(UrlPrinter::UrlToString(request), "https://config.test:9443/orvane-client-config.json");
    EXPECT_EQ(request.timeout, 5);
    ExpectPlainGet(request);
}

TEST_F(RequestFactoryTest, HostMovedBySetHostIsUsedByLaterRequestsOnly)
{
    const HttpRequest before = RequestFactory::getDepotManifestUrl("P", "m");
    // Only messages from the move below should be counted. The call that restores the host names a
    // different one, so it cannot raise the count.
    TestLog::Clear();
    HostProvider::Instance()->setHost("products", "moved.test");
    const HttpRequest after = RequestFactory::getDepotManifestUrl("P", "m");
    HostProvider::Instance()->setHost("products", "products.test");
    EXPECT_EQ(before.host, "products.test");
    EXPECT_EQ(after.host, "moved.test");
    EXPECT_EQ(TestLog::Count("[Endpoints] Setting endpoint products: moved.test"), 1u) << TestLog::Text();
}

TEST_F(RequestFactoryTest, CodeExchangeEncodesTheCodeSoItCannotAddPairs)
{
    struct Case {
        std::string code, encoded;
    };
    // Letters, digits and "-", "_", ".", "~" pass unchanged and the rest is percent-encoded.
    // Unescaped, the second code would add another grant_type pair. A space becomes %20, and "+"
    // becomes %2B so that it is not read back as a space.
    const std::vector<Case> cases = {
        {"abc-DEF_123.x~", "abc-DEF_123.x~"},
        {"a&grant_type=password", "a%26grant_type%3Dpassword"},
        {"x y+z#w?%", "x%20y%2Bz%23w%3F%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const HttpRequest request = RequestFactory::getExchangeTokenRequest(c.code);
        // The client values go through the same encoder as in the builder, so the comparison holds
        // whatever the settings contain. The order of the pairs is part of the expectation.
        EXPECT_EQ(request.path, "token?client_id=" + RequestFactory::EncodeQueryValue(CLIENT_ID) + "&client_secret=" +
                                    RequestFactory::EncodeQueryValue(CLIENT_SECRET) +
                                    "&grant_type=authorization_code&code=" + c.encoded +
                                    "&redirect_uri=orvaneclient://login_success");
        EXPECT_EQ(request.host, "auth.test");
        EXPECT_EQ(request.port, 443);
        EXPECT_EQ(request.timeout, 5);
        // An empty secret would be empty on both sides of the path comparison and go unnoticed
        // there, hence this separate check.
        EXPECT_FALSE(CLIENT_SECRET.empty()) << "the secret comes from the settings";
        ExpectPlainGet(request);
    }
}

TEST_F(RequestFactoryTest, FullUrlsKeepTheirSchemeHostPortPathAndQuery)
{
    struct Case {
        std::string url;
        EHttpScheme scheme;
        std::string host;
        uint16_t port;
        std::string path;
    };
    // The path loses its leading slash, which the URL printer adds again, and keeps its query.
    // Without a port, http gets 80 and https gets 443. The ftp row shows that another scheme is
    // turned into https with port 443.
    const std::vector<Case> cases = {
        {"http://cdn.test:8080/a/b?x=1", HTTP_SCHEME_HTTP, "cdn.test", 8080, "a/b?x=1"},
        {"https://cdn.test/a/b?x=1", HTTP_SCHEME_HTTPS, "cdn.test", 443, "a/b?x=1"},
        {"http://cdn.test/m.json", HTTP_SCHEME_HTTP, "cdn.test", 80, "m.json"},
        {"ftp://cdn.test/f", HTTP_SCHEME_HTTPS, "cdn.test", 443, "f"},
        {"https://127.0.0.1:9000/", HTTP_SCHEME_HTTPS, "127.0.0.1", 9000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpRequest request = RequestFactory::getManifestOrBinaryFile(c.url);
        EXPECT_EQ(request.scheme, c.scheme);
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.timeout, 10);
        ExpectPlainGet(request);
    }
}

TEST_F(RequestFactoryTest, PageReachabilityIsPlainHttpWithTwoSeconds)
{
    struct Case {
        std::string url;
        std::string host;
        uint16_t port;
        std::string path;
    };
    // The scheme is replaced by http even for an https address. The port stays 0 unless the
    // address names one, so the first row does not end up speaking plain HTTP to port 443.
    const std::vector<Case> cases = {
        {"https://cards.test/gameview/dist/1/index.html", "cards.test", 0, "gameview/dist/1/index.html"},
        {"http://cards.test/x?y=1", "cards.test", 0, "x?y=1"},
        {"http://127.0.0.1:8081/gameview/dist/1/index.html", "127.0.0.1", 8081, "gameview/dist/1/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpRequest request = RequestFactory::getWebPageAvailable(c.url);
        EXPECT_EQ(request.scheme, HTTP_SCHEME_HTTP);
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.timeout, 2);
        ExpectPlainGet(request);
    }
}

TEST_F(RequestFactoryTest, BrokenUrlGivesARequestThatCannotReachAnything)
{
    TestLog::Clear();
    // The bracket opens an IPv6 address that is never closed, so parsing fails. The query holds a
    // marker that the checks below look for in the log: the failure must be reported once without
    // repeating the query.
    const HttpRequest request = RequestFactory::getManifestOrBinaryFile("http://[broken/a?code=SECRET");
    EXPECT_TRUE(request.host.empty());
    EXPECT_EQ(TestLog::Count("Invalid URL"), 1u) << TestLog::Text();
    EXPECT_FALSE(TestLog::Contains("SECRET"));
}

TEST_F(RequestFactoryTest, HostSettingsMayCarryAPort)
{
    struct Case {
        std::string setting;
        std::string host;
        uint16_t port;
    };
    // A port counts only when it is a number from 1 to 65535; otherwise the suffix is dropped and
    // the default 443 stays. Cut to 16 bits, 70000 would become 4464, so the range must be checked
    // before narrowing. "::1" is kept whole as a host, where a split at its last colon would give
    // host ":" and port 1.
    const std::vector<Case> cases = {
        {"h.test", "h.test", 443},   {"h.test:8443", "h.test", 8443}, {"127.0.0.1:1", "127.0.0.1", 1},
        {"h.test:0", "h.test", 443}, {"h.test:x1", "h.test", 443},    {"h.test:70000", "h.test", 443},
        {"::1", "::1", 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        HttpRequest request;
        RequestFactory::SetHost(request, HTTP_SCHEME_HTTPS, c.setting, 443);
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.scheme, HTTP_SCHEME_HTTPS);
    }
}
