// orvane-client-demo: the desktop client exactly as the program runs it after the updater, driven
// the way a person would use it, for scripts/demo. It signs in through the store's login page
// (ORVANE_DEMO_USERNAME and ORVANE_DEMO_PASSWORD), waits for the game card, with --install starts
// the installation from the card's main button and waits for it, and saves pictures of the login
// page and the game card into the folder given. Then it quits the way the client quits.
//
//   orvane-client-demo --screenshots DIR --path GAME_FOLDER --gameId ID [--install]
//
// Exit status 0 when every step was seen, 1 when one was not (the step is printed).
#include "app.linux/AppDelegate.h"
#include "app.linux/BaseAppDelegate.h"
#include "app.linux/PageDriver.h"
#include "app.linux/ToolkitLeakSuppressions.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/Utilities.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return ToolkitLeakSuppressions(); }

namespace {

using namespace std::chrono_literals;
using OrvaneClient::BaseAppDelegate;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A JavaScript string literal holding `text`.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

bool Step(bool seen, const std::string& what)
{
    std::cout << (seen ? "== " : "!! ") << what << (seen ? "" : ": not seen in time") << std::endl;
    return seen;
}

int Drive(AppDelegate& client, const std::string& screenshots, bool install)
{
    PageDriver page(client.host()->webView());
    BaseAppDelegate& bridge = *client.bridge();
    auto shownView = [&bridge](BaseAppDelegate::ViewType type) { return bridge.getShownView() == type; };

    if (!Step(PageDriver::RunUntil([&] { return shownView(BaseAppDelegate::VT_LoginPage); }, 60s) &&
                  page.waitFor("String(!!document.getElementById('login'))", "true", 30s),
              "the store's login page is shown")) {
        return 1;
    }
    page.screenshot(screenshots + "/client-login.png");
    page.evaluate("document.getElementById('username').value = " + Quoted(Env("ORVANE_DEMO_USERNAME")) +
                  "; document.getElementById('password').value = " + Quoted(Env("ORVANE_DEMO_PASSWORD")) +
                  "; document.getElementById('signIn').click(); 'ok'");
    if (!Step(PageDriver::RunUntil([&] { return shownView(BaseAppDelegate::VT_GameCard); }, 60s) &&
                  page.waitFor("String(!!document.getElementById('main') && document.getElementById('main').textContent.length > 0)",
                               "true", 60s),
              "signed in through the page; the game card is shown")) {
        return 1;
    }
    // Let the layout message and the cover art arrive before the picture.
    PageDriver::RunUntil([] { return false; }, 1500ms);
    page.screenshot(screenshots + "/client-gamecard.png");
    if (!install) return 0;

    // The engine's own update check after sign-in may hold the button for a moment: the click is
    // repeated whenever the card offers the installation.
    const std::string installClick =
        "var b = document.getElementById('main');"
        "if (!b.disabled && b.textContent === 'Install') {"
        "  document.querySelectorAll('#addons input').forEach(function (box) { box.checked = true; }); b.click(); }"
        "'ok'";
    if (!Step(page.repeatUntil(installClick,
                               "String(document.getElementById('progressRight').textContent.indexOf('%') > 0)", "true",
                               180s),
              "the installation started from the game card's button")) {
        return 1;
    }
    page.screenshot(screenshots + "/client-gamecard-installing.png");
    if (!Step(page.repeatUntil(installClick,
                               "document.getElementById('main').textContent + '/' + document.getElementById('main').disabled",
                               "Play/false", 600s),
              "the game, its add-on and its language are installed")) {
        return 1;
    }
    PageDriver::RunUntil([] { return false; }, 1000ms);
    page.screenshot(screenshots + "/client-gamecard-installed.png");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string screenshots, gamePath, gameId;
    bool install = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--install") {
            install = true;
        } else if (i + 1 < argc && argument == "--screenshots") {
            screenshots = argv[++i];
        } else if (i + 1 < argc && argument == "--path") {
            gamePath = argv[++i];
        } else if (i + 1 < argc && argument == "--gameId") {
            gameId = argv[++i];
        }
    }
    if (screenshots.empty() || gamePath.empty() || gameId.empty()) {
        std::cerr << "usage: orvane-client-demo --screenshots DIR --path GAME_FOLDER --gameId ID [--install]" << std::endl;
        return 2;
    }
    OrvaneClient::Logger::Start("OrvaneClient", OrvaneClient::Utilities::AppendPath(
                                                    OrvaneClient::ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));
    GtkApplication* application = gtk_application_new(AppDelegate::kApplicationId, G_APPLICATION_HANDLES_OPEN);
    if (!g_application_register(G_APPLICATION(application), nullptr, nullptr) ||
        g_application_get_is_remote(G_APPLICATION(application))) {
        std::cerr << "the desktop client is already running in this session; quit it first" << std::endl;
        g_object_unref(application);
        return 1;
    }
    int result = 1;
    {
        AppDelegate client(application, {argv[0], "runWithoutUpdating", "--path=" + gamePath, "--gameId=" + gameId});
        client.startRunBranch();
        result = Drive(client, screenshots, install);
        client.terminate();
        Step(true, "the client quit after its core shut down");
    }
    g_object_unref(application);
    return result;
}
