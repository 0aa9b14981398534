/*
 * Appends log texts to a bounded queue and joins them on request, both under one mutex.
 */
#include "common/RecentMemoryBufferChannel.h"

#include <Poco/Message.h>

#include "common/ScopedLock.h"

namespace OrvaneClient {

RecentMemoryBufferChannel* RecentMemoryBufferChannel::Instance()
{
    // Intentionally leaked: logging may go on while static objects are destroyed.
    static RecentMemoryBufferChannel* instance = [] {
        auto* channel = new RecentMemoryBufferChannel();
        // Poco channels start with one reference; the extra one keeps the count above zero if a
        // holder releases a reference it never took.
        channel->duplicate();
        return channel;
    }();
    return instance;
}

void RecentMemoryBufferChannel::log(const Poco::Message& message)
{
    ScopedLock lock(&m_mutex);
    // Only the text is kept, so a time or priority must already be part of it.
    m_lines.push_back(message.getText());
    while (m_lines.size() > kMaxLines) m_lines.pop_front();
}

std::string RecentMemoryBufferChannel::getContents()
{
    ScopedLock lock(&m_mutex);
    std::string contents;
    for (const auto& line : m_lines) {
        contents += line;
        contents += '\n';
    }
    return contents;
}

}  // namespace OrvaneClient
