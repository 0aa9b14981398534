// The client's window: a GtkApplicationWindow with a GtkHeaderBar (title, a spinner and a menu
// with Quit) around the WebKitGTK web view that shows the login page and the game card.
//
// Script bridge: pages see window.gameCard with one method, sendMessage(text). It is defined by a
// script injected into the top frame only and reaches the shell through a message handler that
// lives in a script world of its own, so neither a frame of another origin nor page script can
// reach the handler directly; a message is also dropped unless the top frame's page is one the
// ScriptBridgePolicy allows. The shell answers through the page's global receiveMessage(text).
//
// TLS: the web view trusts a host's certificate only after the shell's own libsoup load verified
// it against the bundle's CA (allowCertificate); a committed HTTPS page whose certificate does not
// chain to the bundle's CA is stopped. The sign-in redirect is caught in decide-policy and never
// loaded. Closing the window hides it; the application keeps running until it is asked to quit.
// Main thread only. Owns its widgets; the listener must outlive it.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

#include "app.linux/BSHTTPCookieStorage.h"
#include "app.linux/IPageFrame.h"
#include "app.linux/IWebViewHostListener.h"
#include "app.linux/ScriptBridgePolicy.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GTlsDatabase GTlsDatabase;

class WebViewHost : public IPageFrame {
public:
    static const char* const kSignInRedirectPrefix;  // "orvaneclient://login_success"

    // `trust` is the bundle's CA database (a reference is taken; may be null: then every HTTPS
    // page the web view loads itself is stopped).
    WebViewHost(GtkApplication* application, const std::string& title, IWebViewHostListener& listener,
                GTlsDatabase* trust, int width, int height, bool developerExtras);
    ~WebViewHost() override;
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    GtkWindow* window() const;
    WebKitWebView* webView() const { return m_webView; }
    ScriptBridgePolicy& bridgePolicy() { return m_policy; }

    // Shows the window and brings it to the front.
    void present();
    bool isVisible() const;
    void setBusy(bool busy);

    void loadContent(const std::string& content, const std::string& mimeType, const std::string& encoding,
                     const std::string& baseUrl) override;
    void loadUri(const std::string& uri);
    // Evaluates `source` in the page (its result is ignored); `name` appears in script errors.
    void evaluateScript(const std::string& source, const std::string& name);
    // Calls the page's receiveMessage(text) when the page defines it.
    void callReceiveMessage(const std::string& text);
    // Lets the web view accept `certificate` for `host`: call only with a certificate verified
    // against the bundle's CA.
    void allowCertificate(GTlsCertificate* certificate, const std::string& host);
    void clearCookies();
    void addCookie(const HttpCookie& cookie);

private:
    friend struct WebViewHostSignals;
    void handleScriptMessage(const std::string& text);
    void checkCommittedCertificate();

    IWebViewHostListener& m_listener;
    GTlsDatabase* m_trust = nullptr;
    WebKitWebContext* m_context = nullptr;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_spinner = nullptr;
    WebKitWebView* m_webView = nullptr;
    ScriptBridgePolicy m_policy;
};
