// The MD5 of a file computed from its parts as they are written, so a freshly downloaded file
// needs no second read from disk. The stream is told where each part was written and reads its
// bytes back from the file (from the page cache, where they were just written) once the bytes
// before them came; a part that arrives early is only noted, so a part waiting for a slow or
// failing neighbour costs no memory. Up to a limit of noted parts, after which the stream gives up
// (the caller then hashes the file from disk). Owned and used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "subsystems/Md5Digest.h"

namespace OrvaneClient {

class StreamingFileHash {
public:
    // Parts noted before the stream gives up. They cost no memory, so many may wait: a part held
    // up by one slow answer or a retry's pause, while the other part in flight goes on, must not
    // cost the whole file a second read from disk.
    static constexpr size_t kMaxNotedParts = 1024;
    // Reads `size` bytes of the file at `offset` into `out`; false when it cannot.
    using ReadBack = std::function<bool(uint64_t offset, char* out, size_t size)>;

    StreamingFileHash(uint64_t fileSize, ReadBack readBack)
        : m_fileSize(fileSize), m_readBack(std::move(readBack))
    {
    }

    // Takes the `size` bytes written to the file at `offset`: read back and hashed at once when
    // they follow on, else noted until they do. False once the stream has given up (a gap that
    // stays open, overlapping bytes, bytes past the file's end, or bytes that could not be read
    // back).
    bool addWritten(uint64_t offset, size_t size);
    // Every byte of the file has been fed, in order.
    bool complete() const { return !m_failed && m_next == m_fileSize; }
    bool failed() const { return m_failed; }
    // Lowercase hexadecimal MD5; only once complete().
    std::string hash();

private:
    // Checks where the part lands; true when it must be noted. Gives up (m_failed) when it cannot fit.
    bool mustHold(uint64_t offset, size_t size);
    // Feeds the noted parts that now follow on; false when one overlaps what came before or cannot
    // be read back.
    bool feedHeld();
    bool feedFromFile(uint64_t offset, size_t size);
    void giveUp();

    uint64_t m_fileSize;
    ReadBack m_readBack;
    uint64_t m_next = 0;
    bool m_failed = false;
    Md5Digest m_engine;
    std::map<uint64_t, size_t> m_held;  // sizes of the noted parts, by offset
    std::vector<char> m_readBuffer;     // allocated at the first read
};

}  // namespace OrvaneClient
