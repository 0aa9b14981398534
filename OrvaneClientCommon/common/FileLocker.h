// Reserves target paths before downloaded files are moved onto them. Locking a path makes sure a
// file is there (an empty placeholder is created, with its folders, when nothing is), that it can
// be opened, and marks it with the permission bit 0004; releasing clears the bit and deletes the
// placeholders this locker created. A locker belongs to the one thread that moves the files; it is
// not shareable. Modes change through a descriptor opened without following links; a symbolic
// link at a path is held as it is (it has no mode of its own and is replaced whole by the move).
// Failures are results (false) with one logged error line, never exceptions.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace OrvaneClient {

class FileLocker {
public:
    FileLocker() = default;
    explicit FileLocker(const std::string& path);
    explicit FileLocker(const std::vector<std::string>& paths);
    // Releases every lock still held.
    ~FileLocker();
    FileLocker(const FileLocker&) = delete;
    FileLocker& operator=(const FileLocker&) = delete;

    // True when the path is held afterwards (also when it already was).
    bool performLock(const std::string& path);
    // Locks the paths in order. At the first failure that path becomes getFailedFile(), every
    // lock taken so far (by this call or earlier ones) is released, and false is returned.
    bool performLock(const std::vector<std::string>& paths);

    // False when the path is not held or its bit cannot be cleared (it then stays held). A
    // placeholder this locker created is deleted.
    bool releaseLock(const std::string& path);
    // Clears the bit on every held path, then deletes every placeholder; false at the first
    // failure, leaving the lists as they are.
    bool releaseLocks();

    bool isLocked() const { return !m_locked.empty(); }
    const std::string& getFailedFile() const { return m_failedFile; }

    // Set or clear the permission bit 0004 of an existing file (a link: nothing to change); true
    // on success.
    static bool setReadOnlyFlag(const std::string& path);
    static bool resetReadOnlyFlag(const std::string& path);
    // True when the file opens for reading (a link is not opened through and counts as free).
    static bool testForExclusiveAccess(const std::string& path);
    // Creates an empty file and its missing folders; false (with a logged error) on failure.
    static bool createFileInternal(const std::string& path);
    static bool deleteFileInternal(const std::string& path);

private:
    bool isHeld(const std::string& path) const;
    bool wasCreated(const std::string& path) const;
    void forgetCreated(const std::string& path);

    // Sets, not lists: an update moving thousands of files looks each one up twice.
    std::unordered_set<std::string> m_locked;
    std::unordered_set<std::string> m_created;
    std::string m_failedFile;
};

}  // namespace OrvaneClient
