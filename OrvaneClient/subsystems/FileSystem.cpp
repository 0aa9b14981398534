#include "subsystems/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "subsystems/RootedFolder.h"
#include "utils/DecompressOneFile.h"
#include "common/Logger.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

// True when the folder has no entry besides "." and "..". False with errno set when unreadable.
bool IsEmptyDirectory(const std::string& path, bool& empty)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return true;
}

// The folder holding `path` and the name in it.
void SplitLast(const std::string& path, std::string& folder, std::string& name)
{
    const auto slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FileSystem::createNewFile(const std::string& path, uint64_t size, Status* status)
{
    const std::string fullPath = Utilities::MakeAbsolutePath(path);
    if (!Utilities::CreateDirectoryForFile(fullPath, status)) return false;
    std::string folder, name;
    SplitLast(fullPath, folder, name);
    Status result;
    if (!RootedFolder(folder).createNewFile(name, size, &result)) {
        Logger::LogError("Cannot create file '%s' of size %llu.", fullPath.c_str(), static_cast<unsigned long long>(size));
    }
    return Status::Report(result, status);
}

bool FileSystem::deleteFile(const std::string& path, Status* status)
{
    if (::unlink(path.c_str()) != 0) {
        const Status failure = Status::IOError("cannot delete", path, errno);
        Logger::LogError("Could not delete file '%s'. %s", path.c_str(), failure.reason().c_str());
        return Status::Report(failure, status);
    }
    return Status::Report(Status::OK(), status);
}

bool FileSystem::deleteDir(const std::string& path, bool onlyIfEmpty, Status* status)
{
    static const char* const kMessage = "Could not delete directory'%s'. %s";
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Status::Report(Status::OK(), status);
        const Status failure = Status::IOError("cannot delete folder", path, errno);
        Logger::LogError(kMessage, path.c_str(), failure.reason().c_str());
        return Status::Report(failure, status);
    }
    // A symbolic link is not followed: what it points to belongs to someone else.
    if (!S_ISDIR(info.st_mode)) return Status::Report(Status::OK(), status);

    if (onlyIfEmpty) {
        bool empty = false;
        if (!IsEmptyDirectory(path, empty)) {
            const Status failure = Status::IOError("cannot read folder", path, errno);
            Logger::LogError(kMessage, path.c_str(), failure.reason().c_str());
            return Status::Report(failure, status);
        }
        if (!empty) return Status::Report(Status::OK(), status);
        if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
            const Status failure = Status::IOError("cannot delete folder", path, errno);
            Logger::LogError(kMessage, path.c_str(), failure.reason().c_str());
            return Status::Report(failure, status);
        }
        return Status::Report(Status::OK(), status);
    }

    try {
        Poco::File(path).remove(true);
        return Status::Report(Status::OK(), status);
    } catch (const Poco::Exception& e) {
        Logger::LogError(kMessage, path.c_str(), e.displayText().c_str());
        return Status::Report(Status::FromException("cannot delete folder", path, e), status);
    }
}

bool FileSystem::setHidden(const std::string&) { return true; }

bool FileSystem::createDir(const std::string& path, Status* status)
{
    static const char* const kMessage = "Could not create directory'%s'. %s";
    try {
        Poco::File directory(path);
        if (directory.exists() && directory.isDirectory()) return Status::Report(Status::OK(), status);
        directory.createDirectories();
        // POCO returns quietly when something else already has the name.
        if (!directory.isDirectory()) {
            // The folder's own name may be taken, or a file may stand where a parent should be.
            struct stat info {};
            const int error = ::stat(path.c_str(), &info) != 0 ? errno : EEXIST;
            const Status failure = Status::IOError("cannot create folder", path, error);
            Logger::LogError(kMessage, path.c_str(), "Something else is in the way.");
            return Status::Report(failure, status);
        }
        return Status::Report(Status::OK(), status);
    } catch (const Poco::Exception& e) {
        Logger::LogError(kMessage, path.c_str(), e.displayText().c_str());
        return Status::Report(Status::FromException("cannot create folder", path, e), status);
    }
}

