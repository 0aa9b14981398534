// Where everything lives in the emulator's data folder, and the few file helpers the publisher
// and the services share. Every name that comes from a request or a description goes through
// `IsSafeName` / `IsSafeRelativePath` before it becomes part of a path, so no request can reach
// outside the data folder. Stateless apart from the folder; safe from any thread.
//
//   store.json                               accounts and settings (optional)
//   products/<gameId>/state.json             timestamps, root manifest, game ids, objects
//   products/<gameId>/manifests/<name>       product and depot manifests
//   cdn/depots/<gameId>/<key>                depot file objects
//   redists/repository.json                  the redistributables repository
//   redists/manifests/<name>                 redistributable depot manifests
//   cdn/redists/<redist>/<key>               redistributable file objects
//   gamecards/<gameId>/...                   game card pages
//   updater/<list>.json, updater/files/...   the updater's file lists and zip archives
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneEmulator {

class StoreLayout {
public:
    explicit StoreLayout(std::string dataDir);

    const std::string& dataDir() const { return m_dataDir; }
    std::string storeSettingsFile() const;
    std::string productDir(const std::string& gameId) const;
    std::string productStateFile(const std::string& gameId) const;
    std::string productManifestFile(const std::string& gameId, const std::string& name) const;
    std::string depotObjectFile(const std::string& gameId, const std::string& key) const;
    std::string productsDir() const;
    std::string redistRepositoryFile() const;
    std::string redistManifestFile(const std::string& name) const;
    std::string redistObjectFile(const std::string& redist, const std::string& key) const;
    std::string gamecardDir(const std::string& gameId) const;
    std::string updaterListFile(const std::string& name) const;
    std::string updaterFilesDir() const;

    // One path component of letters, digits, ".", "_" and "-", not starting with "." and without "..".
    static bool IsSafeName(const std::string& name);
    // "/"-separated components that are each safe by `IsSafeName` rules, except that spaces and
    // a few punctuation characters are allowed inside them; never absolute, never "..".
    static bool IsSafeRelativePath(const std::string& path);

    // Writes the whole file through a temporary file in the same folder and a rename, creating
    // parent folders. False on any failure, with the reason in `error`.
    static bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string& error);
    // The whole file; false when it cannot be read.
    static bool ReadWholeFile(const std::string& path, std::string& contents);
    // Size of a regular file; false when there is none.
    static bool RegularFileSize(const std::string& path, uint64_t& size);

private:
    std::string m_dataDir;
};

}  // namespace OrvaneEmulator
