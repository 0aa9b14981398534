// One symbolic link the client created in an installation. The files updater stores in it the
// link's relative path (getFullPath), its target as written in the link (getFullTargetPath) and
// the manifest's link type; the product databases store the three texts as they are.
// A plain value shared by reference count; changed only by the task working on the product.
#pragma once

#include <string>
#include <utility>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class InstalledSymLinkInfo {
public:
    using Ptr = Poco::SharedPtr<InstalledSymLinkInfo>;

    InstalledSymLinkInfo(std::string fullPath, std::string fullTargetPath, std::string type)
        : m_fullPath(std::move(fullPath)), m_fullTargetPath(std::move(fullTargetPath)), m_type(std::move(type))
    {
    }

    const std::string& getFullPath() const { return m_fullPath; }
    const std::string& getFullTargetPath() const { return m_fullTargetPath; }
    const std::string& getType() const { return m_type; }

private:
    std::string m_fullPath;
    std::string m_fullTargetPath;
    std::string m_type;
};

}  // namespace OrvaneClient
