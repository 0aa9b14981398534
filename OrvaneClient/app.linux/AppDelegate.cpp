/*
 * Runs the launcher from process entry to exit. Main settles whether this process continues at
 * all, then builds one delegate whose first activation brings up the window, the bridge, the core
 * and two worker threads. From there data moves in a circle: the pump polls the core, bridge
 * notifications arrive on the pump and are posted to the GTK thread, which loads pages, and page
 * events go back to the bridge's handlers. The threads share a work queue guarded by m_pumpMutex.
 * Teardown depends on order: the pump must finish before the bridge it polls is destroyed.
 */
#include "app.linux/AppDelegate.h"

#include "app.linux/BaseAppDelegate.h"
#include "app.linux/OrvaneServiceInterface.h"
#include "app.linux/PropertyList.h"
#include "app.linux/ResourceLoader.h"
#include "app.linux/ShellHttpSession.h"
#include "app.linux/UpdaterHandOver.h"
#include "app.linux/UserNotifier.h"
#include "app.linux/WebCachePath.h"
#include "app.linux/WebCacheUnpacker.h"

#include "client/ClientCore.h"
#include "common/ApplicationEnvironment.h"
#include "common/BundleInstanceLock.h"
#include "common/CmdlineOptions.h"
#include "common/CommonConstants.h"
#include "common/EReturnCode.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "http/HostProvider.h"
#include "http/HttpClient.h"
#include "tasks/RefreshTokenProvider.h"
#include "utils/GioUrlOpener.h"

#include <Poco/NObserver.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <glib-unix.h>
#include <pthread.h>

#include <chrono>
#include <sys/stat.h>

using OrvaneClient::BaseAppDelegate;
using OrvaneClient::Logger;

const char* const AppDelegate::kApplicationId = "com.zeq.orvane";

