/*
 * Checks which page URLs ScriptBridgePolicy lets use the bridge, given a card host, a login host
 * and two folders. The tests set these first and then ask allows() about single URLs.
 */
#include "app.linux/ScriptBridgePolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PageCase {
    const char* url;
    bool allowed;
};

TEST(ScriptBridgePolicyTest, OnlyTheGameCardHostTheLoginPageTheWebCacheAndTheBundleMayUseTheBridge)
{
    ScriptBridgePolicy policy;
    // The path in this setting does not narrow the match: /anything/else on the same host and port
    // is allowed, while port 8081 is not.
    policy.setGameCardHost("127.0.0.1:8080/gameview/dist");
    policy.setAuthHost("127.0.0.1:8443");
    policy.setWebCacheFolder("/home/u/.local/share/orvane/WebCache");
    policy.setBundleFolder("/opt/OrvaneClient.app");
    const std::vector<PageCase> cases = {
        {"http://127.0.0.1:8080/gameview/dist/1700000001/index.html", true},
        {"http://127.0.0.1:8080/anything/else", true},
        {"https://127.0.0.1:8443/auth?client_id=1", true},
        {"file:///home/u/.local/share/orvane/WebCache/1700000001/index.html", true},
        {"file:///opt/OrvaneClient.app/Contents/Resources/fallbackPage.htm", true},
        {"http://127.0.0.1:8081/gameview/dist/1700000001/index.html", false},  // another port
        {"http://localhost:8080/gameview/dist/1700000001/index.html", false},  // another host name
        {"https://evil.test/", false},
        {"http://127.0.0.1:8443/auth", false},  // the login page only over HTTPS
        {"file:///home/u/.local/share/orvane/WebCache/../../../../etc/x.html", false},
        {"file:///home/u/.local/share/orvane/WebCacheOther/x.html", false},
        {"file:///tmp/page.html", false},
        {"data:text/html,<p>x</p>", false},
        {"about:blank", false},
        {"", false},
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(c.allowed, policy.allows(c.url)) << c.url;
    }
}

TEST(ScriptBridgePolicyTest, HostsWithoutAPortMeanTheSchemesOwnPort)
{
    ScriptBridgePolicy policy;
    // Without a port, http means 80, so :80 matches and :8080 does not. Upper and lower case in
    // the host name make no difference.
    policy.setGameCardHost("cards.example.com");
    EXPECT_TRUE(policy.allows("http://cards.example.com/1/index.html"));
    EXPECT_TRUE(policy.allows("http://CARDS.example.com:80/1/index.html"));
    EXPECT_FALSE(policy.allows("http://cards.example.com:8080/1/index.html"));
    // A policy with nothing set refuses even the URL that was allowed above.
    EXPECT_FALSE(ScriptBridgePolicy().allows("http://cards.example.com/1/index.html"));
}

}  // namespace
