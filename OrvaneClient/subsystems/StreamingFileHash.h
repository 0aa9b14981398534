// The MD5 of a file computed from its parts as they are written, so a freshly downloaded file
// needs no second read from disk. Parts must be fed at their offsets; one that arrives before the
// bytes preceding it is held until they come, up to a few parts, after which the stream gives up
// (the caller then hashes the file from disk). Owned and used by one thread (the downloader's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "subsystems/Md5Digest.h"

namespace OrvaneClient {

class StreamingFileHash {
public:
    // Parts held back before the stream gives up.
    static constexpr size_t kMaxHeldParts = 4;

    explicit StreamingFileHash(uint64_t fileSize) : m_fileSize(fileSize) {}

    // Takes `size` bytes written at `offset`. False once the stream has given up (a gap that
    // stays open, overlapping bytes, or bytes past the file's end).
    bool add(uint64_t offset, const char* data, size_t size);
    // The same for bytes the caller no longer needs: a part that must wait is kept, not copied.
    bool add(uint64_t offset, std::string&& bytes);
    // Every byte of the file has been fed, in order.
    bool complete() const { return !m_failed && m_next == m_fileSize; }
    bool failed() const { return m_failed; }
    // Lowercase hexadecimal MD5; only once complete().
    std::string hash();

private:
    void feed(const char* data, size_t size);
    // Checks where the part lands; true when it must be held. Gives up (m_failed) when it cannot fit.
    bool mustHold(uint64_t offset, size_t size);
    // Feeds the held parts that now follow on; false when one overlaps what came before.
    bool feedHeld();

    uint64_t m_fileSize;
    uint64_t m_next = 0;
    bool m_failed = false;
    Md5Digest m_engine;
    std::map<uint64_t, std::string> m_held;  // by offset
};

}  // namespace OrvaneClient
