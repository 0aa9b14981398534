/*
 * Finds which of the given files are in use by walking the process table under procRoot. The paths
 * are first turned into lookup tables keyed by file identity and by resolved path; then each
 * process's program link, open descriptors and memory maps are checked against them and matches
 * are marked. The walk stops as soon as everything has been marked, and the marked paths are
 * returned in the order they were given. All state lives in one Targets object per call.
 */
#include "subsystems/FileUsage.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>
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

struct FileIdHash {
    size_t operator()(const FileId& id) const
    {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.device) * 1000003ULL ^
                                               static_cast<unsigned long long>(id.inode));
    }
};

// stat() follows links, so the exe and fd entries of a process give the identity of the file they
// lead to, not of the link. Folders are refused.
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
    // An unreadable or vanished folder gives an empty list, so the caller's loop simply has
    // nothing to check for that process.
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

// The files asked about, found by what they are (device and inode) and by their resolved path.
// An update asks about every file of a game at once, so lookups are hashed.
class Targets {
public:
    // Paths that cannot be identified (missing, or a folder) are dropped here and so can never be
    // reported. If none remains, allUsed() is true at once and no process is examined.
    explicit Targets(const std::vector<std::string>& paths)
    {
        for (const auto& path : paths) {
            FileId id{};
            if (!IdentifyFile(path, id)) continue;
            const size_t index = m_paths.size();
            m_paths.push_back(path);
            m_used.push_back(false);
            // One identity may stand for several paths: if entries 0 and 2 are hard links to one
            // file, its list is {0, 2}, and a single match marks both.
            m_byId[id].push_back(index);
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                m_byRealPath[resolved].push_back(index);
                // realpath() with a null buffer allocates its result with malloc, so it is
                // released with free.
                std::free(resolved);
            }
        }
    }

    bool allUsed() const { return m_usedCount == m_paths.size(); }

    void markLink(const std::string& link)
    {
        FileId id{};
        if (IdentifyFile(link, id)) markId(id);
    }

    void markId(const FileId& id)
    {
        const auto found = m_byId.find(id);
        if (found != m_byId.end()) mark(found->second);
    }

    void markRealPath(const std::string& path)
    {
        const auto found = m_byRealPath.find(path);
        if (found != m_byRealPath.end()) mark(found->second);
    }

    std::vector<std::string> used() const
    {
        std::vector<std::string> result;
        for (size_t i = 0; i < m_paths.size(); ++i) {
            if (m_used[i]) result.push_back(m_paths[i]);
        }
        return result;
    }

private:
    void mark(const std::vector<size_t>& indices)
    {
        for (const size_t index : indices) {
            // Counted only on the first marking. A file seen in many processes would otherwise
            // push the count past the number of paths, and allUsed() would miss its equality.
            if (!m_used[index]) ++m_usedCount;
            m_used[index] = true;
        }
    }

    std::vector<std::string> m_paths;
    std::vector<bool> m_used;
    size_t m_usedCount = 0;
    std::unordered_map<FileId, std::vector<size_t>, FileIdHash> m_byId;
    std::unordered_map<std::string, std::vector<size_t>> m_byRealPath;
};

// A maps line: address perms offset major:minor inode [path]. The device and inode name the file;
// some layered file systems report the lower layer's, so the path is compared as well.
void MarkMapped(Targets& targets, const std::string& mapsPath)
{
    std::ifstream maps(mapsPath);
    std::string line;
    while (!targets.allUsed() && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string address, permissions, offset, device, path;
        unsigned long long inode = 0;
        // Inode 0 means a mapping with no file behind it, such as the heap or a stack.
        if (!(fields >> address >> permissions >> offset >> device >> inode) || inode == 0) continue;
        // The rest of the line is taken whole because a path may contain spaces; with no path on
        // the line it stays empty.
        std::getline(fields >> std::ws, path);
        const auto colon = device.find(':');
        if (colon == std::string::npos) continue;
        // Both halves of the device are hexadecimal: "fd:01" becomes major 253, minor 1, which
        // makedev() joins into the form stat() reports.
        const unsigned long major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
        const unsigned long minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
        targets.markId(FileId{makedev(major, minor), static_cast<ino_t>(inode)});
        if (!path.empty()) targets.markRealPath(path);
    }
}

}  // namespace

std::vector<std::string> FileUsage::findFilesInUse(const std::vector<std::string>& paths, const std::string& procRoot)
{
    Targets targets(paths);
    for (const auto& pid : ListEntries(procRoot, true)) {
        if (targets.allUsed()) break;
        const std::string processDir = procRoot + "/" + pid;
        targets.markLink(processDir + "/exe");
        const std::string fdDir = processDir + "/fd";
        for (const auto& fd : ListEntries(fdDir, true)) {
            if (targets.allUsed()) break;
            targets.markLink(fdDir + "/" + fd);
        }
        // Maps are read as well as descriptors because a mapping outlives the descriptor it was
        // made from: a loaded library is usually closed already.
        MarkMapped(targets, processDir + "/maps");
    }
    return targets.used();
}

bool FileUsage::isFileInUse(const std::string& path, const std::string& procRoot)
{
    return !findFilesInUse({path}, procRoot).empty();
}

}  // namespace OrvaneClient
