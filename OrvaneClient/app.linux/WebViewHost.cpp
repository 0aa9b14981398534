/*
 * Hosts the web view in a GTK window and carries messages between page and client. The constructor
 * sets up an in-memory web context, injects the bridge scripts and connects signals to the static
 * handlers of WebViewHostSignals, which pass events on to the listener. Text from a page travels
 * through window.gameCard, a DOM event and the shell's script world to ScriptMessage, then to
 * handleScriptMessage, where the policy decides whether the listener hears it. Certificates are
 * checked as a load commits. GTK is not thread-safe, so use all of this from the main thread.
 */
#include "app.linux/WebViewHost.h"

#include "app.linux/ShellHttpSession.h"

#include "common/Logger.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

using OrvaneClient::Logger;

// Matched as a prefix, so the parameters that follow it reach the listener as part of the URL.
const char* const WebViewHost::kSignInRedirectPrefix = "orvaneclient://login_success";

namespace {

const char* const kBridgeWorld = "orvane-bridge";
// The world script spells this name out as messageHandlers.orvaneBridge, so a change here alone
// would cut off all page messages.
const char* const kBridgeHandler = "orvaneBridge";
const char* const kBridgeEvent = "orvane-bridge-message";

// In the page's own world: the one object pages see. Its only way out is a DOM event on the top
// document, which frames of other origins cannot reach.
const char* const kPageBridgeScript = R"JS(
(function () {
  if (window.gameCard) { return; }
  var bridge = Object.freeze({
    sendMessage: function (text) {
      document.dispatchEvent(new CustomEvent("orvane-bridge-message", { detail: String(text) }));
    }
  });
  Object.defineProperty(window, "gameCard", { value: bridge, writable: false, configurable: false });
})();
)JS";

// In the shell's own script world, top frame only: forwards the event to the message handler,
// which page scripts cannot see.
const char* const kWorldBridgeScript = R"JS(
document.addEventListener("orvane-bridge-message", function (event) {
  window.webkit.messageHandlers.orvaneBridge.postMessage(String(event.detail));
}, true);
)JS";

// Keeps the sign-in code out of the log: "login_success?code=abc&state=1" becomes
// "login_success?code=***&state=1". The 5 is the length of "code=", and a URL without it comes
// back unchanged.
std::string MaskedCode(const std::string& url)
{
    const size_t at = url.find("code=");
    if (at == std::string::npos) return url;
    const size_t end = url.find('&', at);
    return url.substr(0, at + 5) + "***" + (end == std::string::npos ? "" : url.substr(end));
}

}  // namespace

// The toolkit calls plain C functions, so the handlers are static and those that need the host get
// it through `data`. In the handlers that return gboolean, TRUE means the event is dealt with and
// the default handling is skipped.
struct WebViewHostSignals {
    static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data)
    {
        auto* self = static_cast<WebViewHost*>(data);
        // Decisions about responses stay with WebKit. The cast below is valid only for the two
        // kinds let through here.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri) return FALSE;
        const std::string url = uri;
        // Tested before new windows are refused, so a redirect that asks for a window of its own
        // still completes the sign-in.
        if (url.compare(0, strlen(WebViewHost::kSignInRedirectPrefix), WebViewHost::kSignInRedirectPrefix) == 0) {
            // The web view cannot load the client's own scheme; the shell takes the redirect.
            webkit_policy_decision_ignore(decision);
            Logger::LogChannelInfo("Browser", "Client redirect to %s", MaskedCode(url).c_str());
            // The listener receives the full URL with its code; only the log line is masked.
            self->m_listener.onSignInRedirect(url);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Pages never open windows of their own.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void LoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<WebViewHost*>(data);
        // The certificate details belong to the committed page, and waiting for the finished event
        // would let the whole page run before the check.
        if (event == WEBKIT_LOAD_COMMITTED) self->checkCommittedCertificate();
        if (event == WEBKIT_LOAD_FINISHED) self->m_listener.onPageFinished();
    }

    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
    {
        // A redirect that DecidePolicy told WebKit to ignore can be reported as a failed load,
        // although it is the normal end of a login.
        if (uri && !g_str_has_prefix(uri, WebViewHost::kSignInRedirectPrefix)) {
            Logger::LogChannelWarning("Browser", "Failed to load %s: %s", MaskedCode(uri).c_str(),
                                      error ? error->message : "unknown error");
        }
        return FALSE;
    }

    static gboolean LoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer)
    {
        Logger::LogWarning("Refused %s: its certificate was not verified against the bundle's CA",
                                  uri ? uri : "");
        // FALSE leaves the refusal to WebKit's default handling, so the page stays unloaded.
        return FALSE;
    }

    static void ResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data)
    {
        const char* uri = webkit_uri_request_get_uri(request);
        if (uri) static_cast<WebViewHost*>(data)->m_listener.onResourceRequested(uri);
    }

    static void ScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        // The value belongs to `result` and is not released here, while the text made from it
        // below is a new copy that must be freed. Messages that are not strings are dropped.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        static_cast<WebViewHost*>(data)->handleScriptMessage(text ? text : "");
        g_free(text);
    }

    static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        return TRUE;
    }

    static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer)
    {
        Logger::LogChannelInfo("JavaScript", "Received %s with '%s'", "runJavaScriptAlertPanelWithMessage:",
                               webkit_script_dialog_get_message(dialog));
        // TRUE keeps WebKit from showing its own dialog, so a page's alert ends up in the log
        // only.
        return TRUE;
    }

    static gboolean DeleteEvent(GtkWidget* widget, GdkEvent*, gpointer)
    {
        // Closing the window does not quit the client.
        gtk_widget_hide(widget);
        // TRUE also keeps GTK from destroying the window, which m_window, m_webView and a later
        // present() depend on.
        return TRUE;
    }

    // Here `data` is the application, not the host. The window's action only passes the request
    // on, so the application must own an action named "quit".
    static void Quit(GSimpleAction*, GVariant*, gpointer application)
    {
        g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr);
    }
};