namespace {

// Set by the constructor and cleared by the destructor. Queued main-thread work compares its
// target with this pointer before touching the delegate.
AppDelegate* g_shared = nullptr;

// Quotes each argument so that spaces and empty arguments stay visible in the log: a and b c give
// ("a", "b c"), and an empty list gives ().
std::string Describe(const std::vector<std::string>& arguments)
{
    std::string text = "(";
    for (size_t i = 0; i < arguments.size(); ++i) text += (i ? ", \"" : "\"") + arguments[i] + "\"";
    return text + ")";
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
// An empty path counts as absent, which lets callers pass an optional path unchecked.
bool Exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// One heap-allocated item per posted call; the target is kept only for comparison with g_shared,
// so it may point to a delegate that no longer exists.
struct MainWork {
    AppDelegate* target;
    std::function<void()> work;
};

// Returns G_SOURCE_REMOVE so that each posted item runs at most once.
gboolean RunMainWork(gpointer data)
{
    auto* item = static_cast<MainWork*>(data);
    // Work queued for a delegate that has since gone is dropped.
    if (g_shared == item->target) item->work();
    return G_SOURCE_REMOVE;
}

// Shuts the core down before the loop is told to end. Safe to reach more than once, because
// terminate() returns at once on later calls.
void QuitApplication(GtkApplication* application)
{
    if (AppDelegate* delegate = AppDelegate::sharedAppDelegate()) delegate->terminate();
    g_application_quit(G_APPLICATION(application));
}

// GLib delivers Unix signals through the main loop rather than inside the signal handler, so
// taking locks and waiting for the pump is allowed here. The source stays installed, so a repeated
// signal is handled the same way instead of killing the process by default.
gboolean OnQuitSignal(gpointer application)
{
    QuitApplication(GTK_APPLICATION(application));
    return G_SOURCE_CONTINUE;
}

}  // namespace

AppDelegate* AppDelegate::sharedAppDelegate() { return g_shared; }

std::string AppDelegate::BundlePath() { return OrvaneClient::ApplicationEnvironment::GetExecutableDirectoryPath(); }

std::string AppDelegate::AuthorizationCodeOf(const std::string& url)
{
    const size_t query = url.find('?');
    if (query == std::string::npos) return std::string();
    const size_t at = url.find("code=", query);
    if (at == std::string::npos) return std::string();
    const size_t start = at + 5;
    return url.substr(start, url.find_first_of("&#", start) - start);
}

// The checks run in a fixed order: a running instance, the argument count, the updater hand-over,
// then the instance lock. Each failed check releases the application and returns its own code, so
// a delegate exists only in a process that is really going to run.
int AppDelegate::Main(int argc, char** argv)
{
    using OrvaneClient::Utilities;
    Logger::Start("OrvaneClient",
                  Utilities::AppendPath(OrvaneClient::ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));
    std::vector<std::string> arguments(argv, argv + argc);

    GtkApplication* application = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    // A failed registration is only logged. The start goes on, and the instance lock further down
    // still detects a second client when there is no session bus.
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        Logger::LogWarning("Could not register with the session bus: %s", error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        // The running client brings its window to the front.
        g_application_activate(G_APPLICATION(application));
        Logger::LogWarning("Client is already running, closing...");
        g_object_unref(application);
        return OrvaneClient::RC_ANOTHER_INSTANCE_RUNNING;
    }
    // The program path is counted, so at least two real arguments are needed.
    if (arguments.size() < 3) {
        Logger::LogInfo("Bundle path: %s", BundlePath().c_str());
        Logger::LogWarning("Invalid number of parameters %s", Describe(arguments).c_str());
        g_object_unref(application);
        return OrvaneClient::RC_NOT_ENOUGH_PARAMETERS;
    }

    Logger::LogInfo("Launch params: %s", Describe(arguments).c_str());
    OrvaneClient::CmdlineOptions options(arguments);
    bool runWithoutUpdating = options.getRunWithoutUpdating();
    // The bare word is accepted next to the parsed option, because the positional form of the
    // command line passes it without option syntax.
    for (const std::string& argument : arguments) runWithoutUpdating = runWithoutUpdating || argument == "runWithoutUpdating";
    // A bundle the user cannot change (installed system-wide) is not the self-updater's to update.
    // It runs with the arguments the updater would have started it with.
    if (!runWithoutUpdating && UpdaterHandOver::SkipForReadOnlyBundle(BundlePath())) {
        // The program path goes first because the delegate parses this list again and expects it
        // at index 0. The flag is set on the options before they are listed, so the rebuilt
        // arguments also say that no update is wanted.
        std::vector<std::string> rebuilt = {arguments[0]};
        OrvaneClient::CmdlineOptions updated = UpdaterHandOver::UpdaterOptions(arguments, BundlePath());
        updated.setRunWithoutUpdating();
        for (const std::string& argument : updated.createArgumentsList()) rebuilt.push_back(argument);
        arguments = rebuilt;
        runWithoutUpdating = true;
    }
    if (!runWithoutUpdating) {
        // The application is released before the hand-over, and the instance lock has not been
        // taken yet, so this process holds neither while the updater works.
        g_object_unref(application);
        return UpdaterHandOver::Run(arguments, BundlePath());
    }
    // The running client is known by its bundle identifier's lock (the updater finds it there),
    // also to a start that reached no session bus. Only the run branch takes it: a client handing
    // over may still be ending when the updater starts the next one.
    OrvaneClient::BundleInstanceLock instanceLock(kApplicationId);
    if (!instanceLock.tryAcquire()) {
        Logger::LogWarning("Client is already running, closing...");
        g_object_unref(application);
        return OrvaneClient::RC_ANOTHER_INSTANCE_RUNNING;
    }

    // The inner scope destroys the delegate before the application is released below. Its teardown
    // still asks the application for its D-Bus connection.
    int result = 0;
    {
        AppDelegate delegate(application, arguments);
        // The first activation comes from this process's own g_application_run and starts the run
        // branch. Later ones, such as those sent by a second start of the program, only show the
        // window again.
        g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                             auto* self = static_cast<AppDelegate*>(data);
                             if (!self->m_started) {
                                 self->startRunBranch();
                             } else {
                                 self->reopen();
                             }
                         }),
                         &delegate);
        // An open request is logged and otherwise ignored: none of the files passed is read.
        g_signal_connect(application, "open", G_CALLBACK(+[](GApplication*, GFile**, gint, gchar*, gpointer) {
                             Logger::LogInfo("Received protocol message");
                         }),
                         nullptr);
        GSimpleAction* quit = g_simple_action_new("quit", nullptr);
        // The swapped connection passes the application as the first argument, which is the
        // parameter QuitApplication expects; the plain form would pass the action.
        g_signal_connect_swapped(quit, "activate", G_CALLBACK(QuitApplication), application);
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
        // The action map holds its own reference, so the local one is given up.
        g_object_unref(quit);
        const char* accelerators[] = {"<Control>q", nullptr};
        gtk_application_set_accels_for_action(application, "app.quit", accelerators);
        g_unix_signal_add(SIGTERM, OnQuitSignal, application);
        g_unix_signal_add(SIGINT, OnQuitSignal, application);
        // The window's close button only hides it: the application stays until it is told to quit.
        g_application_hold(G_APPLICATION(application));
        // The options are the client's own; the toolkit sees the program name alone.
        result = g_application_run(G_APPLICATION(application), 1, argv);
        // Covers a loop that ended without passing through QuitApplication. After a normal quit
        // this call does nothing.
        delegate.terminate();
    }
    g_object_unref(application);
    return result;
}

