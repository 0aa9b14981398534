#include "serialization/ProductFolderSwap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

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

// The stores are closed before the marker is written, so everything they hold is already in the
// operating system's hands when the marker appears.
bool WriteMarker(const std::string& folder, std::string& error)
{
    const std::string path = folder + MARKER;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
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
    if (!WriteMarker(BuildFolder(folder), error)) return false;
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
