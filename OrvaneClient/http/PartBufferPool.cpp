#include "http/PartBufferPool.h"

#include <algorithm>

#include <utility>

namespace OrvaneClient {

PartBufferPool& PartBufferPool::shared()
{
    static PartBufferPool pool;
    return pool;
}

std::string PartBufferPool::take(size_t size)
{
    std::string buffer;
    {
        std::string dropped;  // freed after the lock and before a new buffer is made
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_buffers.rbegin(); it != m_buffers.rend(); ++it) {
            if (it->capacity() < size) continue;
            buffer = std::move(*it);
            m_buffers.erase(std::next(it).base());
            break;
        }
        if (buffer.capacity() < size && !m_buffers.empty()) {
            // None fits (zip parts differ in size): the smallest goes as the new one comes, so the
            // buffers that exist at once are never more than the answers that needed them at once.
            const auto smallest = std::min_element(m_buffers.begin(), m_buffers.end(), [](const std::string& a, const std::string& b) {
                return a.capacity() < b.capacity();
            });
            dropped = std::move(*smallest);
            m_buffers.erase(smallest);
        }
    }
    if (buffer.capacity() < size && size >= kGrain) {
        // Zip parts differ in size by a little: a new buffer is made to the next whole MiB, so
        // that it fits most of the parts that follow.
        buffer.reserve((size + kGrain - 1) / kGrain * kGrain);
    }
    // Within the capacity, shrinking writes one terminator and growing fills only the new tail.
    buffer.resize(size);
    return buffer;
}

void PartBufferPool::give(std::string&& buffer)
{
    const size_t capacity = buffer.capacity();
    if (capacity < kSmallest || capacity > kLargest) return;
    std::string kept = std::move(buffer);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffers.size() >= kKept) return;  // freed as `kept` goes, after the lock
    m_buffers.push_back(std::move(kept));
}

void PartBufferPool::trim()
{
    std::vector<std::string> freed;
    std::lock_guard<std::mutex> lock(m_mutex);
    freed.swap(m_buffers);
}

size_t PartBufferPool::kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffers.size();
}

}  // namespace OrvaneClient
