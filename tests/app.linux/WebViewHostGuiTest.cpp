// The client's window without the client: the script bridge's reach, the sign-in redirect catch,
// the resource requests the shell sees, and the close button.
#include "app.linux/PageDriver.h"
#include "app.linux/ToolkitLeakSuppressions.h"
#include "app.linux/WebViewHost.h"

#include "support/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

// LeakSanitizer looks this function up by its plain C name at run time, hence the extern "C"; with
// a C++ mangled name the suppressions would not be found.
extern "C" const char* __lsan_default_suppressions() { return ToolkitLeakSuppressions(); }

namespace {

using namespace std::chrono_literals;

// Keeps what the host reports, in order of arrival. The finished counter only grows, so a test
// that waits for a page load compares it with the value it had before the load.
struct RecordingListener : IWebViewHostListener {
    std::vector<std::string> messages, redirects, resources;
    int finished = 0;
    void onScriptMessage(const std::string& text) override { messages.push_back(text); }
    void onSignInRedirect(const std::string& url) override { redirects.push_back(url); }
    void onPageFinished() override { ++finished; }
    void onResourceRequested(const std::string& url) override { resources.push_back(url); }
};

class WebViewHostGuiTest : public ::testing::Test {
protected:
    WebViewHostGuiTest()
    {
        OrvaneTest::TestLog::Start();
        // G_APPLICATION_NON_UNIQUE keeps the application from claiming its name on the session
        // bus, so a second run at the same time is not taken for the same application.
        m_application = gtk_application_new("com.zeq.orvane.test.webviewhost", G_APPLICATION_NON_UNIQUE);
        // Registering runs the application's startup, which GTK requires before a window is added
        // to it; the host is therefore created afterwards.
        g_application_register(G_APPLICATION(m_application), nullptr, nullptr);
        m_host = std::make_unique<WebViewHost>(m_application, "Test", m_listener, nullptr, 800, 600, false);
        // Pages of the test server below /cards may use the bridge. The tests serve their main
        // pages there.
        m_host->bridgePolicy().setGameCardHost(m_server.hostAndPort() + "/cards");
        m_host->present();
    }
    ~WebViewHostGuiTest() override
    {
        // The host goes first, because it was built on the application and reports to the
        // listener. The server stops last, when no page can ask it for anything more.
        m_host.reset();
        g_object_unref(m_application);
        m_server.stop();
    }

    // Shows `html` as served from `path` of the test server and waits until it has loaded.
    void show(const std::string& path, const std::string& html)
    {
        m_server.routeFixed(path, 200, html, "text/html");
        // Taken before the load starts, so the end of an earlier page cannot satisfy the wait.
        const int before = m_listener.finished;
        m_host->loadUri("http://" + m_server.hostAndPort() + path);
        ASSERT_TRUE(PageDriver::RunUntil([&] { return m_listener.finished > before; }, 30s));
    }