// Takes its own reference to `trust`. A null `trust` is accepted, but Verifies then answers false,
// so each HTTPS page that carries a certificate is stopped at commit.
WebViewHost::WebViewHost(GtkApplication* application, const std::string& title, IWebViewHostListener& listener,
                         GTlsDatabase* trust, int width, int height, bool developerExtras)
    : m_listener(listener), m_trust(trust ? G_TLS_DATABASE(g_object_ref(trust)) : nullptr)
{
    // Cookies and caches of the pages live in memory only, under the shell's control.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    m_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // WebKit fails a load on certificate errors by its own trust rules; checkCommittedCertificate
    // then demands the bundle's CA on top of that.
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(m_context),
                                                      WEBKIT_TLS_ERRORS_POLICY_FAIL);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start so that window.gameCard exists before the page's own scripts run.
    // The null lists put it into pages of any address; handleScriptMessage is what turns unwanted
    // pages away.
    WebKitUserScript* pageScript = webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, pageScript);
    webkit_user_script_unref(pageScript);
    // A separate world shares the document with the page but not its JavaScript objects, so the
    // event crosses over while the message handler stays out of the page's reach.
    WebKitUserScript* worldScript = webkit_user_script_new_for_world(
        kWorldBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, worldScript);
    webkit_user_script_unref(worldScript);
    // Must name the same world as the script above, or that script would find no handler to post
    // to.
    webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(WebViewHostSignals::ScriptMessage), this);

    // The context and the content manager can be set only while the view is being created, so both
    // are passed here.
    m_webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                             content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(m_webView);
    webkit_settings_set_enable_developer_extras(settings, developerExtras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(m_webView, "decide-policy", G_CALLBACK(WebViewHostSignals::DecidePolicy), this);
    g_signal_connect(m_webView, "load-changed", G_CALLBACK(WebViewHostSignals::LoadChanged), this);
    g_signal_connect(m_webView, "load-failed", G_CALLBACK(WebViewHostSignals::LoadFailed), this);
    g_signal_connect(m_webView, "load-failed-with-tls-errors", G_CALLBACK(WebViewHostSignals::LoadFailedWithTlsErrors),
                     this);
    g_signal_connect(m_webView, "resource-load-started", G_CALLBACK(WebViewHostSignals::ResourceLoadStarted), this);
    g_signal_connect(m_webView, "context-menu", G_CALLBACK(WebViewHostSignals::ContextMenu), this);
    g_signal_connect(m_webView, "script-dialog", G_CALLBACK(WebViewHostSignals::ScriptDialog), this);

    m_window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
    m_spinner = gtk_spinner_new();
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), m_spinner);

    GSimpleAction* quit = g_simple_action_new("quit-client", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(WebViewHostSignals::Quit), application);
    // Actions added to an application window are addressed with the prefix "win.", which is how
    // the menu entry "win.quit-client" finds this one.
    g_action_map_add_action(G_ACTION_MAP(m_window), G_ACTION(quit));
    g_object_unref(quit);
    GMenu* menu = g_menu_new();
    g_menu_append(menu, "Quit Orvane", "win.quit-client");
    GtkWidget* menuButton = gtk_menu_button_new();
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton), G_MENU_MODEL(menu));
    gtk_button_set_image(GTK_BUTTON(menuButton), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    g_object_unref(menu);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), menuButton);
    gtk_window_set_titlebar(GTK_WINDOW(m_window), header);

    // The window takes over the view's floating reference. The view therefore lives as long as the
    // window's contents, and the destructor does not release m_webView itself.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_webView));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(WebViewHostSignals::DeleteEvent), this);
    // Only the window's contents are made visible here; the window stays hidden until present().
    gtk_widget_show_all(header);
    gtk_widget_show(GTK_WIDGET(m_webView));
}

WebViewHost::~WebViewHost()
{
    // The window goes first, because the view inside it uses the context and its signal handlers
    // point back to this object.
    if (m_window) gtk_widget_destroy(m_window);
    if (m_context) g_object_unref(m_context);
    if (m_trust) g_object_unref(m_trust);
}

