// Collects every log line written while it lives, so tests can check which lines a call wrote.
// Only one at a time; not for tests that start the real logger.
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

class LogCapture {
public:
    LogCapture() : m_channel(new Sink)
    {
        // Setting a channel by name reaches only loggers that exist: make sure the root does.
        Poco::Logger::root();
        Poco::Logger::setChannel("", Poco::Channel::Ptr(m_channel.get(), true));
    }
    ~LogCapture() { Poco::Logger::setChannel("", Poco::Channel::Ptr()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return m_channel->lines(); }

    // Lines containing `text`.
    size_t count(const std::string& text) const
    {
        const auto all = lines();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

private:
    class Sink : public Poco::Channel {
    public:
        void log(const Poco::Message& message) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(message.getText());
        }
        std::vector<std::string> lines() const
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_lines;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<std::string> m_lines;
    };

    Poco::AutoPtr<Sink> m_channel;
};

}  // namespace OrvaneTest