// Only records its inputs and publishes itself in g_shared. Window, bridge and threads come with
// startRunBranch(), so a delegate that is never activated has nothing to shut down.
AppDelegate::AppDelegate(GtkApplication* application, std::vector<std::string> arguments)
    : m_application(application),
      m_arguments(std::move(arguments)),
      m_bundlePath(BundlePath()),
      m_urlOpener(std::make_unique<OrvaneClient::GioUrlOpener>())
{
    g_shared = this;
}

// terminate() comes first because it joins the threads that use the members. The frame loader goes
// before the host, to which it was given a reference, and the session is released last because the
// loader was built with it.
AppDelegate::~AppDelegate()
{
    terminate();
    if (g_shared == this) g_shared = nullptr;
    m_frameLoader.reset();
    m_host.reset();
    if (m_session) g_object_unref(m_session);
}

// Returns the whole file, or an empty string after logging a failure. An empty file looks the same
// as a missing one, and callers treat both as no script to run.
std::string AppDelegate::readResource(const std::string& name) const
{
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const std::string path = m_bundlePath + "/Contents/Resources/" + name;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        Logger::LogChannelWarning("Browser", "Unable to load javascript file: %s", error ? error->message : path.c_str());
        if (error) g_error_free(error);
        return std::string();
    }
    std::string text(contents, length);
    g_free(contents);
    return text;
}

