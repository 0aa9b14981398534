// One file present in the installation (or support folder): its identity with hash and size,
// whether its content has been verified, and its absolute path.
// Shared by reference count between the product's installed map, the hashing workers' results and
// the database writer; only the thread of the task working on the product changes it.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/SharedPtr.h>

#include "client/FileInformation.h"
#include "client/InstalledFileState.h"

namespace OrvaneClient {

class InstalledFileInfo {
public:
    using Ptr = Poco::SharedPtr<InstalledFileInfo>;

    InstalledFileInfo(FileType type, const std::string& relativePath, InstalledFileState state,
                      const std::string& fullPath)
        : m_fileInfo(type, relativePath), m_state(state), m_fullPath(fullPath)
    {
    }

    InstalledFileState getState() const { return m_state; }
    const FileInformation& getFileInfo() const { return m_fileInfo; }
    const std::string& getFullPath() const { return m_fullPath; }

    // For the database readers and the synchronizer, which learn them after construction.
    void setHash(const std::string& hash) { m_fileInfo.hash = hash; }
    void setSize(uint64_t size) { m_fileInfo.size = size; }

    void hashingStarted() { m_state = IFS_Hashing; }
    void hashingComplete(const std::string& hash)
    {
        m_fileInfo.hash = hash;
        m_state = IFS_Verified;
    }

private:
    FileInformation m_fileInfo;
    InstalledFileState m_state;
    std::string m_fullPath;
};

}  // namespace OrvaneClient
