#include "subsystems/FileUsage.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace OrvaneClient {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

struct Target {
    std::string path;      // as the caller gave it
    std::string realPath;  // resolved, for maps lines on file systems that report another device
    FileId id;
    bool used = false;
};

bool IdentifyFile(const std::string& path, FileId& id)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
    id = FileId{status.st_dev, status.st_ino};
    return true;
}

std::vector<std::string> ListEntries(const std::string& folder, bool numericOnly)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (numericOnly && name.find_first_not_of("0123456789") != std::string::npos) continue;
        names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

// Marks the targets that are the file `id`; true when every target is marked.
bool MarkById(std::vector<Target>& targets, const FileId& id)
{
    bool all = true;
    for (auto& target : targets) {
        if (target.id == id) target.used = true;
        all = all && target.used;
    }
    return all;
}

bool MarkByLink(std::vector<Target>& targets, const std::string& link)
{
    FileId id{};
    if (!IdentifyFile(link, id)) return false;
    return MarkById(targets, id);
}

// A maps line: address perms offset major:minor inode [path]. The device and inode name the file;
// some layered file systems report the lower layer's, so the path is compared as well.
bool MarkByMaps(std::vector<Target>& targets, const std::string& mapsPath)
{
    std::ifstream maps(mapsPath);
    std::string line;
    bool all = false;
    while (!all && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string address, permissions, offset, device, path;
        unsigned long long inode = 0;
        if (!(fields >> address >> permissions >> offset >> device >> inode) || inode == 0) continue;
        std::getline(fields >> std::ws, path);
        const auto colon = device.find(':');
        if (colon == std::string::npos) continue;
        const unsigned long major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
        const unsigned long minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
        const FileId id{makedev(major, minor), static_cast<ino_t>(inode)};
        all = true;
        for (auto& target : targets) {
            if (target.id == id || (!path.empty() && path == target.realPath)) target.used = true;
            all = all && target.used;
        }
    }
    return all;
}

}  // namespace

std::vector<std::string> FileUsage::findFilesInUse(const std::vector<std::string>& paths, const std::string& procRoot)
{
    std::vector<Target> targets;
    for (const auto& path : paths) {
        Target target;
        if (!IdentifyFile(path, target.id)) continue;
        target.path = path;
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target.realPath = resolved;
            std::free(resolved);
        }
        targets.push_back(std::move(target));
    }

    bool all = targets.empty();
    for (const auto& pid : ListEntries(procRoot, true)) {
        if (all) break;
        const std::string processDir = procRoot + "/" + pid;
        all = MarkByLink(targets, processDir + "/exe");
        if (all) break;
        const std::string fdDir = processDir + "/fd";
        for (const auto& fd : ListEntries(fdDir, true)) {
            all = MarkByLink(targets, fdDir + "/" + fd);
            if (all) break;
        }
        if (all) break;
        all = MarkByMaps(targets, processDir + "/maps");
    }

    std::vector<std::string> used;
    for (const auto& target : targets) {
        if (target.used) used.push_back(target.path);
    }
    return used;
}

bool FileUsage::isFileInUse(const std::string& path, const std::string& procRoot)
{
    return !findFilesInUse({path}, procRoot).empty();
}

}  // namespace OrvaneClient
