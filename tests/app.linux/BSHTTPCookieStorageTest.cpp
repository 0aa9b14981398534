/*
 * Exercises BSHTTPCookieStorage without any network traffic. Cookies go in as HttpCookie values or
 * as Set-Cookie response headers, and come out as Cookie header text for a URL or on a libsoup
 * request that is never sent. The table-driven cases build a new store for each row, so no cookie
 * carries over from one row to the next. The expected values record this store's own matching
 * rules, which differ in places from RFC 6265.
 */
#include "app.linux/BSHTTPCookieStorage.h"

#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

// A leading dot in domain makes a domain cookie; without it the cookie is host-only. The default
// expires of -1 stands for no expiry: rows that use it expect the cookie to be sent, although as a
// time -1 lies in the past.
HttpCookie Cookie(const std::string& name, const std::string& value, const std::string& domain,
                  const std::string& path = "/", bool secure = false, long long expires = -1)
{
    HttpCookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = domain;
    cookie.path = path;
    cookie.secureOnly = secure;
    cookie.expires = expires;
    return cookie;
}

std::string HeaderFor(const BSHTTPCookieStorage& store, const std::string& url) { return store.cookieHeaderForURL(url); }

struct RuleCase {
    const char* rule;
    std::vector<HttpCookie> stored;  // set in this order
    const char* url;
    const char* expectedHeader;  // "" when no cookie goes with the request
};

TEST(BSHTTPCookieStorageTest, CookieRulesDecideWhichCookiesGoWithARequest)
{
    // An hour on either side of now keeps the outcome independent of how long the test runs.
    const long long past = static_cast<long long>(std::time(nullptr)) - 3600;
    const long long future = static_cast<long long>(std::time(nullptr)) + 3600;
    const std::vector<RuleCase> cases = {
        {"a domain cookie goes to a host one label below its domain", {Cookie("a", "1", ".example.com")},
         "http://www.example.com/", "a=1"},
        {"a domain cookie does not go to its domain's own host", {Cookie("a", "1", ".example.com")},
         "http://example.com/", ""},
        {"a domain cookie does not go two labels below", {Cookie("a", "1", ".example.com")},
         "http://a.www.example.com/", ""},
        {"domain lookup ignores the URL's letter case", {Cookie("a", "1", ".Example.COM")},
         "http://WWW.example.com/", "a=1"},
        {"a host-only cookie goes to its host", {Cookie("h", "1", "www.example.com")},
         "http://www.example.com/page", "h=1"},
        {"a host-only cookie does not go to a sibling host", {Cookie("h", "1", "www.example.com")},
         "http://shop.example.com/", ""},
        {"a cookie path is a plain text prefix", {Cookie("p", "1", "www.example.com", "/app")},
         "http://www.example.com/apple", "p=1"},
        {"a longer cookie path does not match a shorter URL path", {Cookie("p", "1", "www.example.com", "/app")},
         "http://www.example.com/ap", ""},
        {"path / matches a URL with an empty path", {Cookie("r", "1", "www.example.com", "/")},
         "http://www.example.com", "r=1"},
        {"the same domain in another case, path and name replace",
         {Cookie("s", "old", ".example.com"), Cookie("s", "new", ".EXAMPLE.com")}, "http://www.example.com/", "s=new"},
        {"the same name on another path stays beside",
         {Cookie("s", "root", "www.example.com", "/"), Cookie("s", "app", "www.example.com", "/app")},
         "http://www.example.com/app/x", "s=root; s=app"},
        {"a secure-only cookie does not go over plain HTTP", {Cookie("t", "1", "www.example.com", "/", true)},
         "http://www.example.com/", ""},
        {"a secure-only cookie goes over HTTPS", {Cookie("t", "1", "www.example.com", "/", true)},
         "https://www.example.com/", "t=1"},
        {"host-only and domain cookies go together",
         {Cookie("h", "1", "www.example.com"), Cookie("d", "2", ".example.com")}, "http://www.example.com/", "h=1; d=2"},
        {"a cookie before its expiry goes", {Cookie("e", "1", "www.example.com", "/", false, future)},
         "http://www.example.com/", "e=1"},
        {"an expired cookie deletes the stored one",
         {Cookie("e", "1", "www.example.com"), Cookie("e", "", "www.example.com", "/", false, past)},
         "http://www.example.com/", ""},
        {"no cookies, no header", {}, "http://www.example.com/", ""},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.rule);
        BSHTTPCookieStorage store;
        store.loadCookies(c.stored);
        EXPECT_EQ(c.expectedHeader, HeaderFor(store, c.url)) << c.url;
    }
}

