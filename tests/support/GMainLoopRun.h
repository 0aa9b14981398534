// Runs the thread-default GLib main context until `done` holds or `limit` passes, for tests of
// code whose callbacks arrive on the main context (libsoup, GTK, WebKit). Returns done().
#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace OrvaneTest {

inline bool RunMainContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    bool timedOut = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut);
    // A periodic wake-up lets `done` see state that changed on other threads.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && !timedOut) g_main_context_iteration(nullptr, TRUE);
    if (!timedOut) g_source_remove(timer);
    g_source_remove(tick);
    return done();
}

}  // namespace OrvaneTest
