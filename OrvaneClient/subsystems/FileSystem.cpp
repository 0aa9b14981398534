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

#include "utils/DecompressOneFile.h"
#include "common/Logger.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

std::string LastError() { return std::strerror(errno); }

// Writes all of `size` bytes at `offset`, resuming after short writes.
bool WriteAllAt(int fd, const char* data, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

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

}  // namespace

bool FileSystem::createNewFile(const std::string& path, uint64_t size)
{
    const std::string fullPath = Utilities::MakeAbsolutePath(path);
    if (!Utilities::CreateDirectoryForFile(fullPath)) return false;

    struct stat info {};
    if (::lstat(fullPath.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size) return true;
        try {
            Poco::File(fullPath).remove(true);
        } catch (const Poco::Exception&) {
            Logger::LogError("Cannot remove file %s.", fullPath.c_str());
            return false;
        }
    }

    const int fd = ::open(fullPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Logger::LogError("Cannot create file '%s' of size %llu.", fullPath.c_str(), static_cast<unsigned long long>(size));
        return false;
    }
    // One byte at the end gives the file its full size without writing the rest, so parts can
    // later land at any offset in any order.
    bool sized = size == 0 || WriteAllAt(fd, "", 1, size - 1);
    if (::close(fd) != 0) sized = false;
    if (!sized) {
        Logger::LogError("Cannot resize file %s.", fullPath.c_str());
        return false;
    }
    return true;
}

bool FileSystem::deleteFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0) {
        Logger::LogError("Could not delete file '%s'. %s", path.c_str(), LastError().c_str());
        return false;
    }
    return true;
}

bool FileSystem::deleteDir(const std::string& path, bool onlyIfEmpty)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        Logger::LogError("Could not delete directory'%s'. %s", path.c_str(), LastError().c_str());
        return false;
    }
    // A symbolic link is not followed: what it points to belongs to someone else.
    if (!S_ISDIR(info.st_mode)) return true;

    if (onlyIfEmpty) {
        bool empty = false;
        if (!IsEmptyDirectory(path, empty)) {
            Logger::LogError("Could not delete directory'%s'. %s", path.c_str(), LastError().c_str());
            return false;
        }
        if (!empty) return true;
        if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
            Logger::LogError("Could not delete directory'%s'. %s", path.c_str(), LastError().c_str());
            return false;
        }
        return true;
    }

    try {
        Poco::File(path).remove(true);
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Could not delete directory'%s'. %s", path.c_str(), e.displayText().c_str());
        return false;
    }
}

bool FileSystem::setHidden(const std::string&) { return true; }

bool FileSystem::createDir(const std::string& path)
{
    try {
        Poco::File directory(path);
        if (directory.exists() && directory.isDirectory()) return true;
        directory.createDirectories();
        // POCO returns quietly when something else already has the name.
        if (!directory.isDirectory()) {
            Logger::LogError("Could not create directory'%s'. %s", path.c_str(), "Something else is in the way.");
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Could not create directory'%s'. %s", path.c_str(), e.displayText().c_str());
        return false;
    }
}

bool FileSystem::writeToFile(const std::string& path, uint64_t offset, const void* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        Logger::LogError("Could not write to file '%s'. %s", path.c_str(), LastError().c_str());
        return false;
    }
    bool written = WriteAllAt(fd, static_cast<const char*>(data), size, offset);
    std::string error = written ? std::string() : LastError();
    if (::close(fd) != 0 && written) {
        written = false;
        error = LastError();
    }
    if (!written) {
        Logger::LogError("Could not write to file '%s'. %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool FileSystem::uncompressBufferToFile(std::istream& input, const std::string& path, uint64_t offset)
{
    static const char* const kMessage = "Could not uncompress buffer to file file '%s'. %s";
    if (!input.good()) {
        Logger::LogError(kMessage, path.c_str(), "The input stream is not readable.");
        return false;
    }
    // Opening for reading and writing keeps the content; it needs the file to exist.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        Logger::LogError(kMessage, path.c_str(), LastError().c_str());
        return false;
    }
    ::close(fd);

    try {
        std::fstream output(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!output) {
            Logger::LogError(kMessage, path.c_str(), "The file cannot be opened.");
            return false;
        }
        output.seekp(static_cast<std::streamoff>(offset));
        DecompressOneFile decompressor(input, output);
        decompressor.decompress();
        output.flush();
        if (!output) {
            Logger::LogError(kMessage, path.c_str(), "Writing failed.");
            return false;
        }
        output.close();
        if (output.fail()) {
            Logger::LogError(kMessage, path.c_str(), "Closing failed.");
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError(kMessage, path.c_str(), e.displayText().c_str());
    } catch (const std::exception& e) {
        Logger::LogError(kMessage, path.c_str(), e.what());
    }
    return false;
}

bool FileSystem::moveFile(const std::string& from, const std::string& to)
{
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        // Clearing the target first would lose it for nothing.
        Logger::LogError("Could not move file '%s' to '%s'", from.c_str(), to.c_str());
        return false;
    }
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        // Already in place; clearing the target would delete the source.
        return true;
    }
    if (!Utilities::DeleteFileOrDirectory(to) || !Utilities::CreateDirectoryForFile(to)) return false;

    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EXDEV) {
        // Another volume: copy, then remove the source.
        try {
            Poco::File(from).copyTo(to);
            Poco::File(from).remove(true);
            return true;
        } catch (const Poco::Exception&) {
        }
    }
    Logger::LogError("Could not move file '%s' to '%s'", from.c_str(), to.c_str());
    return false;
}

bool FileSystem::getFileSize(const std::string& path, uint64_t& size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

}  // namespace OrvaneClient