GtkWindow* WebViewHost::window() const { return GTK_WINDOW(m_window); }

void WebViewHost::present()
{
    // Also brings back a window that DeleteEvent has hidden.
    gtk_widget_show(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

bool WebViewHost::isVisible() const { return gtk_widget_get_visible(m_window); }

void WebViewHost::setBusy(bool busy)
{
    if (busy) {
        gtk_widget_show(m_spinner);
        gtk_spinner_start(GTK_SPINNER(m_spinner));
    } else {
        gtk_spinner_stop(GTK_SPINNER(m_spinner));
        gtk_widget_hide(m_spinner);
    }
}

// The base URL stands as the page's address: relative links resolve against it, and
// handleScriptMessage judges the page by it.
void WebViewHost::loadContent(const std::string& content, const std::string& mimeType, const std::string& encoding,
                              const std::string& baseUrl)
{
    // WebKit refuses empty bytes; an empty page is one blank line.
    const std::string shown = content.empty() ? std::string("\n") : content;
    // The bytes are copied, so `shown` may go out of scope while the load is still running.
    GBytes* bytes = g_bytes_new(shown.data(), shown.size());
    webkit_web_view_load_bytes(m_webView, bytes, mimeType.c_str(), encoding.c_str(), baseUrl.c_str());
    g_bytes_unref(bytes);
}

void WebViewHost::loadUri(const std::string& uri) { webkit_web_view_load_uri(m_webView, uri.c_str()); }

// The null world name runs the source among the page's own scripts. There is no callback, so a
// result or a script error does not come back to the caller; `name` labels the source in error
// reports.
void WebViewHost::evaluateScript(const std::string& source, const std::string& name)
{
    webkit_web_view_evaluate_javascript(m_webView, source.c_str(), static_cast<gssize>(source.size()), nullptr,
                                        name.c_str(), nullptr, nullptr, nullptr);
}

// The text is bound as an argument instead of being pasted into the source, so quotes and line
// breaks in it need no escaping. It must be valid UTF-8, as GVariant strings require. A page
// without receiveMessage ignores the call.
void WebViewHost::callReceiveMessage(const std::string& text)
{
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "text", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        m_webView, "if (typeof receiveMessage === 'function') { receiveMessage(text); }", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Lets WebKit accept this one certificate for this one host. It does not bypass
// checkCommittedCertificate, which still wants a chain to the bundle's CA.
void WebViewHost::allowCertificate(GTlsCertificate* certificate, const std::string& host)
{
    if (certificate && !host.empty()) webkit_web_context_allow_tls_certificate_for_host(m_context, certificate, host.c_str());
}

void WebViewHost::clearCookies()
{
    // The time span 0 covers all cookies whatever their age. The work is asynchronous and has no
    // callback, so returning does not mean the cookies are gone.
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(m_context),
                                      WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, nullptr, nullptr);
}

void WebViewHost::addCookie(const HttpCookie& cookie)
{
    // A maximum age of -1 makes a session cookie, with no expiry date.
    SoupCookie* soupCookie =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
    soup_cookie_set_secure(soupCookie, cookie.secureOnly);
    soup_cookie_set_http_only(soupCookie, cookie.httpOnly);
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(m_context));
    webkit_cookie_manager_add_cookie(manager, soupCookie, nullptr, nullptr, nullptr);
    soup_cookie_free(soupCookie);
}

// The last gate before the client acts on page text. It judges the address the view shows when the
// message arrives, and with no address the message is dropped.
void WebViewHost::handleScriptMessage(const std::string& text)
{
    const char* uri = webkit_web_view_get_uri(m_webView);
    if (!uri || !m_policy.allows(uri)) {
        Logger::LogWarning("Dropped a page message from %s: that page may not use the client",
                                  uri ? MaskedCode(uri).c_str() : "an unknown page");
        return;
    }
    m_listener.onScriptMessage(text);
}

void WebViewHost::checkCommittedCertificate()
{
    const char* uri = webkit_web_view_get_uri(m_webView);
    // Only HTTPS pages have a certificate to check; local files and plain HTTP pages pass through
    // here untouched.
    if (!uri || !g_str_has_prefix(uri, "https:")) return;
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
    // Pages the shell loaded itself carry no TLS information here: libsoup verified them.
    if (!webkit_web_view_get_tls_info(m_webView, &certificate, &errors) || !certificate) return;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // An address that cannot be parsed leaves the host empty, which Verifies refuses, so the page
    // is stopped rather than let through.
    const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (!ShellHttpSession::Verifies(m_trust, certificate, host)) {
        Logger::LogError("Stopped %s: its certificate does not chain to the bundle's CA",
                                MaskedCode(uri).c_str());
        // Stops the load before replacing the page. The notice is not loaded from an HTTPS
        // address, so its own commit returns early above and does not start this again.
        webkit_web_view_stop_loading(m_webView);
        webkit_web_view_load_plain_text(m_webView, "This page was stopped: its certificate is not trusted.");
    }
}
