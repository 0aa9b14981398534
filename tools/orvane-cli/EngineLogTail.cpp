/*
 * Keeps the engine's recent warnings and errors in memory so that they can be searched by a text
 * fragment. Install hooks a channel into Poco's loggers; from then on Last searches what was
 * caught, and before that it returns an empty text.
 */
#include "EngineLogTail.h"

#include <deque>
#include <mutex>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace OrvaneCli {

namespace {

class TailChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        // In Poco a lower number is more severe, so this drops notices and anything milder.
        if (message.getPriority() > Poco::Message::PRIO_WARNING) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(message.getText());
        if (m_lines.size() > kKept) m_lines.pop_front();
    }

    std::string last(const std::string& fragment) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Newest first, so a repeated message yields its latest occurrence.
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            if (it->find(fragment) != std::string::npos) return *it;
        }
        return std::string();
    }

private:
    static const size_t kKept = 32;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_lines;
};

TailChannel* g_tail = nullptr;

}  // namespace

void EngineLogTail::Install()
{
    if (g_tail) return;
    g_tail = new TailChannel;
    // The root must exist first so that loggers made later inherit the channel.
    Poco::Logger::root();
    // Passing true makes the pointer take its own reference, so the one behind g_tail remains and
    // the channel is not freed when the loggers let go.
    Poco::Logger::setChannel("", Poco::Channel::Ptr(g_tail, true));
}

std::string EngineLogTail::Last(const std::string& fragment) { return g_tail ? g_tail->last(fragment) : std::string(); }

}  // namespace OrvaneCli
