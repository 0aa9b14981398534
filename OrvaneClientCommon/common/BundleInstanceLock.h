// Which programs of a bundle identifier ("com.zeq.orvane", "com.zeq.orvane.updater") are
// running. A running instance holds an exclusive flock on "<bundle identifier>.lock" in
// $XDG_RUNTIME_DIR (else "/tmp", with the user id in the name so accounts never share it); the
// file holds the holder's pid in decimal. The lock dies with the process, so a crash never leaves
// a stale claim; the descriptor is close-on-exec, so programs the holder starts do not inherit it.
//
// An object owns its descriptor; use it from one thread. The static queries are safe from any
// thread. Failures are results (false, 0); nothing throws.
#pragma once

#include <string>

#include <sys/types.h>

namespace OrvaneClient {

class BundleInstanceLock {
public:
    explicit BundleInstanceLock(std::string bundleIdentifier);
    // Releases the lock when held (the file stays; the next holder rewrites it).
    ~BundleInstanceLock();
    BundleInstanceLock(const BundleInstanceLock&) = delete;
    BundleInstanceLock& operator=(const BundleInstanceLock&) = delete;

    // Takes the lock without waiting and writes this process's pid into the file. False when
    // another process holds it or the file cannot be opened (a link at its name is refused).
    bool tryAcquire();
    bool held() const { return m_fd >= 0; }
    void release();

    // The file for `bundleIdentifier`.
    static std::string LockPath(const std::string& bundleIdentifier);
    // The pid of the process holding the lock, or 0 when no process holds it.
    static pid_t RunningInstance(const std::string& bundleIdentifier);

private:
    std::string m_bundleIdentifier;
    int m_fd = -1;
};

}  // namespace OrvaneClient
