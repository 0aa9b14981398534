// The client's side of the privileged desktop service: asks the platform to start the service by
// creating or touching a marker file, and asks the service over the loopback connection to repair
// a directory's privileges. Every call blocks the calling thread until it is done and never
// throws; failures are logged and returned as false. Holds no connection between calls, so one
// object may be used from any thread, one call at a time.
//
// The marker file lives in a folder every account can write, so it is created and touched without
// following a symbolic link, and anything but a regular file found there is left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Poco/Timespan.h>

// How long one request waits at each step. The defaults are the service protocol's; tests shorten
// them to show the same behaviour without spending seconds on each wait.
struct OrvaneServiceTiming {
    Poco::Timespan connectTimeout{1, 0};
    Poco::Timespan readTimeout{1, 0};  // each response read
    long pauseMilliseconds = 50;       // after a read that found nothing whole, and after a failure
};

class OrvaneServiceInterface {
public:
    static const char* const kDefaultMarkerPath;  // "/tmp/orvaneservice.txt"
    static constexpr uint16_t kDefaultPort = 9977;   // on 127.0.0.1
    // Connection attempts and response reads of one request share this budget.
    static constexpr int kAttemptBudget = 10;

    using Timing = OrvaneServiceTiming;

    explicit OrvaneServiceInterface(std::string markerPath = kDefaultMarkerPath, uint16_t port = kDefaultPort,
                                    Timing timing = Timing());

    // A new object that has already asked for the service to start.
    static std::unique_ptr<OrvaneServiceInterface> initWithServiceStart(std::string markerPath = kDefaultMarkerPath,
                                                                        uint16_t port = kDefaultPort,
                                                                        Timing timing = Timing());

    // Creates the marker file empty with permissions 0777, or sets the modification time of the
    // one present. False only when the file was absent and could not be created.
    bool startService();
    // Removes the marker file. True when it is gone, also when there was none.
    bool stopService();
    // Sends the service a request to repair `directory` (UTF-8) and waits for an answer. True
    // when any whole frame came back; false once the attempt budget is spent.
    bool requestServiceToFixPrivileges(const std::string& directory);

    const std::string& markerPath() const { return m_markerPath; }
    uint16_t port() const { return m_port; }
    const Timing& timing() const { return m_timing; }

private:
    std::string m_markerPath;
    uint16_t m_port;
    Timing m_timing;
};
