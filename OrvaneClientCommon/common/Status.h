// The outcome of a file-system operation: success, or what failed with which path and the
// operating system's own words for it ("cannot create '/games/x/data.pak': No space left on
// device"). Callers that only need a yes or no keep using the bool functions; those that report
// to a person or decide on the cause (a full disk, a read-only folder) look here.
// A plain value: copy it between threads freely.
#pragma once

#include <string>

namespace Poco {
class Exception;
}

namespace OrvaneClient {

class Status {
public:
    // Success.
    Status() = default;
    static Status OK() { return Status(); }

    // `action` says what was tried ("cannot create"), `path` where; the message ends with the
    // text of `errorNumber` (an errno value).
    static Status IOError(const std::string& action, const std::string& path, int errorNumber);
    // Like IOError, with the reason taken from a library exception: its errno when it carries
    // one (POCO's file exceptions do), its display text otherwise.
    static Status FromException(const std::string& action, const std::string& path, const Poco::Exception& e);
    // A failure that is not an operating-system error ("... is a folder").
    static Status Error(const std::string& action, const std::string& path, const std::string& reason);

    bool ok() const { return m_ok; }
    // Empty on success.
    const std::string& message() const { return m_message; }
    const std::string& path() const { return m_path; }
    // The errno value, or 0 when the failure did not come from the operating system.
    int errorNumber() const { return m_errorNumber; }
    // The reason alone: the errno text, or the reason given to Error.
    const std::string& reason() const { return m_reason; }

    // Stores `status` in `*target` when the target is given; returns status.ok().
    static bool Report(const Status& status, Status* target);

private:
    Status(const std::string& action, const std::string& path, const std::string& reason, int errorNumber);

    bool m_ok = true;
    int m_errorNumber = 0;
    std::string m_path;
    std::string m_reason;
    std::string m_message;
};

}  // namespace OrvaneClient
