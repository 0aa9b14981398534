#include "subsystems/StreamingFileHash.h"

namespace OrvaneClient {

bool StreamingFileHash::mustHold(uint64_t offset, size_t size)
{
    if (offset < m_next || offset + size > m_fileSize || offset + size < offset) {
        m_failed = true;
        m_held.clear();
        return false;
    }
    if (offset == m_next) return false;
    if (m_held.count(offset) || m_held.size() >= kMaxHeldParts) {
        m_failed = true;
        m_held.clear();
    }
    return !m_failed;
}

bool StreamingFileHash::feedHeld()
{
    // Parts that waited for these bytes follow on.
    for (auto it = m_held.begin(); it != m_held.end() && it->first == m_next; it = m_held.erase(it)) {
        feed(it->second.data(), it->second.size());
    }
    if (!m_held.empty() && m_held.begin()->first < m_next) {
        m_failed = true;
        m_held.clear();
        return false;
    }
    return true;
}

bool StreamingFileHash::add(uint64_t offset, const char* data, size_t size)
{
    if (m_failed) return false;
    if (mustHold(offset, size)) {
        m_held.emplace(offset, std::string(data, size));
        return true;
    }
    if (m_failed) return false;
    feed(data, size);
    return feedHeld();
}

bool StreamingFileHash::add(uint64_t offset, std::string&& bytes)
{
    if (m_failed) return false;
    if (mustHold(offset, bytes.size())) {
        m_held.emplace(offset, std::move(bytes));
        return true;
    }
    if (m_failed) return false;
    feed(bytes.data(), bytes.size());
    return feedHeld();
}

void StreamingFileHash::feed(const char* data, size_t size)
{
    m_engine.update(data, size);
    m_next += size;
}

std::string StreamingFileHash::hash()
{
    return m_engine.hex();
}

}  // namespace OrvaneClient
