// Which paths from manifests may reach the disk. Manifests are outside input: a path that is
// absolute or has a ".." component could write anywhere, and a link whose target climbs above the
// installation folder would expose files outside it. Stateless; any thread.
#pragma once

#include <string>

namespace OrvaneClient {

class ManifestPathRules {
public:
    // A relative path ("/" separated) with no ".." component. Empty counts as relative.
    static bool IsSafeRelativePath(const std::string& path);
    // The link at `linkPath` (relative to the installation folder) pointing at `target` stays inside
    // that folder: the target is relative, climbs ("..") only at its start and never above the
    // folder's root. The link's own folder must be a real folder for this to hold on disk (the
    // installer never creates a link below another link).
    static bool IsSafeLinkTarget(const std::string& linkPath, const std::string& target);
    // The product's folder below the library: relative, naming at least one folder, with no "."
    // or ".." component ("\\" counts as a separator).
    static bool IsSafeInstallDirectory(const std::string& path);
};

}  // namespace OrvaneClient
