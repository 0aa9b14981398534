// The desktop client's window against the store emulator, in this process (each test is its own
// process, so each has its own core) and, for the program's exit codes, the built program. Pages
// are driven through WebKit's own script evaluation; the window through GTK.
#include "app.linux/AppDelegate.h"
#include "app.linux/BaseAppDelegate.h"
#include "app.linux/PageDriver.h"
#include "app.linux/ToolkitLeakSuppressions.h"
#include "app.linux/WebCacheUnpacker.h"
#include "app.linux/WebViewHost.h"

#include "client/ClientCore.h"
#include "common/CommonConstants.h"
#include "common/EReturnCode.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "http/HostProvider.h"
#include "store-emulator/StoreEmulator.h"
#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return ToolkitLeakSuppressions(); }

namespace {

using namespace std::chrono_literals;

const char* const kGameId = "1700000001";

std::string SampleFolder() { return std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game"; }

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

int DunstNotificationCount()
{
    int total = 0;
    for (const char* kind : {"waiting", "displayed", "history"}) {
        gchar* out = nullptr;
        const std::string command = std::string("dunstctl count ") + kind;
        if (g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr) && out) total += std::atoi(out);
        g_free(out);
    }
    return total;
}

// Runs the built client program with `arguments` and returns its exit status (-1 when it did not
// end normally).
int RunClientProgram(const std::vector<std::string>& arguments)
{
    const std::string program = std::string(ORVANE_CLIENT_BUNDLE) + "/Contents/MacOS/OrvaneClient";
    std::vector<gchar*> argv{const_cast<gchar*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr)) {
        return -1;
    }
    if (!WIFEXITED(status)) return -1;
    return static_cast<int8_t>(WEXITSTATUS(status));
}

class ClientWindowGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTest::TestLog::Start();
        const auto& certificates = OrvaneTest::SharedCertificates();
        m_bundle = std::make_unique<OrvaneTest::TestBundle>(certificates.base.caFile);
        // The built bundle's resources beside the test CA.
        const std::string copy = "cp -r '" + std::string(ORVANE_CLIENT_BUNDLE) + "/Contents/Resources/.' '" +
                                 m_bundle->path() + "/Contents/Resources/' && cp '" + ORVANE_CLIENT_BUNDLE +
                                 "/.webcache.zip' '" + m_bundle->path() + "/'";
        ASSERT_EQ(0, std::system(copy.c_str()));
        m_config = std::make_unique<OrvaneTest::EnvScope>("XDG_CONFIG_HOME", m_configDir.path());
        // The library folder the game installs into; the core wants it to exist.
        m_gamePath = m_library.path();
    }

    void TearDown() override
    {
        m_delegate.reset();
        if (m_application) g_object_unref(m_application);
        m_emulator.stop();
    }

    void startStore()
    {
        OrvaneEmulator::EmulatorOptions options =
            OrvaneTest::EmulatorOptionsFor(m_storeDir.path(), OrvaneTest::SharedCertificates().base);
        options.storeFile = SampleFolder() + "/store.json";
        std::string error;
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        OrvaneEmulator::Publisher::PublishedProduct published;
        ASSERT_TRUE(m_emulator.publishProduct(SampleFolder() + "/description.json", published, error)) << error;
        pointClientAt(m_emulator.httpsAddress());
    }

    void pointClientAt(const std::string& address)
    {
        OrvaneClient::API_STATUS_ENDPOINT_HOST = address;
        for (const char* key : {"auth", "products", "users"}) {
            OrvaneClient::Http::HostProvider::Instance()->setHost(key, address);
        }
    }

    // The client as the program runs it after the updater: registered on the session bus, the run
    // branch started for the sample game.
    void startClient()
    {
        m_application = gtk_application_new(AppDelegate::kApplicationId, G_APPLICATION_HANDLES_OPEN);
        ASSERT_TRUE(g_application_register(G_APPLICATION(m_application), nullptr, nullptr));
        m_delegate = std::make_unique<AppDelegate>(
            m_application,
            std::vector<std::string>{"/opt/OrvaneClient", "runWithoutUpdating", m_gamePath, kGameId});
        g_signal_connect(m_application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                             static_cast<AppDelegate*>(data)->reopen();
                         }),
                         m_delegate.get());
        m_delegate->startRunBranch();
        ASSERT_NE(nullptr, m_delegate->host());
    }

    WebKitWebView* view() { return m_delegate->host()->webView(); }
    PageDriver page() { return PageDriver(view()); }
    // Saves what the window shows into ORVANE_SCREENSHOT_DIR when it is set.
    void screenshot(const std::string& name)
    {
        const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
        if (folder && *folder) {
            EXPECT_TRUE(page().screenshot(std::string(folder) + "/" + name)) << name;
        }
    }
    std::string pageUri() { return webkit_web_view_get_uri(view()) ? webkit_web_view_get_uri(view()) : ""; }

    bool waitForView(OrvaneClient::BaseAppDelegate::ViewType type, std::chrono::milliseconds limit)
    {
        return PageDriver::RunUntil(
            [&] { return m_delegate->bridge() && m_delegate->bridge()->getShownView() == type; }, limit);
    }

    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_configDir;
    OrvaneTest::TempDir m_library;
    OrvaneTest::TempDir m_storeDir;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    std::unique_ptr<OrvaneTest::EnvScope> m_config;
    std::string m_gamePath;
    OrvaneEmulator::StoreEmulator m_emulator;
    GtkApplication* m_application = nullptr;
    std::unique_ptr<AppDelegate> m_delegate;
};