TEST(BSHTTPCookieStorageTest, DomainCookiesAndHostCookiesLiveInTheirOwnTables)
{
    BSHTTPCookieStorage store;
    store.setCookie(Cookie("a", "1", ".Example.com"));
    store.setCookie(Cookie("b", "2", "Www.example.com", "/x"));
    // The mixed-case domains are looked up in lower case, because the store folds them before
    // using them as keys. The count is asserted first since at() throws on a missing key.
    ASSERT_EQ(1u, store.domainGlobalCookies().count(".example.com"));
    // Both tables nest by domain, then path, then cookie name.
    EXPECT_EQ("1", store.domainGlobalCookies().at(".example.com").at("/").at("a").value);
    ASSERT_EQ(1u, store.subdomainCookies().count("www.example.com"));
    EXPECT_EQ("2", store.subdomainCookies().at("www.example.com").at("/x").at("b").value);
    store.reset();
    EXPECT_TRUE(store.domainGlobalCookies().empty());
    EXPECT_TRUE(store.subdomainCookies().empty());
    // Before the reset this URL matched both cookies, so an empty header shows that nothing
    // outlives the tables.
    EXPECT_EQ("", store.cookieHeaderForURL("http://www.example.com/x"));
}

struct ResponseCase {
    const char* setCookie;
    const char* responseUrl;
    const char* requestUrl;
    const char* expectedHeader;
};

TEST(BSHTTPCookieStorageTest, ResponseHeadersAreParsedAndRequestHeadersSet)
{
    const std::vector<ResponseCase> cases = {
        {"sid=abc; Domain=example.com; Path=/", "https://login.example.com/auth", "https://www.example.com/", "sid=abc"},
        {"sid=abc", "https://login.example.com/auth/page", "https://login.example.com/auth/other", "sid=abc"},
        {"sid=abc", "https://login.example.com/auth/page", "https://login.example.com/", ""},
        {"sid=abc; Secure", "https://login.example.com/", "http://login.example.com/", ""},
        // A host may not set a cookie for a domain it does not belong to.
        {"sid=abc; Domain=other.com", "https://login.example.com/", "https://www.other.com/", ""},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.setCookie);
        BSHTTPCookieStorage store;
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Set-Cookie", c.setCookie);
        store.handleCookiesInResponse(c.responseUrl, headers);
        // The headers are released before the request is built, so the cookie sent later cannot
        // depend on them.
        soup_message_headers_unref(headers);

        SoupMessage* request = soup_message_new("GET", c.requestUrl);
        // soup_message_new returns null for a URL it cannot parse.
        ASSERT_NE(nullptr, request);
        // An earlier Cookie value tells the outcomes apart: a match must read back as sid=abc, no
        // match as stale=1.
        soup_message_headers_append(soup_message_get_request_headers(request), "Cookie", "stale=1");
        store.handleCookiesInRequest(request);
        const char* sent = soup_message_headers_get_one(soup_message_get_request_headers(request), "Cookie");
        // With no cookie for the URL the request is left as it was.
        EXPECT_EQ(*c.expectedHeader ? c.expectedHeader : "stale=1", std::string(sent ? sent : ""));
        // sent points into the request's headers, so the request is released only after the
        // comparison.
        g_object_unref(request);
    }
}

TEST(BSHTTPCookieStorageTest, SeveralSetCookieHeadersOfOneAnswerAreAllKept)
{
    BSHTTPCookieStorage store;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Set-Cookie", "a=1; Path=/");
    // The comma inside the Expires date would break a reader that joined the Set-Cookie headers
    // and split them at commas.
    soup_message_headers_append(headers, "Set-Cookie", "b=2; Path=/; Expires=Wed, 09 Jun 2100 10:18:14 GMT");
    store.handleCookiesInResponse("http://cards.example.com/x", headers);
    soup_message_headers_unref(headers);
    // Null headers are accepted and leave the stored cookies alone, as the next check shows.
    store.handleCookiesInResponse("http://cards.example.com/x", nullptr);
    EXPECT_EQ("a=1; b=2", store.cookieHeaderForURL("http://cards.example.com/y"));
}

}  // namespace
