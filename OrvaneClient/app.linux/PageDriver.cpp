/*
 * Turns WebKit's callback-style calls into blocking ones by running the default main context until
 * a flag is set or time runs out. evaluate and screenshot each give their callback a heap record,
 * freed by whichever side is done with it last. waitFor polls evaluate, and repeatUntil runs an
 * action before each round of waitFor. Other handlers of the window can run while these calls
 * wait.
 */
#include "app.linux/PageDriver.h"

#include <webkit2/webkit2.h>

using namespace std::chrono_literals;

bool PageDriver::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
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
    // A timer that fired has already removed itself; one that has not must go now, because it
    // points at the local timedOut.
    if (!timedOut) g_source_remove(timer);
    g_source_remove(tick);
    // Asked once more, so a condition that came true just as time ran out still counts.
    return done();
}

std::optional<std::string> PageDriver::evaluate(const std::string& script)
{
    struct Result {
        bool done = false;
        bool abandoned = false;
        std::optional<std::string> text;
    };
    // The callback may come after this call gave up waiting: it owns its result then.
    auto* result = new Result;
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), -1, nullptr, "driver.js", nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            if (value) {
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    gchar* text = jsc_value_to_string(value);
                    r->text = text ? text : "";
                    g_free(text);
                }
                g_object_unref(value);
            }
            r->done = true;
            // Both sides run on the main thread, so the flags need no lock. Exactly one side
            // deletes: the waiting caller if it saw `done`, otherwise this callback.
            if (r->abandoned) delete r;
        },
        result);
    if (!RunUntil([result] { return result->done; }, 10s)) {
        result->abandoned = true;  // the callback frees it when it comes
        return std::nullopt;
    }
    std::optional<std::string> text = result->text;
    delete result;
    return text;
}

bool PageDriver::waitFor(const std::string& script, const std::string& expected, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // An empty optional equals no string, so a null answer does not match even an `expected`
        // of "".
        if (evaluate(script) == expected) return true;
        // The condition never holds, which makes this a 100 ms pause during which the page keeps
        // running.
        RunUntil([] { return false; }, 100ms);
    }
    return false;
}

bool PageDriver::repeatUntil(const std::string& action, const std::string& script, const std::string& expected,
                             std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        evaluate(action);
        // Each action gets up to two seconds to show its effect. With a limit of 5 s and no match,
        // it runs at about 0, 2 and 4 s, so it must bear repeating.
        if (waitFor(script, expected, 2s)) return true;
    }
    return false;
}

bool PageDriver::screenshot(const std::string& path)
{
    struct Shot {
        bool done = false;
        bool abandoned = false;
        bool written = false;
        std::string path;
    };
    auto* shot = new Shot;
    // Copied into the record because the callback may run after the caller's string is gone.
    shot->path = path;
    webkit_web_view_get_snapshot(
        m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            if (surface) {
                s->written = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            s->done = true;
            if (s->abandoned) delete s;
        },
        shot);
    if (!RunUntil([shot] { return shot->done; }, 30s)) {
        shot->abandoned = true;
        return false;
    }
    const bool written = shot->written;
    delete shot;
    return written;
}
