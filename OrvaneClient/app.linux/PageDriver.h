// Drives the client's window from outside, the way a person would: evaluates script in the shown
// page's own world (filling a form, pressing a button), waits for the page to show something, and
// saves a picture of it. For the desktop demo and the window tests; the client never uses it.
// Main thread only: every wait runs the thread-default GLib main context, so the window, WebKit
// and libsoup go on working meanwhile. Waits are bounded by the limit they are given.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

class PageDriver {
public:
    explicit PageDriver(WebKitWebView* view) : m_view(view) {}

    // The page's answer to `script` as text; nothing when it threw or answered undefined or null.
    std::optional<std::string> evaluate(const std::string& script);
    // Evaluates `script` until it answers `expected` or `limit` passes.
    bool waitFor(const std::string& script, const std::string& expected, std::chrono::milliseconds limit);
    // Evaluates `script` until it answers `expected` or `limit` passes, running `action` (script)
    // before each look: for a page that may refuse a click while it is busy.
    bool repeatUntil(const std::string& action, const std::string& script, const std::string& expected,
                     std::chrono::milliseconds limit);
    // Writes what the web view shows to `path` as PNG.
    bool screenshot(const std::string& path);

    // Runs the main context until `done` holds or `limit` passes; returns done().
    static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    WebKitWebView* m_view;
};
