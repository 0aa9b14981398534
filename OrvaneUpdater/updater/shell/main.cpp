// The OrvaneUpdater program: started by the client with its own command line, it updates the
// client bundle and starts the client again. Exit statuses: -16 too few arguments, -17 another
// updater runs, -32 the newly downloaded updater took over; 0 otherwise.
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "common/ApplicationEnvironment.h"
#include "common/EReturnCode.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "shell/UpdaterDelegate.h"

int main(int argc, char** argv)
{
    using namespace OrvaneClient;
    Logger::Start("OrvaneUpdater", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneUpdater.log"));
    std::vector<std::string> arguments(argv, argv + argc);
    for (int i = 0; i < argc; ++i) Logger::LogInfo("Updater launch param[%i]: %s", i, argv[i]);
    if (argc <= 3) return RC_NOT_ENOUGH_PARAMETERS;

    const bool hasDisplay = gtk_init_check(&argc, &argv);
    if (!hasDisplay) Logger::LogWarning("No display is available: updating without a window.");
    UpdaterDelegate delegate(arguments, hasDisplay);
    return delegate.run();
}
