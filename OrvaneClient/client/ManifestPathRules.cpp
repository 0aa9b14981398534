#include "client/ManifestPathRules.h"

#include <vector>

namespace OrvaneClient {

namespace {

std::vector<std::string> SplitComponents(const std::string& path)
{
    std::vector<std::string> components;
    std::string current;
    for (const char c : path) {
        if (c == '/') {
            components.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    components.push_back(current);
    return components;
}

}  // namespace

bool ManifestPathRules::IsSafeRelativePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return false;
    for (const std::string& component : SplitComponents(path)) {
        if (component == "..") return false;
    }
    return true;
}

bool ManifestPathRules::IsSafeLinkTarget(const std::string& linkPath, const std::string& target)
{
    if (!IsSafeRelativePath(linkPath) || target.empty() || target[0] == '/') return false;
    // The target resolves from the folder that holds the link.
    std::vector<std::string> linkComponents = SplitComponents(linkPath);
    linkComponents.pop_back();
    long depth = 0;
    for (const std::string& component : linkComponents) {
        if (!component.empty() && component != ".") ++depth;
    }
    for (const std::string& component : SplitComponents(target)) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

}  // namespace OrvaneClient
