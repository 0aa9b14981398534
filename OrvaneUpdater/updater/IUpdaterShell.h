// What the update engine asks of the window that shows it. The engine calls these on its own
// thread; an implementation hands the work to its main loop (the error alert waits until the
// user closed it). Every call is optional to act on: a headless run may ignore them all.
#pragma once

#include <string>

namespace OrvaneClient {

class IUpdaterShell {
public:
    virtual ~IUpdaterShell() = default;
    // Shows the error alert and returns once it was closed.
    virtual void presentErrorWithMessage(const std::string& message) = 0;
    // The download phase starts: label and a determinate bar.
    virtual void initProgressBar() = 0;
    // `done` of `total` files are downloaded and verified.
    virtual void showProgressBarProgress(unsigned done, unsigned total) = 0;
    virtual void hideProgressBar() = 0;
    // An update may happen: the window comes to the front.
    virtual void bringToFront() = 0;
    // `done` of `total` files were moved into the bundle.
    virtual void filesMoved(unsigned done, unsigned total) = 0;
};

}  // namespace OrvaneClient
