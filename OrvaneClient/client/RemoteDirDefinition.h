// One directory a depot asks for: its relative path and whether it belongs under the support
// folder instead of the installation folder. Shared read-only once read.
#pragma once

#include <string>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class RemoteDirDefinition {
public:
    using Ptr = Poco::SharedPtr<RemoteDirDefinition>;

    RemoteDirDefinition() = default;
    RemoteDirDefinition(bool support_, const std::string& path_) : support(support_), path(path_) {}

    bool isSupport() const { return support; }
    const std::string& getPath() const { return path; }

    bool support = false;
    std::string path;
};

}  // namespace OrvaneClient
