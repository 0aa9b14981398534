// Collects every log line written while it lives, from any thread, without starting the real log
// (no files, no remote collector). Attach it before the code under test runs. One at a time; not
// for test programs that start the real logger.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace OrvaneTest {

struct LogLine {
    Poco::Message::Priority priority;
    std::string text;
};

class LogCapture {
public:
    LogCapture() : m_channel(new Sink)
    {
        // Setting a channel by name reaches only loggers that exist: make sure the root does, so
        // that loggers created later inherit the capture too.
        Poco::Logger::root();
        Poco::Logger::setChannel("", Poco::Channel::Ptr(m_channel.get(), true));
    }
    ~LogCapture()
    {
        Poco::Logger::setChannel("", Poco::Channel::Ptr());
        // A thread still finishing a request (one a test cancelled, say) may have taken the sink
        // from its logger before the line above and be about to write to it: the sink outlives
        // the capture, emptied, for as long as the program runs.
        {
            std::lock_guard<std::mutex> lock(m_channel->mutex);
            std::vector<LogLine>().swap(m_channel->lines);
        }
        static std::mutex retiredMutex;
        static std::vector<Poco::AutoPtr<Sink>> retired;
        std::lock_guard<std::mutex> lock(retiredMutex);
        retired.push_back(m_channel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        return m_channel->lines;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        m_channel->lines.clear();
    }

    // Lines that are exactly `text`.
    size_t count(const std::string& text) const
    {
        return countIf([&](const LogLine& line) { return line.text == text; });
    }

    // Lines that are exactly `text` at `priority`.
    size_t count(const std::string& text, Poco::Message::Priority priority) const
    {
        return countIf([&](const LogLine& line) { return line.priority == priority && line.text == text; });
    }

    size_t countContaining(const std::string& fragment) const
    {
        return countIf([&](const LogLine& line) { return line.text.find(fragment) != std::string::npos; });
    }

    size_t countStartingWith(const std::string& prefix) const
    {
        return countIf([&](const LogLine& line) { return line.text.compare(0, prefix.size(), prefix) == 0; });
    }

    bool contains(const std::string& text, Poco::Message::Priority priority) const
    {
        return count(text, priority) > 0;
    }

private:
    template <typename Predicate>
    size_t countIf(Predicate predicate) const
    {
        const auto all = lines();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), predicate));
    }

    struct Sink : Poco::Channel {
        void log(const Poco::Message& message) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({message.getPriority(), message.getText()});
        }
        mutable std::mutex mutex;
        std::vector<LogLine> lines;
    };

    Poco::AutoPtr<Sink> m_channel;
};

}  // namespace OrvaneTest
