// The progress of a long operation as orvane-cli shows it: on a terminal one line redrawn in place
// (phase, percent, bytes, rate, time left); elsewhere (a pipe, a log file) plain lines, one when
// the phase changes and one per tenth of the work, so logs stay short. The rate is measured over
// the downloading phase only. One thread; the clock is passed in so the output can be checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "client/ClientResults.h"

namespace OrvaneCli {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    ProgressLine(std::ostream& out, bool terminal);

    void update(OrvaneClient::EInstallStatusCode status, float fraction, uint64_t totalBytes,
                Clock::time_point now = Clock::now());
    // Ends a line left open on a terminal.
    void finish();

    static const char* PhaseName(OrvaneClient::EInstallStatusCode status);
    // "downloading  42.0%  5.2 MiB / 12.4 MiB  1.3 MiB/s  0:06 left"; rate and time left are
    // left out while unknown (negative).
    static std::string Format(OrvaneClient::EInstallStatusCode status, float fraction, uint64_t totalBytes,
                              double bytesPerSecond, double secondsLeft);
    static std::string FormatBytes(double bytes);

private:
    std::ostream& m_out;
    bool m_terminal;
    bool m_lineOpen = false;
    int m_lastStatus = -1;
    int m_lastTenth = -1;
    size_t m_lastWidth = 0;
    Clock::time_point m_lastDraw{};
    // The first sample of the downloading phase, for the rate.
    bool m_haveStart = false;
    Clock::time_point m_startTime{};
    double m_startBytes = 0;
};

}  // namespace OrvaneCli
