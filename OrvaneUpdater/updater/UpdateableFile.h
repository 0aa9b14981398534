// One entry of an update file list: where the file lives below the folder holding the client
// bundle, the MD5 its content must have, and the zip archive that brings it. It finds out
// whether the installed copy or a copy in the download folder already matches, and holds the
// download attempts spent on it. The path is checked when the entry is made (see SafeTree);
// an entry whose path is refused is not valid() and is never touched on disk.
//
// Belongs to the updater's one thread. Failures are results with one logged line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "updater/SafeTree.h"

namespace OrvaneClient {

class UpdateableFile {
public:
    enum EState : int32_t {
        STATE_NOT_CHECKED = 654,
        STATE_NEEDS_DOWNLOAD = 655,
        STATE_DOWNLOADED = 656,  // a verified copy waits in the download folder
        STATE_UP_TO_DATE = 657,
    };

    UpdateableFile(std::string resource, std::string hash, std::string path);

    const std::string& getResource() const { return m_resource; }
    const std::string& getHash() const { return m_hash; }
    const std::string& getPath() const { return m_path; }
    const SafeTree::Components& getComponents() const { return m_components; }
    // False when the path was refused; getPathProblem() then says why.
    bool valid() const { return m_valid; }
    const std::string& getPathProblem() const { return m_pathProblem; }

    EState getState() const { return m_state; }
    uint32_t getAttempts() const { return m_attempts; }
    void addAttempt() { ++m_attempts; }

    // Compares the installed copy and the downloaded copy with the hash and sets the state; a
    // downloaded copy that does not match is deleted.
    void checkLocalState(const std::string& installationPath, const std::string& downloadFolder);

    // Whether the file at root + path has the expected hash. A mismatch adds one to `counter`.
    bool checkFile(const std::string& root, const std::string& hash, uint32_t& counter) const;
    // MD5 of the file at root + path as lowercase hexadecimal; links are never followed.
    bool calculateHash(const std::string& root, std::string& hex) const;
    // Deletes the copy at root + path.
    void deleteOldFile(const std::string& root) const;

private:
    std::string m_resource;
    std::string m_hash;
    std::string m_path;
    SafeTree::Components m_components;
    bool m_valid = false;
    std::string m_pathProblem;
    EState m_state = STATE_NOT_CHECKED;
    uint32_t m_attempts = 0;
};

using UpdateableFilePtr = std::shared_ptr<UpdateableFile>;

}  // namespace OrvaneClient
