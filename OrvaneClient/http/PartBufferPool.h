// Keeps the buffers that part answers were read into, so that the next parts are read into the
// same memory. Without it every part is a fresh 1 or 6 MiB allocation made on one of sixteen HTTP
// threads and freed on the installer's, and how much of that the allocator keeps depends on its
// arena settings; with it the memory a download holds is set here: at most kKept buffers wait,
// and the download loop hands them all back when it ends (trim()).
// A buffer taken has the size asked for and unspecified content; it is reused only when its
// capacity already fits, so a reused part buffer is neither zero-filled nor moved. When none fits,
// the smallest kept one is freed as the new one is made: parts of different sizes (zip parts)
// never leave more buffers alive than answers that needed one at the same time.
// Thread-safe: buffers are taken on HTTP threads and given back wherever their answer ends.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace OrvaneClient {

class PartBufferPool {
public:
    // Two parts in flight and two answers waiting to be written.
    static constexpr size_t kKept = 4;
    // Smaller bodies cost less to allocate than to keep; larger ones are not parts.
    static constexpr size_t kSmallest = 64 * 1024;
    static constexpr size_t kLargest = 16 * 1024 * 1024;
    // New buffers of a MiB or more are made to a whole number of these.
    static constexpr size_t kGrain = 1024 * 1024;

    static PartBufferPool& shared();

    PartBufferPool() = default;
    PartBufferPool(const PartBufferPool&) = delete;
    PartBufferPool& operator=(const PartBufferPool&) = delete;

    // A buffer of `size` bytes: a kept one whose capacity fits when there is one, else a new one
    // (and the smallest kept one is freed).
    std::string take(size_t size);
    // Keeps the buffer for a later take() when it is a part's size and the pool has room; frees it
    // otherwise. Its content is dropped either way.
    void give(std::string&& buffer);
    // Frees every kept buffer.
    void trim();

    size_t kept() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_buffers;  // the last given is taken first: its pages are the warmest
};

}  // namespace OrvaneClient