// The main path: login page, sign-in through the page, the game card, an install from its button
// with progress and a notification, resources cached under the game's prefix only; then the
// window's life: closed and reopened, a second start, and quitting after the core has stopped.
TEST_F(ClientWindowGuiTest, SignsInThroughThePageInstallsFromTheGameCardAndQuitsAfterTheCore)
{
    startStore();
    startClient();

    ASSERT_TRUE(waitForView(OrvaneClient::BaseAppDelegate::VT_LoginPage, 60s));
    ASSERT_TRUE(page().waitFor("String(!!document.getElementById('login') && !!window.gameCard)", "true", 30s))
        << pageUri();
    EXPECT_EQ(0u, pageUri().find("https://" + m_emulator.httpsAddress() + "/auth?"));
    screenshot("client-login.png");

    // A page without the bridge's permission (another origin in a frame) cannot reach it.
    const size_t dropped = OrvaneTest::TestLog::Count("Dropped a page message");
    page().evaluate("document.getElementById('username').value = 'player';"
                     "document.getElementById('password').value = 'sample-player';"
                     "document.getElementById('signIn').click(); 'sent'");

    ASSERT_TRUE(waitForView(OrvaneClient::BaseAppDelegate::VT_GameCard, 60s));
    ASSERT_TRUE(page().waitFor("document.getElementById('main').textContent + '/' + document.getElementById('main').disabled",
                            "Install/false", 60s))
        << pageUri();
    EXPECT_NE(std::string::npos, pageUri().find("/gameview/dist/"));
    screenshot("client-gamecard.png");

    // Resources the page asks for under the game's prefix are cached under their path; others not.
    const std::string cacheFolder = WebCacheUnpacker::FolderFor(kGameId);
    OrvaneTest::WriteFile(m_storeDir.path() + "/gamecards/" + kGameId + "/extra/banner.css", "h1{letter-spacing:1px}");
    OrvaneTest::WriteFile(m_storeDir.path() + "/gamecards/1700000002/outside.css", "h1{}");
    page().evaluate("['../1700000002/outside.css', '/gameview/dist/1700000002/outside.css', 'extra/banner.css']"
                     ".forEach(function (h) { var l = document.createElement('link'); l.rel = 'stylesheet';"
                     " l.href = h; document.head.appendChild(l); }); 'added'");
    ASSERT_TRUE(PageDriver::RunUntil([&] { return Exists(cacheFolder + "/extra/banner.css"); }, 20s));
    EXPECT_EQ("h1{letter-spacing:1px}", OrvaneTest::ReadFile(cacheFolder + "/extra/banner.css"));
    PageDriver::RunUntil([] { return false; }, 500ms);
    EXPECT_FALSE(Exists(cacheFolder + "/outside.css"));
    EXPECT_FALSE(Exists(cacheFolder + "/../1700000002"));

    // The page's bridge answers only the top frame's page.
    page().evaluate("var f = document.createElement('iframe'); f.src = 'about:blank'; document.body.appendChild(f);"
                     "String(typeof f.contentWindow.gameCard)");
    EXPECT_EQ(std::optional<std::string>("undefined"),
              page().evaluate("String(typeof document.querySelector('iframe').contentWindow.gameCard)"));
    EXPECT_EQ(dropped, OrvaneTest::TestLog::Count("Dropped a page message"));
    page().evaluate("document.querySelector('iframe').remove(); 'removed'");

    const int notificationsBefore = DunstNotificationCount();
    const std::string installClick =
        "var b = document.getElementById('main');"
        "if (!b.disabled && b.textContent === 'Install') {"
        "  document.querySelectorAll('#addons input').forEach(function (box) { box.checked = true; }); b.click(); }"
        "'ok'";
    // The engine's own update check after sign-in may hold the button for a moment: the click is
    // repeated while the card still offers the installation, until the card's handler has it.
    const auto clickLimit = std::chrono::steady_clock::now() + 90s;
    while (!OrvaneTest::TestLog::Contains("Selected revision list") && std::chrono::steady_clock::now() < clickLimit) {
        page().evaluate(installClick);
        PageDriver::RunUntil([] { return OrvaneTest::TestLog::Contains("Selected revision list"); }, 2s);
    }
    ASSERT_TRUE(OrvaneTest::TestLog::Contains("Selected revision list 1700000001, 1700000002"));
    page().waitFor("String(document.getElementById('progressRight').textContent.indexOf('%') > 0)", "true", 30s);
    screenshot("client-gamecard-installing.png");
    // The game, its add-on and then the chosen language are installed; the card offers to play.
    ASSERT_TRUE(page().waitFor("document.getElementById('main').textContent + '/' + document.getElementById('main').disabled",
                               "Play/false", 180s))
        << page().evaluate("JSON.stringify(window.gameCardLayout)").value_or("");
    EXPECT_EQ(std::optional<std::string>("Up to date"), page().evaluate("document.getElementById('state').textContent"));
    EXPECT_TRUE(Exists(m_gamePath + "/Orvane Sample Game/bin/sample-game") || Exists(m_gamePath + "/bin/sample-game"));
    PageDriver::RunUntil([] { return false; }, 1s);
    screenshot("client-gamecard-installed.png");
    EXPECT_TRUE(PageDriver::RunUntil([&] { return DunstNotificationCount() > notificationsBefore; }, 10s))
        << "the install result reached the notification daemon";

    // Closing the window hides it; activating the application shows it again.
    gtk_window_close(m_delegate->host()->window());
    PageDriver::RunUntil([&] { return !m_delegate->host()->isVisible(); }, 5s);
    EXPECT_FALSE(m_delegate->host()->isVisible());
    EXPECT_TRUE(OrvaneClient::ClientCore::isStarted());
    g_application_activate(G_APPLICATION(m_application));
    EXPECT_TRUE(PageDriver::RunUntil([&] { return m_delegate->host()->isVisible(); }, 5s));

    // A second start brings this window to the front and ends with -9.
    gtk_window_close(m_delegate->host()->window());
    PageDriver::RunUntil([&] { return !m_delegate->host()->isVisible(); }, 5s);
    int secondStart = 0;
    std::thread second([&secondStart, this] {
        secondStart = RunClientProgram({"runWithoutUpdating", m_gamePath, kGameId});
    });
    EXPECT_TRUE(PageDriver::RunUntil([&] { return m_delegate->host()->isVisible(); }, 60s));
    second.join();
    EXPECT_EQ(OrvaneClient::RC_ANOTHER_INSTANCE_RUNNING, secondStart);

    // Quitting returns once the core has shut down.
    m_delegate->terminate();
    EXPECT_FALSE(OrvaneClient::ClientCore::isStarted());
    EXPECT_TRUE(OrvaneTest::TestLog::Contains("Client core shut down"));
}