bool FileSystem::writeToFile(const std::string& path, uint64_t offset, const void* data, size_t size, Status* status)
{
    // A link at the file's name is never written through.
    std::string folder, name;
    SplitLast(path, folder, name);
    Status result;
    if (!RootedFolder(folder).writeToFile(name, offset, data, size, &result)) {
        Logger::LogError("Could not write to file '%s'. %s", path.c_str(), result.reason().c_str());
    }
    return Status::Report(result, status);
}

bool FileSystem::uncompressBufferToFile(std::istream& input, const std::string& path, uint64_t offset, Status* status)
{
    static const char* const kMessage = "Could not uncompress buffer to file file '%s'. %s";
    auto fail = [&](const Status& failure) {
        Logger::LogError(kMessage, path.c_str(), failure.reason().c_str());
        return Status::Report(failure, status);
    };
    if (!input.good()) return fail(Status::Error("cannot inflate into", path, "The input stream is not readable."));
    // Opening for reading and writing keeps the content; it needs the file to exist.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Status::IOError("cannot open", path, errno));
    ::close(fd);

    try {
        std::fstream output(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!output) return fail(Status::IOError("cannot open", path, errno ? errno : EIO));
        output.seekp(static_cast<std::streamoff>(offset));
        DecompressOneFile decompressor(input, output);
        errno = 0;
        decompressor.decompress();
        output.flush();
        // The stream keeps no error of its own; errno from its last system call is the cause.
        if (!output) return fail(Status::IOError("cannot write", path, errno ? errno : EIO));
        output.close();
        if (output.fail()) return fail(Status::IOError("cannot close", path, errno ? errno : EIO));
        return Status::Report(Status::OK(), status);
    } catch (const Poco::Exception& e) {
        return fail(Status::Error("cannot inflate into", path, e.displayText()));
    } catch (const std::exception& e) {
        return fail(Status::Error("cannot inflate into", path, e.what()));
    }
}

bool FileSystem::moveFile(const std::string& from, const std::string& to, Status* status)
{
    static const char* const kMessage = "Could not move file '%s' to '%s'";
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        // Clearing the target first would lose it for nothing.
        const Status failure = Status::IOError("cannot move", from, errno);
        Logger::LogError(kMessage, from.c_str(), to.c_str());
        return Status::Report(failure, status);
    }
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        // Already in place; clearing the target would delete the source.
        return Status::Report(Status::OK(), status);
    }
    // A file at `to` is replaced by the rename itself, so the path is never missing; only a
    // folder there goes first.
    const bool folderInTheWay = ::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if ((folderInTheWay && !Utilities::DeleteFileOrDirectory(to, status)) || !Utilities::CreateDirectoryForFile(to, status)) {
        return false;
    }

    // The two folders as roots of their own: across file systems the file is copied beside its
    // target and renamed over it, so `to` never holds a partial file.
    std::string fromFolder, fromName, toFolder, toName;
    SplitLast(Utilities::MakeAbsolutePath(from), fromFolder, fromName);
    SplitLast(Utilities::MakeAbsolutePath(to), toFolder, toName);
    RootedFolder sourceFolder(fromFolder), targetFolder(toFolder);
    Status failure;
    if (targetFolder.moveFileFrom(sourceFolder, fromName, toName, &failure)) return Status::Report(Status::OK(), status);
    Logger::LogError(kMessage, from.c_str(), to.c_str());
    return Status::Report(failure, status);
}

bool FileSystem::createSymbolicLink(const std::string& target, const std::string& linkPath, Status* status)
{
    // Unlike a file's, a link's folder is never made by removing a file in its way.
    std::string folder, name;
    SplitLast(linkPath, folder, name);
    if (linkPath.rfind('/') != std::string::npos && !createDir(folder, status)) return false;
    return RootedFolder(folder).createSymbolicLink(target, name, status);
}

bool FileSystem::makeExecutable(const std::string& path, Status* status)
{
    std::string folder, name;
    SplitLast(path, folder, name);
    return RootedFolder(folder).makeExecutable(name, status);
}

bool FileSystem::getFileSize(const std::string& path, uint64_t& size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

}  // namespace OrvaneClient