// The order matters: the host and its policy exist before any page can load, the bridge and the
// observer exist before the core starts, and the pump starts last because it uses all of them.
void AppDelegate::startRunBranch()
{
    if (m_started) return;
    // Set before anything is created, since terminate() uses this flag to decide whether there is
    // a pump to wait for.
    m_started = true;
    using OrvaneClient::ApplicationEnvironment;

    const auto defaults = PropertyList::Read(m_bundlePath + "/Contents/Resources/Defaults.plist");
    // Falls back when the key is missing or its text does not give a positive number. For
    // WindowWidth "900" gives 900, while "0", "-5" and "abc" give 1100, so the window never gets a
    // zero or negative default size.
    auto number = [&defaults](const char* key, int fallback) {
        if (!defaults || !defaults->count(key)) return fallback;
        return std::atoi(defaults->at(key).c_str()) > 0 ? std::atoi(defaults->at(key).c_str()) : fallback;
    };
    const bool developerExtras = defaults && defaults->count("WebKitDeveloperExtras") &&
                                 defaults->at("WebKitDeveloperExtras") == "true";
    const std::string caFile = OrvaneClient::Http::HttpClient::DefaultCaFilePath();
    // The session and the web view's trust database are built from the same CA file, so both
    // network paths judge servers by the same authorities.
    m_session = ShellHttpSession::Create(caFile);
    GTlsDatabase* trust = ShellHttpSession::TrustOnly(caFile);
    m_host = std::make_unique<WebViewHost>(m_application, "ZEQ Launcher " + OrvaneClient::CLIENT_VERSION_STRING,
                                           *this, trust, number("WindowWidth", 1100), number("WindowHeight", 720),
                                           developerExtras);
    // Ends this function's own reference now that the host has been constructed. The database may
    // be null, which g_object_unref does not accept.
    if (trust) g_object_unref(trust);
    m_frameLoader = std::make_unique<FrameLoader>(m_session, *m_host);
    // The policy gets its hosts and folders here, before the core starts, because the first page
    // load is triggered by a notification that can only come after that.
    m_host->bridgePolicy().setAuthHost(OrvaneClient::Http::HostProvider::Instance()->getAuthHost());
    m_host->bridgePolicy().setWebCacheFolder(ApplicationEnvironment::GetWebcachePath());
    m_host->bridgePolicy().setBundleFolder(m_bundlePath);
    // The busy state lasts until onPageFinished() clears it, so the window is visible but marked
    // busy while the first page is fetched.
    m_host->setBusy(true);
    m_host->present();

    m_bridge = std::make_unique<BaseAppDelegate>(*this, *m_urlOpener, m_center);
    m_prefs = std::make_unique<OrvaneClient::UserPreferences>();
    // Options first, else the positional form: program, "runWithoutUpdating", game path, game id.
    OrvaneClient::CmdlineOptions options(m_arguments);
    // Path and id are chosen independently: each takes its option when given and its position
    // otherwise. With neither, it stays empty.
    const std::string gamePath =
        options.getGamePath() ? *options.getGamePath() : (m_arguments.size() > 2 ? m_arguments[2] : std::string());
    m_gameId = options.getGameId() ? *options.getGameId() : (m_arguments.size() > 3 ? m_arguments[3] : std::string());
    m_bridge->setCurrentGameLocalPath(gamePath);
    m_bridge->setCurrentGameId(m_gameId);
    m_bridge->setLauncherProgram(m_bundlePath + "/Contents/MacOS/OrvaneClient");

    m_gsi = OrvaneServiceInterface::initWithServiceStart();
    m_gsi->requestServiceToFixPrivileges(m_bundlePath);
    // The existence test also skips an empty game path. The bundle needs no test because the
    // process runs from it.
    if (Exists(gamePath)) m_gsi->requestServiceToFixPrivileges(gamePath);
    const std::string root = ApplicationEnvironment::GetApplicationSupportRootPath();
    if (Exists(root)) m_gsi->requestServiceToFixPrivileges(root);

    // Registered before the core starts so that its first notifications are not missed. The
    // callback runs on whichever thread posts, which is why it hands its window work to
    // runOnMain().
    m_center.addObserver(Poco::NObserver<AppDelegate, OrvaneClient::AppNotification>(*this, &AppDelegate::onAppNotification));
    // The machine's sleep and wake, as logind announces them; a machine without it tells nothing.
    m_systemBus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (m_systemBus) {
        // The callback is given no user data and only logs, so it does not depend on the
        // delegate's lifetime. The boolean is true just before the machine sleeps and false after
        // it wakes.
        m_sleepSubscription = g_dbus_connection_signal_subscribe(
            m_systemBus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer) {
                gboolean sleeping = FALSE;
                // The type is checked first because g_variant_get requires the value to match its
                // format string.
                if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &sleeping);
                Logger::LogInfo("%s", sleeping ? "System sleep" : "System awake");
            },
            nullptr, nullptr);
    }

    // Copied so that the thread works on its own strings and does not touch the delegate's
    // members.
    const std::string bundle = m_bundlePath;
    const std::string gameId = m_gameId;
    m_webCacheThread = std::thread([bundle, gameId] {
        pthread_setname_np(pthread_self(), "Web Cache Copy");
        WebCacheUnpacker::Run(bundle, gameId);
    });

    std::string token;
    // The login state is set before the core starts and before the pump thread exists, so neither
    // can see the state from before the stored token was found.
    if (OrvaneClient::RefreshTokenProvider::get(token)) m_bridge->setLoginState(BaseAppDelegate::ULS_HasStoredToken);
    OrvaneClient::ClientCore::StartWithGameId(m_prefs.get(), m_bridge.get(), m_gameId, token);
    Logger::LogInfo("Using Mavericks (10.9.x) system");
    // Started last: from its first pass the loop reads m_bridge and the core without checking
    // whether the bridge exists.
    m_pumpThread = std::thread([this] { pump(); });
}

