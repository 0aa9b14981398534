#include "common/OrvaneErrorHandler.h"

#include <cstdlib>
#include <mutex>

#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/SSLManager.h>

#include "common/Logger.h"

namespace OrvaneClient {

void OrvaneErrorHandler::Start()
{
    // Never destroyed: threads may still report while static objects are torn down.
    static std::once_flag installed;
    std::call_once(installed, [] { Poco::ErrorHandler::set(new OrvaneErrorHandler); });
}

void OrvaneErrorHandler::exception(const Poco::Exception& exc) { panic(exc.displayText()); }

void OrvaneErrorHandler::exception(const std::exception& exc) { panic(exc.what()); }

void OrvaneErrorHandler::exception() { panic("unknown exception"); }

void OrvaneErrorHandler::panic(const std::string& message)
{
    try {
        Poco::Net::SSLManager::instance().shutdown();
    } catch (...) {
        // The process ends either way; the fatal line matters more.
    }

    const std::string line = "Orvane Client encountered a fatal error: " + message;
    Logger::LogFatal("%s", line.c_str());

    // The file branch of the log buffers its writes; closing the channels writes the fatal line
    // out before the process ends without running the destructors of objects other threads use.
    try {
        if (Poco::Channel::Ptr channel = Poco::Logger::root().getChannel()) channel->close();
    } catch (...) {
    }
    std::_Exit(kFatalExitStatus);
}

}  // namespace OrvaneClient
