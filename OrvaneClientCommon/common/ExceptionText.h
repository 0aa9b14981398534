// What the exception being handled says about itself, for a log line. Call only inside a catch
// block; any exception type is described, none escapes.
#pragma once

#include <exception>
#include <string>

#include <Poco/Exception.h>

namespace OrvaneClient {

inline std::string DescribeCurrentException()
{
    try {
        throw;
    } catch (const Poco::Exception& e) {
        return e.displayText();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace OrvaneClient