// Each pass polls the core, runs the queued work and then sleeps. When a stop is requested the
// loop ends, the core is shut down on this same thread, and only then is m_pumpDone set. Work
// still queued at that point is not run.
void AppDelegate::pump()
{
    pthread_setname_np(pthread_self(), "ClientCore Pump");
    while (!m_bridge->isShutdownRequested() && !m_forceStop) {
        if (OrvaneClient::ClientCore* core = OrvaneClient::ClientCore::instance()) core->serviceCalls();
        std::deque<std::function<void()>> work;
        {
            std::unique_lock<std::mutex> lock(m_pumpMutex);
            // The queue is swapped out under the lock and run without it, so an item may itself
            // call runOnPump() without deadlocking, and other threads are not held up by a slow
            // item. Items added meanwhile wait for the next pass.
            work.swap(m_pumpWork);
        }
        for (auto& item : work) item();
        std::unique_lock<std::mutex> lock(m_pumpMutex);
        // The core delivers its notifications when polled: every 10 ms, sooner when work arrives.
        m_pumpChanged.wait_for(lock, std::chrono::milliseconds(10),
                               [this] { return !m_pumpWork.empty() || m_forceStop.load(); });
    }
    OrvaneClient::ClientCore::Shutdown();
    m_bridge->setShutdownComplete();
    // The flag changes under the mutex that terminate() waits with, so the wake-up cannot fall
    // between its test and its sleep.
    std::lock_guard<std::mutex> lock(m_pumpMutex);
    m_pumpDone = true;
    m_pumpChanged.notify_all();
}

// Called on the main thread while it owns the context, the work runs immediately; called from the
// pump while the main loop runs, it is queued. The destroy callback frees the item whether or not
// its work was executed.
void AppDelegate::runOnMain(std::function<void()> work)
{
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunMainWork, new MainWork{this, std::move(work)},
                               [](gpointer data) { delete static_cast<MainWork*>(data); });
}

// Callable from any thread. The notification ends the pump's 10 ms sleep early, so the work does
// not wait for the next poll.
void AppDelegate::runOnPump(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_pumpMutex);
    m_pumpWork.push_back(std::move(work));
    m_pumpChanged.notify_all();
}

void AppDelegate::reopen()
{
    if (m_host) m_host->present();
}

// Must not quit directly: the call comes from the pump, and terminate() waits for the pump to
// finish, so it would wait for itself. Posting to the main thread lets the pump go on to see the
// shutdown request.
void AppDelegate::terminateApplication()
{
    GtkApplication* application = m_application;
    runOnMain([application] { QuitApplication(application); });
}

// Blocks the main thread until the pump has shut the core down, then takes apart what the pump was
// using.
void AppDelegate::terminate()
{
    // Without a started run branch no pump will ever set m_pumpDone, so waiting for it would never
    // end.
    if (m_terminated || !m_started) {
        m_terminated = true;
        return;
    }
    m_terminated = true;
    m_bridge->shutdownRequest();
    // Before the core has initialized nobody listens to the bridge's shutdown event yet.
    if (!m_bridge->gameViewHandler()) {
        if (OrvaneClient::ClientCore::isStarted()) {
            OrvaneClient::ClientCore::RequestShutdown();
        } else {
            // With no core to ask, the pump loop is stopped through its own flag instead.
            m_forceStop = true;
        }
    }
    {
        std::unique_lock<std::mutex> lock(m_pumpMutex);
        m_pumpChanged.notify_all();
        // The predicate also covers a pump that finished before this wait began, in which case
        // there is no sleep at all.
        m_pumpChanged.wait(lock, [this] { return m_pumpDone; });
    }
    if (m_pumpThread.joinable()) m_pumpThread.join();
    // The cache copy has no stop request here, so quitting waits until it has run to its end.
    if (m_webCacheThread.joinable()) m_webCacheThread.join();
    Logger::LogInfo("Client core shut down");
    announceClosing();
    if (m_systemBus) {
        if (m_sleepSubscription) g_dbus_connection_signal_unsubscribe(m_systemBus, m_sleepSubscription);
        g_object_unref(m_systemBus);
        m_systemBus = nullptr;
    }
    // Poco compares observers by object and method, so a newly made equal one removes the one
    // registered at the start.
    m_center.removeObserver(
        Poco::NObserver<AppDelegate, OrvaneClient::AppNotification>(*this, &AppDelegate::onAppNotification));
    // The loader goes first because its callbacks use this delegate. The window outlives this
    // method, so page events can still arrive; the listener methods that use the bridge test it
    // for null.
    m_frameLoader.reset();
    m_prefs.reset();
    m_bridge.reset();
}

// Broadcasts the signal, as no destination name is given. Without a session bus connection there
// is nobody to tell and nothing happens.
void AppDelegate::announceClosing()
{
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_application));
    if (!bus) return;
    g_dbus_connection_emit_signal(bus, nullptr, "/com/zeq/orvane", "com.zeq.orvane", "ClientClosing",
                                  g_variant_new("(s)", "com.zeq.orvane.close"), nullptr);
    // Emitting only queues the message. The process is about to end, so the queue is flushed
    // before returning or the signal could be lost.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Runs on the posting thread. Values are copied out of the notification before anything is posted,
