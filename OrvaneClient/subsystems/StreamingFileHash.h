// The MD5 of a file computed from its parts as they are written, so a freshly downloaded file
// needs no second read from disk. Parts must be fed at their offsets; one that arrives before the
// bytes preceding it is held until they come, up to a limit, after which the stream gives up
// (the caller then hashes the file from disk). Given a way to read the file back, a held part is
// only noted, not kept: once the bytes before it came, it is read back from the file (from the
// page cache, where it was just written), so a part waiting for a slow or failing neighbour costs
// no memory. Owned and used by one thread (the downloader's).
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
    // Parts held back in memory before the stream gives up.
    static constexpr size_t kMaxHeldParts = 4;
    // Parts only noted, to be read back from the file, before it gives up. They cost no memory, so
    // many may wait: a part held up by one slow answer or a retry's pause, while the other part in
    // flight goes on, must not cost the whole file a second read from disk.
    static constexpr size_t kMaxNotedParts = 1024;
    // Reads `size` bytes of the file at `offset` into `out`; false when it cannot.
    using ReadBack = std::function<bool(uint64_t offset, char* out, size_t size)>;

    // Without `readBack` held parts are kept in memory.
    explicit StreamingFileHash(uint64_t fileSize, ReadBack readBack = ReadBack())
        : m_fileSize(fileSize), m_readBack(std::move(readBack))
    {
    }

    // Takes `size` bytes written at `offset`. False once the stream has given up (a gap that
    // stays open, overlapping bytes, bytes past the file's end, or held bytes that could not be
    // read back).
    bool add(uint64_t offset, const char* data, size_t size);
    // The same for bytes the caller no longer needs: a part that must wait is kept, not copied.
    bool add(uint64_t offset, std::string&& bytes);
    // The same for bytes already written to the file, which need the ReadBack: a part that must
    // wait is only noted, one that follows on is read back at once.
    bool addWritten(uint64_t offset, size_t size);
    // Where the bytes that follow on go: bytes added here are hashed at once.
    uint64_t nextOffset() const { return m_next; }
    // Every byte of the file has been fed, in order.
    bool complete() const { return !m_failed && m_next == m_fileSize; }
    bool failed() const { return m_failed; }
    // Lowercase hexadecimal MD5; only once complete().
    std::string hash();

private:
    struct Held {
        size_t size = 0;
        std::string bytes;  // empty when the part is read back from the file
    };

    void feed(const char* data, size_t size);
    // Checks where the part lands; true when it must be held. Gives up (m_failed) when it cannot fit.
    bool mustHold(uint64_t offset, size_t size);
    // Feeds the held parts that now follow on; false when one overlaps what came before or cannot
    // be read back.
    bool feedHeld();
    bool feedFromFile(uint64_t offset, size_t size);
    void giveUp();

    uint64_t m_fileSize;
    ReadBack m_readBack;
    uint64_t m_next = 0;
    bool m_failed = false;
    Md5Digest m_engine;
    std::map<uint64_t, Held> m_held;  // by offset
    std::vector<char> m_readBuffer;   // for reading held parts back, allocated at the first
};

}  // namespace OrvaneClient
