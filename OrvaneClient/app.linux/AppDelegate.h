// The desktop client's application: the program entry's decisions (another instance: -9; too few
// arguments: -16; no "runWithoutUpdating": hand over to the updater, -27 or -10) and then the run
// branch. It owns the delegate bridge, the preferences, the service client, the cookie store, the
// window with its web view, and two threads: the core pump (calls ClientCore::serviceCalls()
// every 10 ms, so every listener call and every notification the bridge posts comes from it) and
// the one-time "Web Cache Copy Thread". Page loads, the script bridge, the cookie store and the
// resource capture all run on the GTK main thread; notifications from the pump reach it through
// the main context. Closing the window hides it; activating the application again shows it; only
// quitting ends the run: the bridge asks the core to stop, the main thread waits until the pump
// has shut the core down, then "ClientClosing" goes out on the session bus.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationCenter.h>

#include "app.linux/BSHTTPCookieStorage.h"
#include "app.linux/FrameLoader.h"
#include "app.linux/IAppShell.h"
#include "app.linux/IWebViewHostListener.h"
#include "app.linux/WebViewHost.h"
#include "common/UserPreferences.h"
#include "controls/AppNotification.h"
#include "utils/IUrlOpener.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _SoupSession SoupSession;
class OrvaneServiceInterface;

namespace OrvaneClient {
class BaseAppDelegate;
}

class AppDelegate : public IWebViewHostListener, public OrvaneClient::IAppShell {
public:
    static const char* const kApplicationId;  // "com.zeq.orvane", the bundle identifier

    // The program: returns the process result.
    static int Main(int argc, char** argv);
    // The running application's delegate (main thread), or null.
    static AppDelegate* sharedAppDelegate();
    // The application bundle this process runs from.
    static std::string BundlePath();

    // `application` must be registered (primary) before startRunBranch(); `arguments` is the whole
    // argument list, the program path first.
    AppDelegate(GtkApplication* application, std::vector<std::string> arguments);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The run branch: window, service requests, web cache, core start, pump. Main thread, once.
    void startRunBranch();
    // The application was activated again: the window comes to the front.
    void reopen();
    // Stops the core in order and waits for it; then announces "ClientClosing" and drops the bridge
    // and the preferences. Main thread; later calls do nothing. The caller then quits the loop.
    void terminate();
    bool isTerminated() const { return m_terminated; }

    WebViewHost* host() { return m_host.get(); }
    OrvaneClient::BaseAppDelegate* bridge() { return m_bridge.get(); }
    BSHTTPCookieStorage& cookieStorage() { return m_cookies; }

    // IWebViewHostListener (main thread).
    void onScriptMessage(const std::string& text) override;
    void onSignInRedirect(const std::string& url) override;
    void onPageFinished() override;
    void onResourceRequested(const std::string& url) override;
    // IAppShell (pump thread).
    void terminateApplication() override;

    // The authorization code of a sign-in redirect: the text after the first "code=" up to the next
    // "&"; empty when there is none.
    static std::string AuthorizationCodeOf(const std::string& url);

private:
    void onAppNotification(const Poco::AutoPtr<OrvaneClient::AppNotification>& notification);
    void loadLoginPage();
    void loadGameCard(const std::string& path, const std::string& type);
    void loadIntoMainFrame(const std::string& url, std::function<void(const std::string&)> failure);
    void runOnMain(std::function<void()> work);
    void runOnPump(std::function<void()> work);
    void pump();
    std::string readResource(const std::string& name) const;
    void announceClosing();

    GtkApplication* m_application;
    std::vector<std::string> m_arguments;
    std::string m_bundlePath;
    Poco::NotificationCenter m_center;
    std::unique_ptr<OrvaneClient::IUrlOpener> m_urlOpener;
    std::unique_ptr<OrvaneClient::BaseAppDelegate> m_bridge;
    std::unique_ptr<OrvaneClient::UserPreferences> m_prefs;
    std::unique_ptr<OrvaneServiceInterface> m_gsi;
    BSHTTPCookieStorage m_cookies;
    SoupSession* m_session = nullptr;
    std::unique_ptr<WebViewHost> m_host;
    std::unique_ptr<FrameLoader> m_frameLoader;
    std::string m_gameId;
    std::string m_statusImage;  // "GreenDot" / "YellowDot" / "" by the last API status
    struct _GDBusConnection* m_systemBus = nullptr;  // logind's sleep and wake notices, when there is one
    unsigned m_sleepSubscription = 0;

    std::thread m_webCacheThread;
    std::thread m_pumpThread;
    std::mutex m_pumpMutex;
    std::condition_variable m_pumpChanged;
    std::deque<std::function<void()>> m_pumpWork;  // REQUIRES: m_pumpMutex held
    bool m_pumpDone = false;                       // REQUIRES: m_pumpMutex held
    std::atomic<bool> m_forceStop{false};
    bool m_started = false;
    bool m_terminated = false;
};
