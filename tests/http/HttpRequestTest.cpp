/*
 * Checks the records behind an HTTP request: a map whose keys ignore case, the values a new
 * request or response starts with, and the printer that turns a request into a URL or a range
 * string. The ordering tested first shows again in the printer tests, where parameters come out
 * sorted by key whatever order they were added in. Each test builds its own objects, so none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "http/DataMap.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/UrlPrinter.h"

using namespace OrvaneClient::Http;

TEST(DataMapTest, KeysIgnoreCaseAndEqualKeysKeepInsertionOrder)
{
    DataMap map;
    map.add("b", "1").add("A", "2").add("a", "3").add("B", "4").add("_", "5");
    std::vector<std::pair<std::string, std::string>> seen(map.begin(), map.end());
    // "_" (0x5F) lies between 'A' (0x41) and 'a' (0x61), so its place at the front shows that keys
    // are folded to lower case before they are compared.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"_", "5"}, {"A", "2"}, {"a", "3"}, {"b", "1"}, {"B", "4"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(map.count("A"), 2u);
    EXPECT_EQ(map.count("RANGE"), 0u);
}

TEST(DataMapTest, ComparatorIsByteWiseIgnoringAsciiCaseOnly)
{
    StringCaseInsensitiveComparator less;
    struct Case {
        std::string left, right;
        bool leftLess, rightLess;
    };
    // "Z" sorts after "a" although its raw byte is smaller, because letters are folded first. The
    // two-byte UTF-8 pair stays unequal, since only ASCII is folded. The last row has an embedded
    // zero byte, and the comparison must not stop there.
    const std::vector<Case> cases = {
        {"abc", "ABC", false, false},  {"abc", "abd", true, false},    {"ab", "abc", true, false},
        {"Z", "a", false, true},       {"x-Send", "X-SEND", false, false}, {"\xc3\xa9", "\xc3\x89", false, true},
        {std::string("a\0b", 3), std::string("a\0c", 3), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left + " vs " + c.right);
        EXPECT_EQ(less(c.left, c.right), c.leftLess);
        // False in both directions means the keys are equivalent, which is how an ordered map
        // groups them.
        EXPECT_EQ(less(c.right, c.left), c.rightLess);
    }
}

TEST(HttpRequestTest, RequestIdsAreHexMicrosecondsSinceMarch2014AndCopiesKeepThem)
{
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        HttpRequest request;
        ids.insert(request.requestId);
        ASSERT_FALSE(request.requestId.empty());
        EXPECT_EQ(request.requestId.find_first_not_of("0123456789ABCDEF"), std::string::npos) << request.requestId;
        EXPECT_NE(request.requestId[0], '0');
        HttpRequest copy = request;
        EXPECT_EQ(copy.requestId, request.requestId);
    }
    // Two requests made within one microsecond may share an identifier, so only more than one
    // distinct value is demanded, not fifty.
    EXPECT_GT(ids.size(), 1u);
    // Microseconds since 2014-03-01: far more than 10 years' worth of seconds * 1e6 > 2^48.
    const unsigned long long value = std::stoull(*ids.begin(), nullptr, 16);
    // The bound is 94,608,000,000,000, so a count of milliseconds or seconds would fall short of
    // it.
    EXPECT_GT(value, 3ULL * 365 * 24 * 3600 * 1000000ULL);
}

TEST(HttpRequestTest, FreshRecordsHaveTheirDefaults)
{
    HttpRequest request;
    EXPECT_EQ(request.scheme, HTTP_SCHEME_HTTP);
    EXPECT_EQ(request.port, 0);
    EXPECT_EQ(request.retries, 0);
    EXPECT_EQ(request.timeout, 5);
    EXPECT_TRUE(request.path.empty());
    HttpResponse response;
    // No HTTP status is negative, so an unfilled response cannot pass for a server's answer.
    EXPECT_EQ(response.statusCode, -1);
    EXPECT_TRUE(response.requestId.empty());
}

TEST(UrlPrinterTest, PrintsSchemeHostPortPathAndParameters)
{
    struct Case {
        EHttpScheme scheme;
        uint16_t port;
        std::string path;
        std::vector<std::pair<std::string, std::string>> parameters;
        std::string expected;
    };
    // Port 0 is left out, while any other port is printed even when it is the scheme's default. An
    // empty value prints the key without "=", and values are printed unescaped, as "x y&z" shows.
    const std::vector<Case> cases = {
        {HTTP_SCHEME_HTTPS, 0, "a/b", {{"y", ""}, {"X", "1"}}, "https://h/a/b?X=1&y"},
        {HTTP_SCHEME_HTTPS, 8443, "a/b", {{"y", ""}, {"X", "1"}}, "https://h:8443/a/b?X=1&y"},
        {HTTP_SCHEME_HTTP, 0, "", {}, "http://h/"},
        {HTTP_SCHEME_HTTP, 80, "licences?gameId=5", {}, "http://h:80/licences?gameId=5"},
        {HTTP_SCHEME_HTTPS, 443, "token", {{"b", "x y&z"}, {"a", "1"}, {"A", "2"}}, "https://h:443/token?a=1&A=2&b=x y&z"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.scheme = c.scheme;
        request.host = "h";
        request.port = c.port;
        request.path = c.path;
        for (const auto& parameter : c.parameters) request.parameters.add(parameter.first, parameter.second);
        EXPECT_EQ(UrlPrinter::UrlToString(request), c.expected);
    }
}

TEST(UrlPrinterTest, RangeIsTheFirstRangeHeaderInAnyCase)
{
    HttpRequest request;
    EXPECT_EQ(UrlPrinter::RangeToString(request), "");
    request.headers.add("Accept", "x");
    EXPECT_EQ(UrlPrinter::RangeToString(request), "");
    request.headers.add("range", "bytes=0-9");
    request.headers.add("RANGE", "bytes=10-19");
    // This name only begins with the wanted one, so a prefix match would be wrong.
    request.headers.add("Ranges", "no");
    EXPECT_EQ(UrlPrinter::RangeToString(request), "bytes=0-9");
}
