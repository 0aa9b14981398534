// Sets the process umask for the life of the object and restores the previous one. The umask is
// process-wide: use it only in tests that start no threads creating files meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace OrvaneTest {

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_previous;
};

// The permission bits of whatever is at `path` (not following a link); 0 when nothing is there.
inline mode_t ModeOf(const char* path)
{
    struct stat info {};
    return ::lstat(path, &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace OrvaneTest
