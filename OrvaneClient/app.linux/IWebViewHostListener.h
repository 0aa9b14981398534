// What the window tells the application shell. Every call comes on the GTK main thread.
#pragma once

#include <string>

class IWebViewHostListener {
public:
    virtual ~IWebViewHostListener() = default;
    // A page allowed to use the script bridge called window.gameCard.sendMessage(text).
    virtual void onScriptMessage(const std::string& text) = 0;
    // The sign-in redirect ("orvaneclient://login_success?...") the web view was kept from loading.
    virtual void onSignInRedirect(const std::string& url) = 0;
    // A load of the main frame finished (also after a failed or ignored navigation).
    virtual void onPageFinished() = 0;
    // The page asks for a resource (subresources and the main document).
    virtual void onResourceRequested(const std::string& url) = 0;
};
