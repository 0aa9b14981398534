/*
 * Flushes a file's data or a folder's entries to disk and, once a flush has succeeded, tells one
 * process-wide observer. Both flush methods end in the same notification step, which takes its
 * copy of the observer under the mutex that setObserver() also holds.
 */
#include "subsystems/FileDataSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/DurableFile.h"

namespace OrvaneClient {

namespace {

std::mutex g_observerMutex;
FileDataSync::Observer g_observer;

void Notify(FileDataSync::Kind kind, const std::string& path)
{
    // The copy is called after the lock is released, so an observer may itself call setObserver()
    // without deadlocking on the mutex.
    FileDataSync::Observer observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        observer = g_observer;
    }
    if (observer) observer(kind, path);
}

}  // namespace

Status FileDataSync::syncData(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::IOError("cannot open for flushing", path, errno);
    Status status;
    // errno is read before close(), which could overwrite it.
    if (::fdatasync(fd) != 0) status = Status::IOError("cannot flush", path, errno);
    ::close(fd);
    if (status.ok()) Notify(Kind::FileData, path);
    return status;
}

Status FileDataSync::syncFolder(const std::string& path)
{
    const Status status = DurableFile::SyncDirectory(path);
    if (status.ok()) Notify(Kind::Folder, path);
    return status;
}

void FileDataSync::setObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

}  // namespace OrvaneClient
