// The desktop shell's own in-memory cookie store for the login page and the game card: cookies
// are kept by (domain in lower case, path, name), a later cookie with the same three replacing the
// earlier one. Domain cookies (domain beginning with ".") go to hosts exactly one label below their
// domain; host-only cookies to their host alone. A path matches as a plain text prefix ("/" matches
// everything); secure-only cookies go only to HTTPS. A cookie stays until reset(), its replacement
// or its expiry; one that arrives already expired deletes the stored one. Set-Cookie headers are
// parsed by libsoup, which also refuses a cookie whose domain the answering host may not set.
// Nothing is written to disk.
// No lock: use it from one thread at a time (the shell's main thread).
#pragma once

#include <map>
#include <string>
#include <vector>

typedef struct _SoupMessage SoupMessage;
typedef struct _SoupMessageHeaders SoupMessageHeaders;

struct HttpCookie {
    std::string name;
    std::string value;
    std::string domain;  // as parsed: ".example.com" for a domain cookie, "host.example.com" otherwise
    std::string path;
    bool secureOnly = false;
    bool httpOnly = false;
    long long expires = -1;  // seconds since the epoch, -1 for a session cookie
};

class BSHTTPCookieStorage {
public:
    // domain (lower case) -> path -> name -> cookie
    using CookieTable = std::map<std::string, std::map<std::string, std::map<std::string, HttpCookie>>>;

    void setCookie(const HttpCookie& cookie);
    void loadCookies(const std::vector<HttpCookie>& cookies);
    // The cookies that go with a request to `url`, in table order.
    std::vector<HttpCookie> cookiesForURL(const std::string& url) const;
    // The "Cookie" header value for `url`, or "" when no cookie goes there.
    std::string cookieHeaderForURL(const std::string& url) const;

    // Sets the "Cookie" header of `message` for its URL (replacing one there); sets nothing when no
    // cookie goes there.
    void handleCookiesInRequest(SoupMessage* message) const;
    // Takes in the Set-Cookie headers of an answer from `url`. Headers that are null (a response
    // without header fields) add nothing.
    void handleCookiesInResponse(const std::string& url, SoupMessageHeaders* responseHeaders);
    void handleCookiesInResponse(SoupMessage* message);
    // Parses one Set-Cookie header value as sent by `url`; false when libsoup refuses it.
    static bool ParseSetCookie(const std::string& header, const std::string& url, HttpCookie& cookie);

    void reset();
    const CookieTable& subdomainCookies() const { return m_subdomainCookies; }
    const CookieTable& domainGlobalCookies() const { return m_domainGlobalCookies; }

private:
    void collect(const CookieTable& table, const std::string& key, const std::string& path, bool secure,
                 std::vector<HttpCookie>& into) const;

    CookieTable m_domainGlobalCookies;
    CookieTable m_subdomainCookies;
};
