#include "common/DurableFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaneClient {

namespace {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Status WriteAll(int fd, const std::string& contents, const std::string& path)
{
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t result = ::write(fd, contents.data() + written, contents.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return Status::IOError("cannot write", path, errno);
        }
        written += static_cast<size_t>(result);
    }
    return Status::OK();
}

}  // namespace

int DurableFile::CreateTemporary(const std::string& path, mode_t mode, Status& status)
{
    const std::string temporary = TemporaryPath(path);
    // A link planted at the name is refused rather than followed to whatever it names, and a
    // planted FIFO fails instead of blocking the open.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        status = Status::IOError("cannot create", temporary, errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        status = Status::IOError("cannot inspect", temporary, errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        status = Status::Error("cannot create", temporary, "not a regular file");
        ::close(fd);
        return -1;
    }
    // A leftover of an earlier crash keeps its mode through O_TRUNC; it is only ever narrowed to
    // what was asked for, so a secret never lands in a file others may read.
    if ((info.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, info.st_mode & 07777 & mode) != 0) {
        status = Status::IOError("cannot restrict the mode of", temporary, errno);
        ::close(fd);
        return -1;
    }
    status = Status::OK();
    return fd;
}

Status DurableFile::Sync(int fd, const std::string& path)
{
    if (::fsync(fd) != 0) return Status::IOError("cannot flush", path, errno);
    return Status::OK();
}

Status DurableFile::SyncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::IOError("cannot open", path, errno);
    const Status status = Sync(fd, path);
    ::close(fd);
    return status;
}

Status DurableFile::SyncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::IOError("cannot open folder", directory, errno);
    Status status = Status::OK();
    // Some file systems cannot flush a folder at all (EINVAL); the rename is as safe as they allow.
    if (::fsync(fd) != 0 && errno != EINVAL) status = Status::IOError("cannot flush folder", directory, errno);
    ::close(fd);
    return status;
}

Status DurableFile::Commit(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) return Status::IOError("cannot rename '" + from + "' to", to, errno);
    const std::string toFolder = FolderOf(to);
    Status status = SyncDirectory(toFolder);
    const std::string fromFolder = FolderOf(from);
    if (status.ok() && fromFolder != toFolder) status = SyncDirectory(fromFolder);
    return status;
}

Status DurableFile::Replace(const std::string& path, const std::string& contents, mode_t mode)
{
    const std::string temporary = TemporaryPath(path);
    Status status;
    const int fd = CreateTemporary(path, mode, status);
    if (fd < 0) return status;
    status = WriteAll(fd, contents, temporary);
    if (status.ok()) status = Sync(fd, temporary);
    if (::close(fd) != 0 && status.ok()) status = Status::IOError("cannot close", temporary, errno);
    if (status.ok()) status = Commit(temporary, path);
    // A temporary file that did not make it stays nowhere: the next write starts afresh anyway.
    if (!status.ok()) ::unlink(temporary.c_str());
    return status;
}

}  // namespace OrvaneClient
