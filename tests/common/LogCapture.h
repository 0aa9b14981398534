// Collects every log line written while it lives, without starting the real log (no files, no
// remote collector). Attach it before the code under test runs; lines are kept with their priority.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace OrvaneTest {

class LogCapture {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    LogCapture() : m_channel(new Sink)
    {
        // The root must exist first: loggers created later inherit its channel.
        Poco::Logger::root();
        Poco::Logger::setChannel("", m_channel);
    }
    ~LogCapture() { Poco::Logger::setChannel("", nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const { return m_channel->lines(); }

    // How many lines hold exactly `text`.
    size_t count(const std::string& text) const
    {
        size_t found = 0;
        for (const auto& line : lines()) found += line.text == text ? 1 : 0;
        return found;
    }

    // How many lines contain `fragment`.
    size_t countContaining(const std::string& fragment) const
    {
        size_t found = 0;
        for (const auto& line : lines()) found += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return found;
    }

    bool has(const std::string& text, Poco::Message::Priority priority) const
    {
        for (const auto& line : lines()) {
            if (line.text == text && line.priority == priority) return true;
        }
        return false;
    }

private:
    class Sink : public Poco::Channel {
    public:
        void log(const Poco::Message& message) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({message.getPriority(), message.getText()});
        }
        std::vector<Line> lines() const
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_lines;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<Line> m_lines;
    };

    Poco::AutoPtr<Sink> m_channel;
};

}  // namespace OrvaneTest
