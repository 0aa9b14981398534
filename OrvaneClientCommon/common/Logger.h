// The one logging facade of the client and the updater: printf-style calls at four priorities, plus
// optional named categories switched on by "loggingChannels" in "Config.json". Lines go to the
// console, a rotating file, the recent-lines buffer and the remote collector, in that order.
// Every call is safe from any thread and never throws; calls before Start are dropped. The file
// is not flushed after each line (it is when the process ends normally). A collector that cannot
// be reached never keeps a line from the console, the file or the buffer.
#pragma once

#include <cstdarg>
#include <string>

namespace OrvaneClient {

class Logger {
public:
    struct ChannelContext {
        std::string name;
        bool enabled = false;
    };

    // Sets up logging once per process; later calls return at once. `name` becomes the source
    // of every line ("OrvaneClient", "OrvaneUpdater"); `path` is the log file.
    static void Start(const std::string& name, const std::string& path);

    static void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void LogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Logged only when `category` is enabled, with the category as the line's source.
    static void LogChannelInfo(const char* category, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void LogChannelWarning(const char* category, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void LogChannelError(const char* category, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void LogChannelFatal(const char* category, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    static bool IsChannelEnabled(const char* category);
    // Copies the category's name and flag into `context`; false when the category is unknown.
    static bool GetContext(const std::string& name, ChannelContext& context);

    // The longest text a line carries; longer texts are cut.
    static const size_t kMaxMessageLength = 16383;

private:
    static void Log(const std::string& source, int priority, const char* format, va_list args);
};

}  // namespace OrvaneClient
