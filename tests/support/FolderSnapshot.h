// What a folder holds, to tell whether anything in it changed: every item below it (links not
// followed) with its kind, mode and content or link target, by relative path. Header-only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace OrvaneTest {

inline void CollectSnapshot(const std::string& root, const std::string& relative, std::map<std::string, std::string>& into)
{
    const std::string here = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(here.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + path;
        struct stat info {};
        ::lstat(full.c_str(), &info);
        const std::string mode = std::to_string(info.st_mode);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(full.c_str(), target, sizeof(target));
            into[path] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(info.st_mode)) {
            into[path] = "dir " + mode;
            CollectSnapshot(root, path, into);
        } else {
            into[path] = "file " + mode + " " + ReadFile(full);
        }
    }
}

inline std::map<std::string, std::string> FolderSnapshot(const std::string& root)
{
    std::map<std::string, std::string> items;
    CollectSnapshot(root, "", items);
    return items;
}

}  // namespace OrvaneTest