// because the lambdas run later on the main thread. The install result touches no window and is
// handled directly.
void AppDelegate::onAppNotification(const Poco::AutoPtr<OrvaneClient::AppNotification>& notification)
{
    const std::string name = notification->name();
    if (name == BaseAppDelegate::kLoadLoginPage) {
        runOnMain([this] { loadLoginPage(); });
    } else if (name == BaseAppDelegate::kLoadGameCard) {
        const std::string path = notification->value("gameCardPath");
        const std::string type = notification->value("gameCardType");
        runOnMain([this, path, type] { loadGameCard(path, type); });
    } else if (name == "WebViewUpdate") {
        const std::string text = notification->value("webViewUpdate");
        runOnMain([this, text] {
            if (m_host) m_host->callReceiveMessage(text);
        });
    } else if (name == BaseAppDelegate::kAPIStatusCodeChanged) {
        const std::string endpoint = notification->value("gamecardEndpoint");
        const std::string code = notification->value("apiStatusCode");
        Logger::LogInfo("GameCard endpoint: %s", endpoint.c_str());
        runOnMain([this, endpoint, code] {
            // Code "1" gives GreenDot, "0" and "2" give YellowDot, and any other text, including
            // an empty one, clears the image name.
            m_statusImage = code == "1" ? "GreenDot" : (code == "0" || code == "2") ? "YellowDot" : "";
            if (m_host) m_host->bridgePolicy().setGameCardHost(endpoint);
        });
    } else if (name == BaseAppDelegate::kOnProductInstallResult) {
        const int result = std::atoi(notification->value("result").c_str());
        UserNotifier::Send(notification->value("productName"), UserNotifier::InstallResultText(result),
                           notification->value("iconPath"));
    }
}

// Fetches the page with libsoup instead of letting the web view request it, so cookies and
// certificate can be handled around the response. The failure callback may run before this method
// returns, when the address cannot be parsed.
void AppDelegate::loadIntoMainFrame(const std::string& url, std::function<void(const std::string&)> failure)
{
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (!message) {
        failure("the address " + url + " cannot be read");
        return;
    }
    m_cookies.handleCookiesInRequest(message);
    m_frameLoader->loadRequest(
        message,
        [this](const PageResponse& response, const std::string& text) {
            m_cookies.handleCookiesInResponse(response.url, response.headers);
            // Once the response's cookies are stored, the ones valid for its address are copied to
            // the web view, which keeps its own cookies and would otherwise send the page's
            // follow-up requests without them.
            for (const HttpCookie& cookie : m_cookies.cookiesForURL(response.url)) m_host->addCookie(cookie);
            // The web view trusts exactly the certificate libsoup verified against the bundle's CA,
            // so the page's own requests to its host (the sign-in form) work.
            GUri* uri = g_uri_parse(response.url.c_str(), G_URI_FLAGS_NONE, nullptr);
            // All three are needed: a parsable address, a certificate, and a host to tie it to. If
            // one is missing the page is still shown, but no certificate is allowed.
            if (uri && response.certificate && g_uri_get_host(uri)) {
                m_host->allowCertificate(response.certificate.get(), g_uri_get_host(uri));
            }
            if (uri) g_uri_unref(uri);
            return text;
        },
        std::move(failure));
    g_object_unref(message);
}

// Clears both cookie stores first, the one used by libsoup and the web view's own. If only one
// were cleared, an earlier sign-in could carry over into the new one.
void AppDelegate::loadLoginPage()
{
    if (!m_host) return;
    m_cookies.reset();
    m_host->clearCookies();
    const std::string url = "https://" + OrvaneClient::Http::HostProvider::Instance()->getAuthHost() +
                            "/auth?client_id=" + OrvaneClient::CLIENT_ID + "&redirect_uri=" +
                            OrvaneClient::API_LOGIN_SUCCESS_SCHEME + "://" + OrvaneClient::API_LOGIN_SUCCESS_HOST +
                            "&response_type=code&layout=client";
    Logger::LogChannelInfo("HttpTraffic", "Loading login page from %s", url.c_str());
    loadIntoMainFrame(url, [this](const std::string& error) {
        Logger::LogChannelWarning("Browser", "Failed to load content with error %s", error.c_str());
        // Without the login page the game card is shown; choosing its source may block.
        runOnPump([this] {
            if (m_bridge) m_bridge->loadView(BaseAppDelegate::VT_GameCard);
        });
    });
}

