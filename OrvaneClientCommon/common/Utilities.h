// Path and file helpers, the version arithmetic the updater compares with, the 64-bit name hash,
// and the texts of the process return codes. Stateless; safe from any thread. Failures are
// results (false, 0, empty) with one logged line, never exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OrvaneClient {

class Utilities {
public:
    static std::string AppendPath(const std::string& first, const std::string& second);
    static std::string GetRelativePath(const std::string& base, const std::string& target);
    static std::string MakeAbsolutePath(const std::string& path);
    static std::string NormalizePath(const std::string& path);

    static bool CreateDirectoryForFile(const std::string& filePath);
    static bool CreateDirectory(const std::string& path);
    static bool GetFileExists(const std::string& path);
    static bool GetDirectoryExists(const std::string& path);
    static bool DeleteFileOrDirectory(const std::string& path);

    static uint64_t GetFreeSpaceForPath(const std::string& path);
    static bool CheckInternetAccess();

    static uint32_t GetVersionValue(const std::string& version);
    static uint64_t Hash64bit(const std::string& text);

    static std::string ConvertToSQLitePath(const std::string& path);
    static bool TryGetHost(const std::string& url, std::string& host, std::string& path);
    static bool IsFilePath(const std::string& path, std::vector<std::string>& parts);
    static bool IsDirectoryPath(const std::string& path, std::vector<std::string>& parts);

    static std::string GetReturnCodeDescription(int32_t code);
};

}  // namespace OrvaneClient
