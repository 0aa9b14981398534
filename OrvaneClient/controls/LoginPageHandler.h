// The login page's counterpart: receives the page's two commands besides the sign-in itself,
// "ContinueOffline" (raises continueOffline; the delegate bridge then shows the game card) and
// "LoadExternalUrl" (opens an http or https address in the user's browser). Commands match in
// exact case. It sends nothing to the page on its own.
//
// Threads: called on the shell's main thread; the event is raised there. Page commands are
// outside input: anything malformed is logged and does nothing; nothing throws. The opener and
// the notification centre are not owned and must outlive the handler.
#pragma once

#include <mutex>
#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/EventArgs.h>

namespace Poco {
class NotificationCenter;
}

namespace OrvaneClient {

class IUrlOpener;

class LoginPageHandler {
public:
    LoginPageHandler(IUrlOpener& urlOpener, Poco::NotificationCenter& center);
    // Posts on the application's default notification centre.
    explicit LoginPageHandler(IUrlOpener& urlOpener);

    Poco::BasicEvent<const Poco::EventArgs> continueOffline;

    void onDocumentReady();
    void onMessageFromBrowser(const std::string& json);
    // Posts "WebViewUpdate" {"webViewUpdate": text}, as the game card handler does.
    void sendToBrowser(const std::string& text);

    bool isDocumentReady() const;

private:
    void loadExternalUrl(const std::string& url);

    IUrlOpener& m_urlOpener;
    Poco::NotificationCenter& m_center;
    mutable std::mutex m_mutex;
    bool m_documentReady = false;  // REQUIRES: m_mutex held
};

}  // namespace OrvaneClient
