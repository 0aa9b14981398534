#include "common/Logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/RemoteSyslogChannel.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include "common/ApplicationEnvironment.h"
#include "common/CommonConstants.h"
#include "common/RecentMemoryBufferChannel.h"
#include "common/Settings.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

const char* const kPattern = "%Y-%m-%d %H:%M:%S [%s][%p]: %t";

std::atomic<bool> g_started{false};
// Written only inside Start, before other threads log; read-only afterwards. Never destroyed:
// threads that outlive main (a report still being sent) may log while statics are torn down.
// Made on first use, so that logging from another static initialiser finds them too.
std::string& ApplicationName()
{
    static std::string* name = new std::string("Default");
    return *name;
}

std::vector<Logger::ChannelContext>& Channels()
{
    static auto* channels = new std::vector<Logger::ChannelContext>();
    return *channels;
}

// Forwards to the remote collector. A collector that cannot be resolved or reached must not cost
// every log call a name lookup, so after a failure the branch rests for a while and then tries
// again. The failure still propagates, as the splitter's last branch, to the logging call.
class RemoteCollectorChannel : public Poco::Channel {
public:
    explicit RemoteCollectorChannel(Poco::AutoPtr<Poco::Net::RemoteSyslogChannel> inner) : m_inner(std::move(inner)) {}

    void log(const Poco::Message& message) override
    {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (now < m_restUntil) return;
        }
        try {
            m_inner->log(message);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_restUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            throw;
        }
    }

private:
    Poco::AutoPtr<Poco::Net::RemoteSyslogChannel> m_inner;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_restUntil{};
};

std::string RemoteLogHost()
{
    std::string host = Settings::Get("LOG_HOST");
    // A host given with its own port keeps it; otherwise the collector listens on syslog's port.
    if (host.find(':') == std::string::npos) host += ":514";
    return host;
}

void ReadLoggingChannels()
{
    const std::string path =
        Poco::Path::expand(Utilities::AppendPath(ApplicationEnvironment::GetApplicationSupportRootPath(), "Config.json"));
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var parsed = parser.parse(in);
        Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!object) return;
        Poco::JSON::Array::Ptr channels = object->getArray("loggingChannels");
        if (!channels) return;
        for (size_t i = 0; i < channels->size(); ++i) {
            Logger::ChannelContext context;
            context.name = channels->get(static_cast<unsigned>(i)).convert<std::string>();
            context.enabled = true;
            Channels().push_back(context);
        }
    } catch (...) {
        // A missing, damaged or non-object file leaves every category off.
    }
}

Poco::AutoPtr<Poco::PatternFormatter> MakeFormatter()
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter(kPattern));
    formatter->setProperty("times", "local");
    return formatter;
}

}  // namespace

void Logger::Start(const std::string& name, const std::string& path)
{
    if (g_started.exchange(true)) return;
    ApplicationName() = name;

    Utilities::CreateDirectoryForFile(path);

    Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel);
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(path));
    file->setProperty("flush", "false");
    Poco::Channel::Ptr memory(RecentMemoryBufferChannel::Instance(), true);

    Poco::AutoPtr<Poco::Net::RemoteSyslogChannel> syslog(new Poco::Net::RemoteSyslogChannel);
    syslog->setProperty("loghost", RemoteLogHost());
    syslog->setProperty("name", name);
    // Naming our own host up front avoids a name lookup inside the first log call.
    syslog->setProperty("host", Poco::Environment::nodeName());
    Poco::AutoPtr<RemoteCollectorChannel> remote(new RemoteCollectorChannel(syslog));

    file->setProperty("rotation", "5 M");
    file->setProperty("purgeAge", "1 weeks");

    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    Poco::AutoPtr<Poco::FormattingChannel> consoleBranch(new Poco::FormattingChannel(MakeFormatter(), console));
    Poco::AutoPtr<Poco::FormattingChannel> fileBranch(new Poco::FormattingChannel(MakeFormatter(), file));
    Poco::AutoPtr<Poco::FormattingChannel> memoryBranch(new Poco::FormattingChannel(MakeFormatter(), memory));
    fileBranch->setProperty("flush", "false");

    splitter->addChannel(consoleBranch);
    splitter->addChannel(fileBranch);
    splitter->addChannel(memoryBranch);
    splitter->addChannel(remote);
    Poco::Logger::root().setChannel(splitter);

    LogInfo("Log started. Application version: %s (%s).", CLIENT_VERSION_STRING.c_str(), CLIENT_BUILD_STAMP.c_str());
    // Settings are first read before logging starts (by static constants): their file's faults
    // are told here.
    for (const std::string& problem : Settings::Problems()) LogWarning("%s", problem.c_str());

    // The log is created 0666 narrowed by the umask and left so: in a user's home a log every
    // local account could rewrite would let them forge or hide what the client did.

    ReadLoggingChannels();
}

void Logger::Log(const std::string& source, int priority, const char* format, va_list args)
{
    if (!format) return;
    char buffer[kMaxMessageLength + 1] = {};
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    try {
        Poco::Logger& logger = Poco::Logger::get(source);
        if (logger.is(priority) && logger.getChannel()) {
            logger.log(Poco::Message(source, buffer, static_cast<Poco::Message::Priority>(priority)));
        }
    } catch (...) {
        // A failing branch (the remote collector, a full disk) never reaches the caller.
    }
}

// The application-logger calls.
void Logger::LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(ApplicationName(), Poco::Message::PRIO_INFORMATION, format, args);
    va_end(args);
}

void Logger::LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(ApplicationName(), Poco::Message::PRIO_WARNING, format, args);
    va_end(args);
}

void Logger::LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(ApplicationName(), Poco::Message::PRIO_ERROR, format, args);
    va_end(args);
}

void Logger::LogFatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(ApplicationName(), Poco::Message::PRIO_FATAL, format, args);
    va_end(args);
}

// The category calls: nothing is formatted unless the category is on.
void Logger::LogChannelInfo(const char* category, const char* format, ...)
{
    if (!IsChannelEnabled(category)) return;
    va_list args;
    va_start(args, format);
    Log(category, Poco::Message::PRIO_INFORMATION, format, args);
    va_end(args);
}

void Logger::LogChannelWarning(const char* category, const char* format, ...)
{
    if (!IsChannelEnabled(category)) return;
    va_list args;
    va_start(args, format);
    Log(category, Poco::Message::PRIO_WARNING, format, args);
    va_end(args);
}

void Logger::LogChannelError(const char* category, const char* format, ...)
{
    if (!IsChannelEnabled(category)) return;
    va_list args;
    va_start(args, format);
    Log(category, Poco::Message::PRIO_ERROR, format, args);
    va_end(args);
}

void Logger::LogChannelFatal(const char* category, const char* format, ...)
{
    if (!IsChannelEnabled(category)) return;
    va_list args;
    va_start(args, format);
    Log(category, Poco::Message::PRIO_FATAL, format, args);
    va_end(args);
}

bool Logger::IsChannelEnabled(const char* category)
{
    ChannelContext context;
    return category && GetContext(category, context) && context.enabled;
}

bool Logger::GetContext(const std::string& name, ChannelContext& context)
{
    for (const auto& entry : Channels()) {
        if (entry.name == name) {
            context = entry;
            return true;
        }
    }
    return false;
}

}  // namespace OrvaneClient
