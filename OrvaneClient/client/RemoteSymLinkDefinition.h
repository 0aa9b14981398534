// One symbolic link a depot asks for: where it is created (relative path), its content (the
// target, used as given) and the manifest's link type, kept and handed on unchanged. The reader
// only accepts targets that stay inside the installation folder. Shared read-only once read.
#pragma once

#include <string>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class RemoteSymLinkDefinition {
public:
    using Ptr = Poco::SharedPtr<RemoteSymLinkDefinition>;

    RemoteSymLinkDefinition() = default;
    RemoteSymLinkDefinition(const std::string& path_, const std::string& target_, const std::string& symlinkType_)
        : path(path_), target(target_), symlinkType(symlinkType_)
    {
    }

    const std::string& getPath() const { return path; }
    const std::string& getTarget() const { return target; }
    const std::string& getSymlinkType() const { return symlinkType; }

    std::string path;
    std::string target;
    std::string symlinkType;
};

}  // namespace OrvaneClient
