// What the delegate bridge asks of the desktop shell that only the application itself can do.
// Everything the window shows reaches the shell as named notifications instead (see
// BaseAppDelegate.h). Called on the thread that services the core; an implementation hands GTK
// work to the main loop and returns at once.
#pragma once

namespace OrvaneClient {

class IAppShell {
public:
    virtual ~IAppShell() = default;

    // The core could not start for the selected game: the application ends. The bridge has already
    // asked the core to stop; the shell still waits for BaseAppDelegate::isShutdownComplete().
    virtual void terminateApplication() = 0;
};

}  // namespace OrvaneClient
