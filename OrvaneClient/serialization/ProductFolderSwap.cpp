#include "serialization/ProductFolderSwap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "common/DurableFile.h"

namespace OrvaneClient {

namespace {

const char* const MARKER = "/complete";

bool Exists(const std::string& path)
{
    try {
        return Poco::File(path).exists();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool Remove(const std::string& path, std::string& error)
{
    try {
        Poco::File file(path);
        if (file.exists()) file.remove(true);
        return true;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        return false;
    }
}

bool Rename(const std::string& from, const std::string& to, std::string& error)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "rename " + from + " to " + to + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Written once every file of the build is on the disk (SyncTree).
bool WriteMarker(const std::string& folder, std::string& error)
{
    const std::string path = folder + MARKER;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const Status synced = DurableFile::Sync(fd, path);
    ::close(fd);
    if (!synced.ok()) error = synced.message();
    return synced.ok();
}

// Flushes a file or folder to the disk.
bool SyncPath(const std::string& path, bool folder, std::string& error)
{
    const Status synced = folder ? DurableFile::SyncDirectory(path) : DurableFile::SyncFile(path);
    if (!synced.ok()) error = synced.message();
    return synced.ok();
}

// The stores of a build are written without syncing each file (that cost more than the rewrite
// itself): everything below the build folder reaches the disk here, in one pass, before the
// marker may say the build is complete. Otherwise a power cut after the swap could leave the
// live folder with files the disk never received, and the old ones already gone.
bool SyncTree(const std::string& folder, std::string& error)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                error = folder + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            error = path + ": " + std::strerror(errno);
            ok = false;
        } else if (S_ISDIR(info.st_mode)) {
            ok = SyncTree(path, error);
        } else if (S_ISREG(info.st_mode)) {
            ok = SyncPath(path, false, error);
        }
    }
    ::closedir(dir);
    return ok && SyncPath(folder, true, error);
}

std::string ParentOf(const std::string& folder)
{
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

}  // namespace

bool ProductFolderSwap::Prepare(const std::string& folder, std::string& error)
{
    const std::string build = BuildFolder(folder);
    if (!Remove(build, error)) return false;
    try {
        Poco::File(build).createDirectories();
        return true;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        return false;
    }
}

bool ProductFolderSwap::Commit(const std::string& folder, std::string& error)
{
    const std::string build = BuildFolder(folder);
    if (!SyncTree(build, error) || !WriteMarker(build, error) || !SyncPath(build, true, error)) return false;
    return Recover(folder, error);
}

void ProductFolderSwap::Abandon(const std::string& folder)
{
    std::string ignored;
    Remove(BuildFolder(folder), ignored);
}

bool ProductFolderSwap::Recover(const std::string& folder, std::string& error)
{
    const std::string build = BuildFolder(folder);
    const std::string retired = RetiredFolder(folder);
    if (Exists(build)) {
        if (!Exists(build + MARKER)) return Remove(build, error);
        if (Exists(folder)) {
            if (!Remove(retired, error) || !Rename(folder, retired, error)) return false;
        }
        if (!Rename(build, folder, error)) return false;
        // The swap itself on the disk; were it lost, the next Recover finishes it from the marker.
        std::string ignored;
        SyncPath(ParentOf(folder), true, ignored);
        // A marker left inside the live folder is harmless; the next swap replaces the folder.
        ::unlink((folder + MARKER).c_str());
    }
    return Remove(retired, error);
}

bool ProductFolderSwap::RemoveAll(const std::string& folder, std::string& error)
{
    return Remove(BuildFolder(folder), error) && Remove(folder, error) && Remove(RetiredFolder(folder), error);
}

}  // namespace OrvaneClient
