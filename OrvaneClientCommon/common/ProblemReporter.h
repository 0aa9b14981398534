// Sends problem reports to the store's operators: a JSON report plus the recent log lines, posted
// as a form to the report endpoint on the "ProblemReporter" thread. At most one report passes
// per complain interval (600 s unless changed); the time of the last one is kept as
// "lastReportTime" in "Config.json" of the application-support root, so the interval holds across
// runs and across the client and the updater. A report inside the interval, or while the previous
// one is still being sent, is dropped; nothing is retried. Every operation is safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timestamp.h>

namespace OrvaneClient {

class Thread;

class ProblemReporter {
public:
    // What went wrong with a depot manifest.
    enum ManifestFetchingProblem { FETCH_FAILED = 0, PARSING_FAILED = 1 };

    // The source of the current time; the real clock unless a test supplies another.
    class Clock {
    public:
        virtual ~Clock() = default;
        // Microseconds since 1970-01-01 UTC.
        virtual Poco::Timestamp::TimeVal now() const = 0;
    };

    struct Options {
        // Null means the system clock.
        std::shared_ptr<Clock> clock;
        // Full URL of the report form's target; empty means PROBLEM_REPORTER_ENDPOINT.
        std::string endpoint;
    };

    // The process-wide reporter, created on first use with the real clock and the configured
    // endpoint. Never destroyed.
    static ProblemReporter& Instance();

    // Reads "lastReportTime" from "Config.json" of the current application-support root.
    explicit ProblemReporter(Options options = Options());
    // Waits for a report still being sent.
    ~ProblemReporter();
    ProblemReporter(const ProblemReporter&) = delete;
    ProblemReporter& operator=(const ProblemReporter&) = delete;

    void setComplainInterval(unsigned seconds);

    // Updater reports; each then waits up to 250 ms for the report to be sent.
    void autoUpdateFailedParsing(const std::string& jsonUrl, const std::string& params);
    void autoUpdateFailedHashMismatch(const std::string& filepath);
    void autoUpdateFailedLocking(const std::string& filepath, const std::string& params);

    // Client reports.
    void miniManifestFailedParsing(const std::string& gid, const std::string& gameName, const std::string& errorBuffer);
    void redistDefinitionNotFound(const std::string& gid, const std::string& redistName);
    void depotManifestUrlFailed(const std::string& gid, const std::string& gameName, const std::string& url,
                                Poco::Net::HTTPResponse::HTTPStatus httpStatus, bool isRedist,
                                ManifestFetchingProblem problem);
    void permanentDownloadFailure(const std::string& gid, const std::string& gameName, const std::string& filePath,
                                  const std::string& url, Poco::Net::HTTPResponse::HTTPStatus httpStatus,
                                  uint64_t downloadErrorCount);
    void persistentHashMismatch(const std::string& gid, const std::string& gameName, const std::string& filePath,
                                const std::string& probableSourceUrl);
    void failedGettingFileUrl(const std::string& gid, const std::string& gameName, const std::string& filePath,
                              const std::string& url, Poco::Net::HTTPResponse::HTTPStatus httpStatus);

    // Sends `report` unless the interval has not passed or a report is still being sent.
    void sendProblemReport(const std::string& report);

    // Waits up to 250 ms for a report being sent.
    void flush();
    // Waits up to `milliseconds`; true when no report is being sent any more.
    bool flush(long milliseconds);
    // For the end of the engine: waits up to `milliseconds` for a report being sent, then ends the
    // sending thread; true when no report is being sent any more. A sending thread still running
    // when the process tears down its static objects would use them (POCO's buffer pools).
    bool finishSending(long milliseconds);

    Poco::Timestamp::TimeVal lastSendingTime() const;

private:
    void storeLastSendingTime(Poco::Timestamp::TimeVal time);
    void readLastSendingTime();
    void senderFinished();

    std::shared_ptr<Clock> m_clock;
    std::string m_endpoint;

    // Guards everything below; the throttle check, the time update and the start of the sender
    // form one step under it.
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    unsigned m_complainInterval = 600;
    Poco::Timestamp::TimeVal m_lastSendingTime = 0;
    bool m_sending = false;
    std::unique_ptr<Thread> m_sender;
};

}  // namespace OrvaneClient
