/*
 * Splits the program between the main thread, which owns the widgets and the GLib loop, and a
 * worker that runs the update. The worker touches no widget itself: what it wants shown is queued
 * with onMain and drawn when the loop gets to it. run() starts the loop, the loop starts the
 * worker, and the worker's last step is finish(), which queues the quit that lets run() return.
 * The exit code is stored by the worker and read by run() after the join.
 */
#include "shell/UpdaterDelegate.h"

#include <future>

#include <pthread.h>

#include "common/CmdlineOptions.h"
#include "common/CommonConstants.h"
#include "common/EReturnCode.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "updater/AppLauncher.h"
#include "updater/FallbackLauncher.h"
#include "updater/Updater.h"
#include "updater/UpdaterProgress.h"

namespace OrvaneClient {

namespace {

// Points at the living delegate without owning it: the constructor sets it and the destructor
// clears it, so sharedDelegate() gives null outside that time.
UpdaterDelegate* g_shared = nullptr;
GMainLoop* g_loop = nullptr;

gboolean RunPosted(gpointer data)
{
    // Takes over the function object onMain allocated, so it is freed once the work has run. The
    // source must then be removed, or the loop would call the freed object again.
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}

}  // namespace

UpdaterDelegate::UpdaterDelegate(std::vector<std::string> arguments, bool hasDisplay)
    : m_arguments(std::move(arguments)),
      m_hasDisplay(hasDisplay),
      m_instanceLock(AppLauncher::UPDATER_BUNDLE_IDENTIFIER)
{
    g_shared = this;
}

UpdaterDelegate::~UpdaterDelegate()
{
    // Destroying a std::thread that is still joinable ends the program; after a normal run() the
    // join has already happened and this does nothing.
    if (m_thread.joinable()) m_thread.join();
    // Destroying the window takes the label and the bar inside it along.
    if (window) gtk_widget_destroy(window);
    g_shared = nullptr;
}

UpdaterDelegate* UpdaterDelegate::sharedDelegate()
{
    return g_shared;
}

void UpdaterDelegate::buildWindow()
{
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orvane Updater");
    // A height of -1 leaves the height to what the content needs.
    gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // Closing the window does not stop an update half-way; the run ends the program itself.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 20);
    labelField = gtk_label_new("Checking for updates...");
    gtk_label_set_xalign(GTK_LABEL(labelField), 0);
    progressBar = gtk_progress_bar_new();
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progressBar));
    gtk_box_pack_start(GTK_BOX(box), labelField, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), progressBar, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
}

int UpdaterDelegate::run()
{
    g_loop = g_main_loop_new(nullptr, FALSE);
    if (m_hasDisplay) buildWindow();
    // Queued rather than called, so the worker starts only once the loop is running.
    onMain([this] { applicationDidFinishLaunching(); });
    g_main_loop_run(g_loop);
    // The loop can return while the worker is still leaving updateThread, so the join comes before
    // g_loop is released and m_exitCode is read.
    if (m_thread.joinable()) m_thread.join();
    g_main_loop_unref(g_loop);
    g_loop = nullptr;
    return m_exitCode;
}

void UpdaterDelegate::onMain(std::function<void()> work)
{
    // g_idle_add may be called from any thread. The heap copy belongs to RunPosted from here on.
    g_idle_add(RunPosted, new std::function<void()>(std::move(work)));
}

void UpdaterDelegate::finish(int exitCode)
{
    m_exitCode = exitCode;
    // The quit is queued as well, so it runs inside the loop; a quit issued before g_main_loop_run
    // would be lost.
    onMain([] { g_main_loop_quit(g_loop); });
}

void UpdaterDelegate::applicationDidFinishLaunching()
{
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "Updater Thread");
        updateThread();
    });
}