    OrvaneTest::LocalHttpsServer m_server;
    RecordingListener m_listener;
    GtkApplication* m_application = nullptr;
    std::unique_ptr<WebViewHost> m_host;
};

TEST_F(WebViewHostGuiTest, OnlyTheTopFrameOfAnAllowedPageReachesTheShell)
{
    // The frame comes from the same server but lies outside /cards. Being of the same origin, it
    // can reach into window.top and call the page's object, while its own window has none.
    m_server.routeFixed("/other/frame.html", 200,
                        "<script>try { window.top.gameCard.sendMessage('from a frame'); } catch (e) {}"
                        "document.title = String(typeof window.gameCard);</script>",
                        "text/html");
    show("/cards/1/index.html", "<p>card</p><iframe id='f' src='/other/frame.html'></iframe>");
    PageDriver page(m_host->webView());
    EXPECT_EQ(std::optional<std::string>("undefined"),
              page.evaluate("String(typeof document.getElementById('f').contentWindow.gameCard)"));
    // The page's scripts do not see the raw WebKit message handler either; gameCard is what they
    // get.
    EXPECT_EQ(std::optional<std::string>("undefined"), page.evaluate("String(typeof (window.webkit && window.webkit.messageHandlers &&"
                            " window.webkit.messageHandlers.orvaneBridge))"));
    // The trailing 'sent' gives the evaluation a plain string as its result, whatever sendMessage
    // returns.
    page.evaluate("window.gameCard.sendMessage('{\"Command\":\"LaunchPrimaryPlayTask\"}'); 'sent'");
    ASSERT_TRUE(PageDriver::RunUntil([&] { return !m_listener.messages.empty(); }, 10s));
    // A condition that never holds keeps the main loop running for the full 300 ms, which gives a
    // late or unwanted message time to arrive before the check.
    PageDriver::RunUntil([] { return false; }, 300ms);
    // The same-origin frame's message is the page's own; nothing else arrived.
    for (const std::string& message : m_listener.messages) {
        EXPECT_TRUE(message == "{\"Command\":\"LaunchPrimaryPlayTask\"}" || message == "from a frame") << message;
    }

    // A top frame of another origin is refused even though it sees the object.
    m_listener.messages.clear();
    const int before = m_listener.finished;
    // The base address gives the page its origin and its location, although the content comes from
    // memory and nothing is fetched from port 1.
    m_host->loadContent("<p>elsewhere</p>", "text/html", "UTF-8", "http://127.0.0.1:1/evil.html");
    ASSERT_TRUE(PageDriver::RunUntil([&] { return m_listener.finished > before; }, 30s));
    // The object is present here too, so the refusal happens when the message arrives, judged by
    // the address of the sending page.
    EXPECT_EQ(std::optional<std::string>("object"), page.evaluate("String(typeof window.gameCard)"));
    EXPECT_EQ(std::optional<std::string>("http://127.0.0.1:1/evil.html"), page.evaluate("String(location.href)"));
    page.evaluate("window.gameCard.sendMessage('from elsewhere'); 'sent'");
    PageDriver::RunUntil([] { return false; }, 500ms);
    EXPECT_TRUE(m_listener.messages.empty());
    EXPECT_TRUE(OrvaneTest::TestLog::Contains("Dropped a page message from http://127.0.0.1:1/evil.html"));

    // Pages the shell fetched itself and shows from memory have the bridge too.
    const int shown = m_listener.finished;
    m_host->loadContent("<p>card</p>", "text/html", "UTF-8", "http://" + m_server.hostAndPort() + "/cards/2/index.html");
    ASSERT_TRUE(PageDriver::RunUntil([&] { return m_listener.finished > shown; }, 30s));
    page.evaluate("window.gameCard.sendMessage('from memory'); 'sent'");
    EXPECT_TRUE(PageDriver::RunUntil([&] { return !m_listener.messages.empty(); }, 10s));
}

TEST_F(WebViewHostGuiTest, TheSignInRedirectIsCaughtWhetherScriptOrServerSendsIt)
{
    m_server.route("/auth", [](const OrvaneTest::RecordedRequest&, Poco::Net::HTTPServerRequest&,
                               Poco::Net::HTTPServerResponse& response) {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_FOUND);
        // The second way in: the browser follows the server's 302 answer to an address whose
        // scheme no web server handles, and the host has to catch it there.
        response.set("Location", "orvaneclient://login_success?code=S2");
        response.send() << "moved";
    });
    show("/cards/login.html", "<p>login</p>");
    PageDriver page(m_host->webView());
    page.evaluate("window.location.href = 'orvaneclient://login_success?code=A1'; 'ok'");
    ASSERT_TRUE(PageDriver::RunUntil([&] { return m_listener.redirects.size() == 1; }, 10s));
    EXPECT_EQ("orvaneclient://login_success?code=A1", m_listener.redirects[0]);
    // The relative address still resolves against the test server, because the caught redirect
    // left the login page in place.
    page.evaluate("window.location.href = '/auth'; 'ok'");
    ASSERT_TRUE(PageDriver::RunUntil([&] { return m_listener.redirects.size() == 2; }, 10s));
    EXPECT_EQ("orvaneclient://login_success?code=S2", m_listener.redirects[1]);
}

TEST_F(WebViewHostGuiTest, TheShellSeesEveryResourceThePageAsksForAndClosingOnlyHidesTheWindow)
{
    m_server.routeFixed("/cards/1/css/main.css", 200, "p{color:red}", "text/css");
    show("/cards/1/index.html", "<link rel='stylesheet' href='css/main.css'><p>card</p>");
    // The page names the stylesheet as css/main.css; the listener gets the address resolved
    // against the page, with host and port.
    const std::string css = "http://" + m_server.hostAndPort() + "/cards/1/css/main.css";
    EXPECT_NE(m_listener.resources.end(), std::find(m_listener.resources.begin(), m_listener.resources.end(), css));

    gtk_window_close(m_host->window());
    // gtk_window_close delivers its close event through the main loop, so the loop must run before
    // the window can be seen as hidden. Showing it again afterwards works because the window was
    // not destroyed.
    PageDriver::RunUntil([&] { return !m_host->isVisible(); }, 5s);
    EXPECT_FALSE(m_host->isVisible());
    m_host->present();
    EXPECT_TRUE(m_host->isVisible());
}

}  // namespace
