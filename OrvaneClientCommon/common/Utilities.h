// Path and file helpers, the version arithmetic the updater compares with, the 64-bit name hash,
// and the texts of the process return codes. Stateless; safe from any thread. Failures are
// results (false, 0, empty) with one logged line, never exceptions.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>
#include <vector>

#include "common/Status.h"

namespace OrvaneClient {

class Utilities {
public:
    static std::string AppendPath(const std::string& first, const std::string& second);
    static std::string GetRelativePath(const std::string& base, const std::string& target);
    static std::string MakeAbsolutePath(const std::string& path);
    static std::string NormalizePath(const std::string& path);

    // Ensures the parent folder of `filePath` exists; a file standing in its place is removed.
    // `status`, when given, receives the path and the OS error of a failure.
    static bool CreateDirectoryForFile(const std::string& filePath, Status* status = nullptr);
    // Ensures a folder exists at `path`, creating parents; a file standing there is replaced.
    static bool CreateDirectory(const std::string& path);
    // True for an existing non-folder, and also when the check itself fails (so callers never
    // overwrite what they could not inspect).
    static bool GetFileExists(const std::string& path);
    static bool GetDirectoryExists(const std::string& path);
    static bool DeleteFileOrDirectory(const std::string& path, Status* status = nullptr);

    static uint64_t GetFreeSpaceForPath(const std::string& path);
    // The process's file-mode creation mask, read without changing it (022 when the system does
    // not tell).
    static mode_t GetProcessUmask();
    static bool CheckInternetAccess();

    // Weighted sum of the dot-separated pieces: piece i of n adds (n - i) * value, modulo 2^32.
    // Not an ordering of versions; the updater compares these sums.
    static uint32_t GetVersionValue(const std::string& version);
    // The 64-bit name hash that identifies files and their operations.
    static uint64_t Hash64bit(const std::string& text);

    static std::string ConvertToSQLitePath(const std::string& path);
    static bool TryGetHost(const std::string& url, std::string& host, std::string& path);
    static bool IsFilePath(const std::string& path, std::vector<std::string>& parts);
    static bool IsDirectoryPath(const std::string& path, std::vector<std::string>& parts);

    // The description of an EReturnCode, in double quotes; "Unknown return code." otherwise.
    static std::string GetReturnCodeDescription(int32_t code);
};

}  // namespace OrvaneClient
