// Crash reporting hooks. There is no crash-report service on Linux: installing succeeds and the
// per-thread registration does nothing, so callers keep one code path on every platform.
#pragma once

namespace OrvaneClient {

class CrashReporter {
public:
    static bool Install();
    static void Uninstall();
    static void AddCurrentThread();
    static void RemoveCurrentThread();
};

}  // namespace OrvaneClient