void UpdaterDelegate::updateThread()
{
    CmdlineOptions options(m_arguments);
    // The lock is tried first in every case, but a fallback run goes on without it, as the updater
    // that launched it may not have ended yet.
    if (!m_instanceLock.tryAcquire() && !options.getFallbackRun()) {
        Logger::LogWarning("Updater is already running, closing...");
        finish(RC_UPDATER_ALREADY_RUNNING);
        return;
    }

    Updater updater(options, this);
    const EReturnCode result = updater.run();
    if (result == RC_UPDATER_MOVE_FAILED) {
        // A fallback run does not launch another one, so the chain ends after one step.
        if (options.getFallbackRun()) {
            Logger::LogFatal("Fallback updater failed. Unable to perform update.");
        } else {
            Logger::LogWarning(
                "Updater failed on moving files, trying to use fallback method: launching newly downloaded Updater.");
            // Set before createArgumentsList(), so that the list handed to the new updater is
            // built from options already marked as a fallback run.
            options.setFallback();
            FallbackLauncher fallback(updater.getDownloadsPath(), UPDATER_EXECUTABLE, options.createArgumentsList(),
                                      updater.getVerifiedDownloads());
            if (fallback.run()) {
                finish(RC_UPDATER_FALLBACK_RUN);
                return;
            }
            Logger::LogError("Fallback method failed. Unable to perform update.");
        }
    }
    // A failure is shown but does not end the run: the client is still launched below and the exit
    // status is 0.
    if (result != RC_SUCCESS) {
        presentErrorWithMessage(std::string("Orvane Updater encountered an error and could not continue: ") + " " +
                                Utilities::GetReturnCodeDescription(result));
    }
    if (options.getGameId() && options.getGamePath() && !options.getInstallationPath().empty() &&
        !options.getBundlePath().empty()) {
        options.setRunWithoutUpdating();
        AppLauncher::launchUpdatedApp(options.getBundlePath(), options.createArgumentsList());
    } else {
        Logger::LogWarning("Wrong arguments specified!");
    }
    finish(0);
}

void UpdaterDelegate::updateProgress(int value)
{
    // Main thread only. Turns 0 to 100 into GTK's 0.0 to 1.0: 1 of 4 files gives 10 + 22 = 32, so
    // 0.32. Without a window progressBar is null and nothing happens.
    if (progressBar) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), value / 100.0);
}

void UpdaterDelegate::setProgressForFiles(unsigned done, unsigned total)
{
    updateProgress(UpdaterProgress::ForFiles(done, total));
}

void UpdaterDelegate::presentErrorWithMessage(const std::string& message)
{
    if (!m_hasDisplay) {
        Logger::LogError("Orvane Updater failed: %s", message.c_str());
        return;
    }
    // std::function needs a copyable callable and a promise can only be moved, so the lambda holds
    // it through a shared_ptr.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> waited = closed->get_future();
    onMain([this, message, closed] {
        GtkWidget* alert = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                  GTK_BUTTONS_OK, "%s", "Orvane Updater failed");
        gtk_window_set_title(GTK_WINDOW(alert), "Orvane Updater failed");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", message.c_str());
        gtk_window_present(GTK_WINDOW(alert));
        gtk_dialog_run(GTK_DIALOG(alert));
        gtk_widget_destroy(alert);
        closed->set_value();
    });
    // Blocks until the alert has been closed. Calling this on the main thread with a display would
    // hang, because the loop that must show the alert would be the one waiting.
    waited.wait();
}

void UpdaterDelegate::initProgressBar()
{
    onMain([this] {
        // The widgets are tested inside the queued work, on the main thread; without a display
        // they stay null.
        if (!labelField) return;
        gtk_label_set_text(GTK_LABEL(labelField), "Update is in progress...");
        updateProgress(UpdaterProgress::kStart);
    });
}

void UpdaterDelegate::showProgressBarProgress(unsigned done, unsigned total)
{
    onMain([this, done, total] { setProgressForFiles(done, total); });
}

void UpdaterDelegate::hideProgressBar()
{
    onMain([this] {
        if (progressBar) gtk_widget_hide(progressBar);
    });
}

void UpdaterDelegate::bringToFront()
{
    onMain([this] {
        if (window) gtk_window_present(GTK_WINDOW(window));
    });
}

void UpdaterDelegate::filesMoved(unsigned done, unsigned total)
{
    // The counts are captured by value, as the work runs after this call has returned. Only the
    // label changes; the bar keeps its place.
    onMain([this, done, total] {
        if (!labelField) return;
        const std::string text = "Installing the update: " + std::to_string(done) + " of " + std::to_string(total) +
                                 " files in place...";
        gtk_label_set_text(GTK_LABEL(labelField), text.c_str());
    });
}

}  // namespace OrvaneClient
