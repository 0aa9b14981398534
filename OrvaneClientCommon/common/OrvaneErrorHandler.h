// The process-wide last resort for exceptions that escape a thread. Start() installs it as POCO's
// error handler, which every POCO thread calls for an exception its work did not catch; each
// handler ends the process through panic(). Safe from any thread.
#pragma once

#include <exception>
#include <string>

#include <Poco/ErrorHandler.h>

namespace OrvaneClient {

class OrvaneErrorHandler : public Poco::ErrorHandler {
public:
    // The status the process ends with after a fatal error (EX_SOFTWARE): a crash is a failure.
    static constexpr int kFatalExitStatus = 70;

    // Installs one process-wide instance; later calls change nothing.
    static void Start();

    void exception(const Poco::Exception& exc) override;
    void exception(const std::exception& exc) override;
    void exception() override;

    // Shuts down the SSL manager, logs "Orvane Client encountered a fatal error: " followed by
    // `message` (literally, never as a format) at fatal priority, flushes the log and ends the
    // process with kFatalExitStatus. Never returns.
    [[noreturn]] static void panic(const std::string& message);
};

}  // namespace OrvaneClient
