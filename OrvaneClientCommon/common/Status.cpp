#include "common/Status.h"

#include <cstring>

#include <Poco/Exception.h>

namespace OrvaneClient {

Status::Status(const std::string& action, const std::string& path, const std::string& reason, int errorNumber)
    : m_ok(false), m_errorNumber(errorNumber), m_path(path), m_reason(reason),
      m_message(action + " '" + path + "': " + reason)
{
}

Status Status::IOError(const std::string& action, const std::string& path, int errorNumber)
{
    return Status(action, path, std::strerror(errorNumber), errorNumber);
}

Status Status::FromException(const std::string& action, const std::string& path, const Poco::Exception& e)
{
    // POCO's file layer keeps the errno as the exception's code; other exceptions use the code
    // for their own numbers, which would read as a wrong system error.
    if (dynamic_cast<const Poco::FileException*>(&e) && e.code() > 0) return IOError(action, path, e.code());
    return Status(action, path, e.displayText(), 0);
}

Status Status::Error(const std::string& action, const std::string& path, const std::string& reason)
{
    return Status(action, path, reason, 0);
}

bool Status::Report(const Status& status, Status* target)
{
    if (target) *target = status;
    return status.ok();
}

}  // namespace OrvaneClient