TEST_F(ClientWindowGuiTest, WithTheStoreStoppedTheGameCardComesFromTheWebCache)
{
    pointClientAt("127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort()));
    ASSERT_TRUE(WebCacheUnpacker::Run(m_bundle->path(), kGameId));
    startClient();
    ASSERT_TRUE(waitForView(OrvaneClient::BaseAppDelegate::VT_GameCard, 60s));
    ASSERT_TRUE(page().waitFor("String(!!document.getElementById('main'))", "true", 30s));
    EXPECT_EQ("file://" + WebCacheUnpacker::FolderFor(kGameId) + "/index.html", pageUri());
    // The page's handler learns the page is ready, and the layout reaches the page.
    EXPECT_TRUE(PageDriver::RunUntil([] { return OrvaneTest::TestLog::Contains("Game card document ready"); }, 20s));
    EXPECT_TRUE(page().waitFor("String(!!window.gameCardLayout.MainButton)", "true", 20s));
    m_delegate->terminate();
}

TEST_F(ClientWindowGuiTest, WithTheStoreStoppedAndAnEmptyCacheTheFallbackPageShows)
{
    pointClientAt("127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort()));
    // No archive in the bundle, so the web cache stays empty.
    ::unlink((m_bundle->path() + "/.webcache.zip").c_str());
    startClient();
    ASSERT_TRUE(waitForView(OrvaneClient::BaseAppDelegate::VT_GameCard, 60s));
    ASSERT_TRUE(page().waitFor("String(!!document.getElementById('explain'))", "true", 30s));
    EXPECT_EQ("file://" + m_bundle->path() + "/Contents/Resources/fallbackPage.htm", pageUri());
    EXPECT_TRUE(PageDriver::RunUntil([] { return OrvaneTest::TestLog::Contains("Game card document ready"); }, 20s));
    m_delegate->terminate();
}

TEST_F(ClientWindowGuiTest, AStartWithTooFewArgumentsEndsWithMinus16AndNoWindow)
{
    EXPECT_EQ(OrvaneClient::RC_NOT_ENOUGH_PARAMETERS, RunClientProgram({"/games/Sample"}));
    const std::string log = OrvaneTest::ReadFile(m_root.path() + "/Logs/OrvaneClient.log");
    EXPECT_NE(std::string::npos, log.find("Invalid number of parameters")) << log;
    EXPECT_EQ(std::string::npos, log.find("Launch params")) << "nothing past the argument check ran";
}

}  // namespace