// "Remote" goes through the libsoup path with cookies; every other type is taken as a local file
// name and given to the web view directly.
void AppDelegate::loadGameCard(const std::string& path, const std::string& type)
{
    if (!m_host) return;
    if (type == "Remote") {
        Logger::LogChannelInfo("HttpTraffic", "Loading game card from path %s", path.c_str());
        loadIntoMainFrame(path, [](const std::string& error) {
            Logger::LogChannelWarning("Browser", "Failed to load content with error %s", error.c_str());
        });
        return;
    }
    // Yields null for a path that is not absolute, so a relative path ends here with a warning.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
        Logger::LogChannelWarning("Browser", "Failed to load content with error %s", ("no such file " + path).c_str());
        return;
    }
    Logger::LogChannelInfo("HttpTraffic", "Loading game card from path %s", uri);
    // A page fetch still under way is cancelled first, so that its late result cannot replace the
    // local card.
    m_frameLoader->cancel();
    m_host->loadUri(uri);
    g_free(uri);
}

// Chooses the script by the view the bridge currently wants, not by the address loaded. The script
// is evaluated before the handler hears that the document is ready, so the handler can rely on it
// having been submitted; when it cannot be read, the handler is not told.
void AppDelegate::onPageFinished()
{
    if (!m_host || !m_bridge) return;
    m_host->setBusy(false);
    m_host->present();
    const auto view = m_bridge->getRequestedView();
    if (view == BaseAppDelegate::VT_GameCard) {
        const std::string script = readResource("gameview.js");
        if (script.empty()) return;
        m_host->evaluateScript(script, "gameview.js");
        if (auto handler = m_bridge->gameViewHandler()) handler->onDocumentReady();
    } else if (view == BaseAppDelegate::VT_LoginPage) {
        const std::string script = readResource("loginpage.js");
        if (script.empty()) return;
        m_host->evaluateScript(script, "loginpage.js");
        if (auto handler = m_bridge->loginPageHandler()) handler->onDocumentReady();
    }
}

// The requested view decides which handler gets the message. Game card messages are handled at
// once on this thread, login page messages on the pump.
void AppDelegate::onScriptMessage(const std::string& text)
{
    Logger::LogChannelInfo("JavaScript", "Received %s with script=%s", "parseJavascriptMessage:", text.c_str());
    if (!m_bridge) return;
    const auto view = m_bridge->getRequestedView();
    if (view == BaseAppDelegate::VT_GameCard) {
        if (auto handler = m_bridge->gameViewHandler()) handler->onMessageFromBrowser(text);
    } else if (view == BaseAppDelegate::VT_LoginPage) {
        // "Play offline" makes the bridge choose the game card's source, which may wait for the
        // store: that wait belongs on the pump, not on the window's thread.
        if (auto handler = m_bridge->loginPageHandler()) runOnPump([handler, text] { handler->onMessageFromBrowser(text); });
    }
}

// Logs only that a redirect came, not its address, which carries the code. A redirect without a
// code, or one arriving while there is no core, is dropped.
void AppDelegate::onSignInRedirect(const std::string& url)
{
    Logger::LogChannelInfo("Browser", "Received protocol response");
    const std::string code = AuthorizationCodeOf(url);
    if (code.empty()) return;
    if (OrvaneClient::ClientCore* core = OrvaneClient::ClientCore::instance()) core->signWithAuthorizationCode(code);
}

// Saves game card resources to the local web cache as the page asks for them. It issues a second
// request of its own with the stored cookies, and the response goes to the destination file.
// Nothing is captured for other views, without a known host and game id, or when the address maps
// to no cache path.
void AppDelegate::onResourceRequested(const std::string& url)
{
    if (!m_bridge || m_bridge->getRequestedView() != BaseAppDelegate::VT_GameCard) return;
    const std::string host = m_bridge->getGameCardHost();
    if (host.empty() || m_gameId.empty()) return;
    const auto destination = WebCachePath::ForResource(WebCacheUnpacker::FolderFor(m_gameId),
                                                       WebCachePath::GamePrefix(host, m_gameId), url);
    if (!destination) return;
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (!message) return;
    m_cookies.handleCookiesInRequest(message);
    ResourceLoader::Start(m_session, message, *destination);
    g_object_unref(message);
}
