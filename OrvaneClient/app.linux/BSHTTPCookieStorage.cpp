/*
 * Keeps the HTTP cookies used for libsoup requests in two tables, each nested by domain, path and
 * name. Set-Cookie headers are parsed and filed on the way in; on the way out a URL selects the
 * matching cookies, which become one Cookie header. Expiry is judged both when a cookie is stored
 * and when it is read. There is no locking, so one thread must do all the calls.
 */
#include "app.linux/BSHTTPCookieStorage.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <libsoup/soup.h>

namespace {

// Domains are looked up by exact key, so stored domains and request hosts must both pass through
// here. The unsigned char parameter matters because tolower is undefined for negative values.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// The encoded flag keeps percent escapes as written, so a path with "%20" is compared in that
// form. Returns null for an address that cannot be parsed.
UriPtr ParseUri(const std::string& url)
{
    return UriPtr(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// A negative time marks a session cookie, which does not expire by the clock. A time equal to the
// current second already counts as expired. GLib's clock is in microseconds, hence the division.
bool Expired(const HttpCookie& cookie)
{
    return cookie.expires >= 0 && cookie.expires <= static_cast<long long>(g_get_real_time() / G_USEC_PER_SEC);
}

}  // namespace

void BSHTTPCookieStorage::setCookie(const HttpCookie& cookie)
{
    const std::string domain = Lower(cookie.domain);
    CookieTable& table = (!domain.empty() && domain[0] == '.') ? m_domainGlobalCookies : m_subdomainCookies;
    if (Expired(cookie)) {
        // The server deletes a cookie by sending it already expired.
        const auto byDomain = table.find(domain);
        if (byDomain == table.end()) return;
        const auto byPath = byDomain->second.find(cookie.path);
        if (byPath == byDomain->second.end()) return;
        byPath->second.erase(cookie.name);
        // Emptied levels are removed from the inside out, so no domain or path entry remains
        // without cookies.
        if (byPath->second.empty()) byDomain->second.erase(byPath);
        if (byDomain->second.empty()) table.erase(byDomain);
        return;
    }
    table[domain][cookie.path][cookie.name] = cookie;
}

// Stored in list order, so of two cookies with the same key the later one wins.
void BSHTTPCookieStorage::loadCookies(const std::vector<HttpCookie>& cookies)
{
    for (const HttpCookie& cookie : cookies) setCookie(cookie);
}

void BSHTTPCookieStorage::collect(const CookieTable& table, const std::string& key, const std::string& path,
                                  bool secure, std::vector<HttpCookie>& into) const
{
    const auto byDomain = table.find(key);
    if (byDomain == table.end()) return;
    for (const auto& byPath : byDomain->second) {
        const std::string& cookiePath = byPath.first;
        // Path "/" matches everything, even an empty request path. Otherwise the request path must
        // begin with the cookie's: "/auth" goes with "/auth/login" but not with "/account".
        if (cookiePath != "/" && path.compare(0, cookiePath.size(), cookiePath) != 0) continue;
        for (const auto& byName : byPath.second) {
            if (byName.second.secureOnly && !secure) continue;
            // Cookies that ran out since they were stored are skipped, not erased, as this method
            // is const.
            if (Expired(byName.second)) continue;
            into.push_back(byName.second);
        }
    }
}

std::vector<HttpCookie> BSHTTPCookieStorage::cookiesForURL(const std::string& url) const
{
    std::vector<HttpCookie> result;
    const UriPtr uri = ParseUri(url);
    if (!uri || !g_uri_get_host(uri.get())) return result;
    const std::string host = Lower(g_uri_get_host(uri.get()));
    const std::string path = g_uri_get_path(uri.get()) ? g_uri_get_path(uri.get()) : "";
    const bool secure = Lower(g_uri_get_scheme(uri.get())) == "https";
    collect(m_subdomainCookies, host, path, secure, result);
    const size_t dot = host.find('.');
    if (dot != std::string::npos) collect(m_domainGlobalCookies, host.substr(dot), path, secure, result);
    return result;
}

std::string BSHTTPCookieStorage::cookieHeaderForURL(const std::string& url) const
{
    const std::vector<HttpCookie> cookies = cookiesForURL(url);
    if (cookies.empty()) return std::string();
    GSList* list = nullptr;
    for (const HttpCookie& cookie : cookies) {
        // The cookies were already filtered, so the rebuilt ones serve only to format the header
        // and get -1, a session lifetime. Two cookies give text such as "a=1; b=2".
        list = g_slist_append(list, soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                                    cookie.path.c_str(), -1));
    }
    char* header = soup_cookies_to_cookie_header(list);
    const std::string text = header ? header : "";
    g_free(header);
    // The list owns the rebuilt cookies, so both are freed together once the header text has been
    // copied.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return text;
}

void BSHTTPCookieStorage::handleCookiesInRequest(SoupMessage* message) const
{
    GUri* uri = soup_message_get_uri(message);
    if (!uri) return;
    char* text = g_uri_to_string(uri);
    const std::string header = cookieHeaderForURL(text ? text : "");
    g_free(text);
    if (header.empty()) return;
    // Replaces instead of appending, so a message handled twice still has one Cookie header. With
    // no matching cookies the message is left unchanged.
    soup_message_headers_replace(soup_message_get_request_headers(message), "Cookie", header.c_str());
}

// The origin address supplies the domain and path when the header names none. On failure the
// result is false and the output cookie is untouched.
bool BSHTTPCookieStorage::ParseSetCookie(const std::string& header, const std::string& url, HttpCookie& cookie)
{
    const UriPtr origin = ParseUri(url);
    if (!origin) return false;
    SoupCookie* parsed = soup_cookie_parse(header.c_str(), origin.get());
    if (!parsed) return false;
    cookie.name = soup_cookie_get_name(parsed);
    cookie.value = soup_cookie_get_value(parsed);
    cookie.domain = soup_cookie_get_domain(parsed) ? soup_cookie_get_domain(parsed) : "";
    cookie.path = soup_cookie_get_path(parsed) ? soup_cookie_get_path(parsed) : "/";
    cookie.secureOnly = soup_cookie_get_secure(parsed);
    cookie.httpOnly = soup_cookie_get_http_only(parsed);
    GDateTime* expires = soup_cookie_get_expires(parsed);
    // A cookie without an expiry date gets -1, the value Expired() treats as a session cookie.
    cookie.expires = expires ? g_date_time_to_unix(expires) : -1;
    soup_cookie_free(parsed);
    return true;
}

void BSHTTPCookieStorage::handleCookiesInResponse(const std::string& url, SoupMessageHeaders* responseHeaders)
{
    if (!responseHeaders) return;
    std::vector<HttpCookie> cookies;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, responseHeaders);
    const char* name = nullptr;
    const char* value = nullptr;
    // Each Set-Cookie header is visited separately, since a response may carry several. One that
    // cannot be parsed is skipped without affecting the rest.
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (g_ascii_strcasecmp(name, "Set-Cookie") != 0) continue;
        HttpCookie cookie;
        if (ParseSetCookie(value, url, cookie)) cookies.push_back(cookie);
    }
    loadCookies(cookies);
}

// Takes the address from the message itself, which then serves as the origin for cookies that name
// no domain.
void BSHTTPCookieStorage::handleCookiesInResponse(SoupMessage* message)
{
    GUri* uri = soup_message_get_uri(message);
    if (!uri) return;
    char* text = g_uri_to_string(uri);
    const std::string url = text ? text : "";
    g_free(text);
    handleCookiesInResponse(url, soup_message_get_response_headers(message));
}

void BSHTTPCookieStorage::reset()
{
    m_domainGlobalCookies.clear();
    m_subdomainCookies.clear();
}
