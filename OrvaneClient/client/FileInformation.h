// The identity of one product file: kind, relative path (with "/" separators, exactly as the
// manifest writes it), content hash, size and install attributes. A plain value; pathHash always
// follows path (every constructor and setPath compute it), so change the path only through setPath.
#pragma once

#include <cstdint>
#include <string>

#include "client/FileType.h"

namespace OrvaneClient {

class FileInformation {
public:
    FileInformation() = default;
    FileInformation(FileType type, const std::string& path);
    FileInformation(FileType type, const std::string& path, const std::string& hash, uint64_t size);
    FileInformation(FileType type, const std::string& path, const std::string& hash, uint64_t size, bool hidden,
                    bool executable);
    virtual ~FileInformation() = default;

    // Type, path, size and hash all equal (texts compared exactly, case-sensitive).
    bool matchesFully(const FileInformation& other) const;
    // Type, path and size equal; the hash is not compared.
    bool matchesExceptHash(const FileInformation& other) const;

    FileType getType() const { return type; }
    const std::string& getPath() const { return path; }
    uint64_t getPathHash() const { return pathHash; }
    const std::string& getHash() const { return hash; }
    uint64_t getSize() const { return size; }
    bool isHidden() const { return hidden; }
    bool isExecutable() const { return executable; }

    void setPath(const std::string& newPath);

    FileType type = FT_GameFile;
    std::string path;
    uint64_t pathHash = 0;  // Utilities::Hash64bit(path)
    std::string hash;       // lowercase hexadecimal MD5; empty when not known
    uint64_t size = 0;
    bool hidden = false;
    bool executable = false;
};

}  // namespace OrvaneClient
