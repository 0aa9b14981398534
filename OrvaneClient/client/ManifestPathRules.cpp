#include "client/ManifestPathRules.h"

#include <vector>

namespace OrvaneClient {

namespace {

std::vector<std::string> SplitComponents(const std::string& path, bool backslashSeparates = false)
{
    std::vector<std::string> components;
    std::string current;
    for (const char c : path) {
        if (c == '/' || (backslashSeparates && c == '\\')) {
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
    // Climbing is allowed only before the first name: "x/.." would climb from wherever "x" really
    // leads, and "x" may be another link (one to "." makes "x/.." the folder above this one).
    bool descended = false;
    for (const std::string& component : SplitComponents(target)) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (descended || --depth < 0) return false;
        } else {
            descended = true;
        }
    }
    return true;
}

bool ManifestPathRules::IsSafeInstallDirectory(const std::string& path)
{
    // The stored folder turns "\\" into "/", so both separate here.
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    bool named = false;
    for (const std::string& component : SplitComponents(path, true)) {
        if (component == "." || component == "..") return false;
        named = named || !component.empty();
    }
    return named;
}

}  // namespace OrvaneClient
