#include "subsystems/StreamingFileHash.h"

#include <algorithm>

namespace OrvaneClient {

namespace {

// Parts come back from the page cache in pieces of this size.
const size_t kReadBackChunk = 256 * 1024;

}  // namespace

void StreamingFileHash::giveUp()
{
    m_failed = true;
    m_held.clear();
}

bool StreamingFileHash::mustHold(uint64_t offset, size_t size)
{
    if (offset < m_next || offset + size > m_fileSize || offset + size < offset) {
        giveUp();
        return false;
    }
    if (offset == m_next) return false;
    if (m_held.count(offset) || m_held.size() >= kMaxNotedParts) giveUp();
    return !m_failed;
}

bool StreamingFileHash::feedFromFile(uint64_t offset, size_t size)
{
    // No larger than the file: small files are read back whole, in a buffer their size.
    if (m_readBuffer.empty()) m_readBuffer.resize(static_cast<size_t>(std::min<uint64_t>(kReadBackChunk, m_fileSize)));
    for (size_t done = 0; done < size;) {
        const size_t piece = std::min(kReadBackChunk, size - done);
        if (!m_readBack(offset + done, m_readBuffer.data(), piece)) return false;
        m_engine.update(m_readBuffer.data(), piece);
        done += piece;
    }
    m_next += size;
    return true;
}

bool StreamingFileHash::feedHeld()
{
    // Parts that waited for these bytes follow on.
    for (auto it = m_held.begin(); it != m_held.end() && it->first == m_next; it = m_held.erase(it)) {
        if (!feedFromFile(it->first, it->second)) {
            giveUp();
            return false;
        }
    }
    if (!m_held.empty() && m_held.begin()->first < m_next) {
        giveUp();
        return false;
    }
    return true;
}

bool StreamingFileHash::addWritten(uint64_t offset, size_t size)
{
    if (m_failed) return false;
    if (mustHold(offset, size)) {
        m_held[offset] = size;
        return true;
    }
    if (m_failed) return false;
    if (!feedFromFile(offset, size)) {
        giveUp();
        return false;
    }
    return feedHeld();
}

std::string StreamingFileHash::hash()
{
    return m_engine.hex();
}

}  // namespace OrvaneClient
