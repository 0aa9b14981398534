// The updater program's application object: one GTK window with a label and a determinate
// progress bar, and the update run on a background thread named "Updater Thread". The engine's
// hooks reach the window only through the main loop (g_idle_add); the error alert is shown
// there too while the background thread waits for it to be closed. When the run ends the client
// is started again with "runWithoutUpdating" and the main loop quits.
//
// Without a display the same run happens with no window: the alert's text goes to the log.
// Create, run() and destroy on the main thread; one per process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "common/BundleInstanceLock.h"
#include "updater/IUpdaterShell.h"

namespace OrvaneClient {

class UpdaterDelegate : public IUpdaterShell {
public:
    // `arguments`: the process's whole argument list, the program path first.
    UpdaterDelegate(std::vector<std::string> arguments, bool hasDisplay);
    ~UpdaterDelegate() override;

    static UpdaterDelegate* sharedDelegate();

    // Shows the window, runs the update and the main loop; returns the process's exit status.
    int run();

    void applicationDidFinishLaunching();
    void updateProgress(int value);
    void setProgressForFiles(unsigned done, unsigned total);

    // IUpdaterShell, called on the "Updater Thread".
    void presentErrorWithMessage(const std::string& message) override;
    void initProgressBar() override;
    void showProgressBarProgress(unsigned done, unsigned total) override;
    void hideProgressBar() override;
    void bringToFront() override;
    void filesMoved(unsigned done, unsigned total) override;

    GtkWidget* window = nullptr;
    GtkWidget* labelField = nullptr;
    GtkWidget* progressBar = nullptr;

private:
    void buildWindow();
    void updateThread();
    // Runs `work` on the main loop, or at once without a display.
    void onMain(std::function<void()> work);
    void finish(int exitCode);

    std::vector<std::string> m_arguments;
    bool m_hasDisplay;
    std::thread m_thread;
    int m_exitCode = 0;
    BundleInstanceLock m_instanceLock;
};

}  // namespace OrvaneClient
