/*
 * Turns progress samples into either a redrawn terminal line or sparse log lines. Each update
 * works out rate and time left, decides from the previous sample's phase, tenth and draw time
 * whether to print, and leaves the text to Format. State is stored only when something was
 * printed, so a skipped sample does not delay the next one.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

// Redrawing more often than this only costs the terminal time.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string FormatDuration(double seconds)
{
    // Rounded up, so 59.2 seconds shows as 1:00 and the display does not reach 0:00 while time
    // remains. 3725 seconds gives 1:02:05.
    const long total = static_cast<long>(std::ceil(seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal) {}

const char* ProgressLine::PhaseName(EInstallStatusCode status)
{
    switch (status) {
        case ISC_Initializing: return "initializing";
        case ISC_PreparingSynchronizer: return "preparing";
        case ISC_ScanningInstalledFiles: return "scanning installed files";
        case ISC_AllocatingDiskSpace: return "allocating disk space";
        case ISC_CheckingDownloadedFiles: return "checking downloads";
        case ISC_Downloading: return "downloading";
        case ISC_UpdatingGameFiles:
        case ISC_UpdatingGameFilesUnused: return "updating game files";
        case ISC_InstallingSupportComponents: return "installing support components";
        case ISC_Finished: return "finished";
        default: return "waiting";
    }
}

std::string ProgressLine::FormatBytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at TiB, the last unit, however large the number. 1536 is divided once and prints as
    // "1.5 KiB".
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof(text), "%.0f B", bytes);
    else
        std::snprintf(text, sizeof(text), "%.1f %s", bytes, units[unit]);
    return text;
}

std::string ProgressLine::Format(EInstallStatusCode status, float fraction, uint64_t totalBytes,
                                 double bytesPerSecond, double secondsLeft)
{
    // Written as a negated comparison because every comparison with NaN is false; a plain
    // `fraction < 0` would let NaN through.
    if (!(fraction >= 0.0f)) fraction = 0.0f;  // also NaN
    if (fraction > 1.0f) fraction = 1.0f;
    char percent[16];
    std::snprintf(percent, sizeof(percent), "%5.1f%%", static_cast<double>(fraction) * 100.0);
    std::string line = std::string(PhaseName(status)) + "  " + percent;
    // A total of 0 means the size is not known, and the byte counts are left out.
    if (totalBytes > 0) {
        line += "  " + FormatBytes(static_cast<double>(fraction) * static_cast<double>(totalBytes)) + " / " +
                FormatBytes(static_cast<double>(totalBytes));
    }
    if (bytesPerSecond > 0) line += "  " + FormatBytes(bytesPerSecond) + "/s";
    if (secondsLeft >= 0) line += "  " + FormatDuration(secondsLeft) + " left";
    return line;
}

void ProgressLine::update(EInstallStatusCode status, float fraction, uint64_t totalBytes, Clock::time_point now)
{
    const double done = static_cast<double>(fraction) * static_cast<double>(totalBytes);
    double rate = -1;
    double left = -1;
    if (status == ISC_Downloading) {
        // The first downloading sample is only the baseline, so bytes already there at that moment
        // do not inflate the rate.
        if (!m_haveStart) {
            m_haveStart = true;
            m_startTime = now;
            m_startBytes = done;
        } else {
            const double seconds = std::chrono::duration<double>(now - m_startTime).count();
            // Waits for a full second and some progress, which avoids wild early figures and a
            // division by zero. From 100 MiB at the start to 150 MiB after 10 s is 5 MiB/s; with
            // 500 MiB in total, 350 MiB remain, or 70 s.
            if (seconds >= 1.0 && done > m_startBytes) {
                rate = (done - m_startBytes) / seconds;
                left = (static_cast<double>(totalBytes) - done) / rate;
            }
        }
    }
    const bool phaseChanged = static_cast<int>(status) != m_lastStatus;
    const int tenth = static_cast<int>(std::floor(static_cast<double>(fraction) * 10.0));
    if (m_terminal) {
        // A phase change is drawn at once, even within the redraw interval.
        if (!phaseChanged && now - m_lastDraw < kRedrawInterval) return;
        const std::string line = Format(status, fraction, totalBytes, rate, left);
        std::string padded = line;
        // Spaces cover what a longer previous line left behind: after 60 characters, a line of 52
        // gets 8 spaces. The width kept is the unpadded one.
        if (padded.size() < m_lastWidth) padded.append(m_lastWidth - padded.size(), ' ');
        m_out << '\r' << padded << std::flush;
        m_lastWidth = line.size();
        m_lineOpen = true;
    } else {
        // Going from 0.42 to 0.47 stays in tenth 4 and prints nothing; a jump to 0.75 prints one
        // line, not three.
        if (!phaseChanged && tenth <= m_lastTenth) return;
        m_out << Format(status, fraction, totalBytes, rate, left) << '\n' << std::flush;
    }
    // A new phase starts counting tenths afresh. Within a phase the highest tenth is kept, so a
    // fraction that falls back does not print its tenths again.
    if (phaseChanged) m_lastTenth = -1;
    m_lastTenth = std::max(m_lastTenth, tenth);
    m_lastStatus = static_cast<int>(status);
    m_lastDraw = now;
}

void ProgressLine::finish()
{
    if (m_lineOpen) m_out << '\n' << std::flush;
    m_lineOpen = false;
}

}  // namespace OrvaneCli
