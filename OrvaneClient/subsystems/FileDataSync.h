// Makes a finished file's bytes and a folder's entries durable before a record that vouches for
// them is stored: a record saying "verified" must never survive a power cut that the file's data
// did not. syncData() flushes one file's data (fdatasync), syncFolder() the names in one folder
// (fsync). Parts are written back as they are written (RootedFolder::writeToFile), so that the
// later syncData() finds little left to wait for.
//
// Stateless apart from the observer; every function may be called from any thread. Failures are
// results naming the path and the OS reason; nothing here logs or throws. Files are opened
// read-only and never through a symbolic link.
#pragma once

#include <functional>
#include <string>

#include "common/Status.h"

namespace OrvaneClient {

class FileDataSync {
public:
    enum class Kind { FileData, Folder };

    static Status syncData(const std::string& path);
    static Status syncFolder(const std::string& path);

    // Called after every successful syncData() and syncFolder() with what was flushed, on the
    // thread that flushed (any thread); empty to stop. Tests use it to see that a file was
    // flushed before its record was stored.
    using Observer = std::function<void(Kind kind, const std::string& path)>;
    static void setObserver(Observer observer);
};

}  // namespace OrvaneClient
