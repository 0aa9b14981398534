/*
 * Wraps POCO's path and file classes, statvfs, /proc and GIO behind static functions that share no
 * data. The functions that touch files catch POCO's exceptions and turn them into a return value;
 * the two that take a Status pass every result through Status::Report, so the bool and the Status
 * agree. The path-splitting functions at the end work on the text alone and never look at the
 * disk.
 */
#include "common/Utilities.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include <sys/statvfs.h>

#include <gio/gio.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include "common/Logger.h"

namespace OrvaneClient {

// Treats `first` as a folder whether or not it ends in a slash: "/a/b" and "c" give "/a/b/c". An
// absolute `second` does not replace `first`; its folders are added below it, so "/a" and "/b/c"
// give "/a/b/c".
std::string Utilities::AppendPath(const std::string& first, const std::string& second)
{
    Poco::Path joined(first);
    joined.makeDirectory();
    joined.append(Poco::Path(second));
    return joined.toString();
}

// Drops the leading folders both paths share and keeps the rest of `target`: base "/g/x" and
// target "/g/x/d/a.bin" give "d/a.bin". No ".." is ever added for base folders the target lacks,
// so the result leads back to the target only when the target lies below the base.
std::string Utilities::GetRelativePath(const std::string& base, const std::string& target)
{
    Poco::Path basePath(base);
    // Without this, the last part of a base written without a trailing slash would count as a file
    // name, not a folder, and would stay in the result as "x/d/a.bin".
    basePath.makeDirectory();
    Poco::Path targetPath(target);
    int shared = 0;
    while (shared < basePath.depth() && shared < targetPath.depth() && basePath[shared] == targetPath[shared]) {
        ++shared;
    }
    Poco::Path relative;
    for (int i = shared; i < targetPath.depth(); ++i) relative.pushDirectory(targetPath[i]);
    relative.setFileName(targetPath.getFileName());
    return relative.toString(Poco::Path::PATH_UNIX);
}

// A relative path is resolved against the current working directory, so the result depends on when
// it is called.
std::string Utilities::MakeAbsolutePath(const std::string& path)
{
    return Poco::Path(path).makeAbsolute().toString();
}

// Only the separators change; "." and ".." parts and doubled slashes stay as they are.
std::string Utilities::NormalizePath(const std::string& path)
{
    return Poco::replace(path, "\\", "/");
}

// The last part of `filePath` is not created. A path ending in a slash names a folder, so for
// "/a/b/" the parent ensured is "/a".
bool Utilities::CreateDirectoryForFile(const std::string& filePath, Status* status)
{
    const Poco::Path parentPath = Poco::Path(filePath).makeParent();
    // A bare file name lives in the current folder, which exists.
    if (parentPath.toString().empty()) return Status::Report(Status::OK(), status);
    Poco::File parent(parentPath);
    try {
        if (parent.exists()) {
            if (parent.isDirectory()) return Status::Report(Status::OK(), status);
            // The inner try lets a failed removal be reported as "cannot remove"; the outer
            // handler would call it "cannot create folder". Once the file is removed it is not put
            // back if creating the folder then fails.
            try {
                parent.remove();
            } catch (const Poco::Exception& e) {
                Logger::LogError("Could not create directory for file %s: Error removing file.", filePath.c_str());
                return Status::Report(Status::FromException("cannot remove", parent.path(), e), status);
            }
        }
        parent.createDirectories();
        return Status::Report(Status::OK(), status);
    } catch (const Poco::Exception& e) {
        Logger::LogError("Could not create directory for file %s: Error creating directory.", filePath.c_str());
        return Status::Report(Status::FromException("cannot create folder", parent.path(), e), status);
    }
}

bool Utilities::CreateDirectory(const std::string& path)
{
    try {
        Poco::File directory(path);
        if (directory.exists()) {
            if (directory.isDirectory()) return true;
            // A file in the way is replaced: the caller needs a folder at this path, and answering
            // true with neither a file nor a folder there would only move the failure elsewhere.
            directory.remove();
        }
        directory.createDirectories();
        return true;
    } catch (const Poco::Exception&) {
        Logger::LogError("Could not create directory '%s'.", path.c_str());
        return false;
    }
}

bool Utilities::GetFileExists(const std::string& path)
{
    try {
        Poco::File file(path);
        return file.exists() && !file.isDirectory();
    } catch (const Poco::Exception&) {
        return true;
    }
}

// An error counts as "no folder" here, the reverse of GetFileExists, which answers true when its
// check fails.
bool Utilities::GetDirectoryExists(const std::string& path)
{
    try {
        Poco::File directory(path);
        return directory.exists() && directory.isDirectory();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// A path that does not exist counts as success, so deleting twice is harmless. A folder goes with
// everything in it.
bool Utilities::DeleteFileOrDirectory(const std::string& path, Status* status)
{
    const std::string absolute = MakeAbsolutePath(path);
    try {
        Poco::File entry(absolute);
        if (!entry.exists()) return Status::Report(Status::OK(), status);
        entry.remove(entry.isDirectory());
        return Status::Report(Status::OK(), status);
    } catch (const Poco::Exception& e) {
        Logger::LogError("Could not remove file or directory: %s", absolute.c_str());
        return Status::Report(Status::FromException("cannot remove", absolute, e), status);
    }
}

// Returns 0 both for a full volume and for a failed check; only the log tells them apart. For
// "/data/games/new/a.pak" where only "/data" exists, the probe steps up through "/data/games/new/"
// and "/data/games/" and measures "/data/".
uint64_t Utilities::GetFreeSpaceForPath(const std::string& path)
{
    std::string existing;
    try {
        Poco::Path probe(path);
        Poco::File file(probe);
        if (file.exists() && !file.isDirectory()) probe.makeParent();
        // Walk up to the nearest folder that exists: the volume is the one it will be created on.
        while (!Poco::File(probe).exists() && probe.depth() > 0) probe.makeParent();
        existing = probe.toString();
    } catch (const Poco::Exception& e) {
        Logger::LogError("GetFreeSpace failed. Exception: %s:", e.displayText().c_str());
        return 0;
    }
    struct statvfs stats {};
    if (::statvfs(existing.c_str(), &stats) != 0) {
        Logger::LogError("Could not check free space on path %s, last error = %s.", path.c_str(), std::strerror(errno));
        return 0;
    }
    // f_bavail leaves out the blocks reserved for privileged users, and it is counted in units of
    // f_frsize. Both are widened first so the product cannot overflow a 32-bit type: 2,000,000
    // blocks of 4096 bytes are already 8,192,000,000 bytes.
    return static_cast<uint64_t>(stats.f_bavail) * static_cast<uint64_t>(stats.f_frsize);
}

mode_t Utilities::GetProcessUmask()
{
    // umask() can only be read by setting it, which would race with files other threads create;
    // the kernel reports it in /proc instead.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") != 0) continue;
        try {
            // The value is octal text after a tab, which stoul skips: "0022" becomes 022, which is
            // 18 in decimal. The mask keeps only the permission bits.
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        } catch (const std::exception&) {
            break;
        }
    }
    // Reached when the file cannot be opened, has no "Umask:" line, or holds a value that does not
    // parse.
    return 022;
}

bool Utilities::CheckInternetAccess()
{
    // GIO owns this shared monitor, so it must not be unreferenced here.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor) return false;
    // Only purely local connectivity is ruled out; a limited connection or one behind a login
    // portal still counts as access. No host is contacted by this code.
    return g_network_monitor_get_network_available(monitor) &&
           g_network_monitor_get_connectivity(monitor) != G_NETWORK_CONNECTIVITY_LOCAL;
}

// "1.2.3" gives 3*1 + 2*2 + 1*3 = 10. The weights depend on the number of pieces, so "1.2" gives
// 2*1 + 1*2 = 4.
uint32_t Utilities::GetVersionValue(const std::string& version)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // Empty pieces are kept and shift the weights: "1.2." has three pieces and gives 3*1 + 2*2 + 0
    // = 7.
    while (true) {
        const auto dot = version.find('.', start);
        pieces.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    uint32_t sum = 0;
    const size_t count = pieces.size();
    for (size_t i = 0; i < count; ++i) {
        // Parsed wide so that a large piece still adds its value modulo 2^32 instead of nothing.
        Poco::Int64 value = 0;
        // A piece that is not a number adds nothing but still counts towards the weights: "1.x.3"
        // gives 3 + 0 + 3 = 6.
        if (Poco::NumberParser::tryParse64(pieces[i], value, ',')) {
            sum += static_cast<uint32_t>(count - i) * static_cast<uint32_t>(value);
        }
    }
    return sum;
}

// Each byte is added before the multiplication, so the order of the characters matters; the
// arithmetic wraps modulo 2^64. Empty text gives the starting value. Changing either constant
// changes the hash of every name.
uint64_t Utilities::Hash64bit(const std::string& text)
{
    uint64_t hash = 0x2AAAAAAAAAAAAB67ULL;
    for (const char c : text) {
        // Bytes above 127 are sign-extended, so 0xE9 adds -23, not 233. The explicit signed char
        // keeps the result the same on platforms where plain char is unsigned.
        const int64_t widened = static_cast<signed char>(c);
        hash = (hash + static_cast<uint64_t>(widened)) * 0x2AAAAAAAAAAAAB6FULL;
    }
    return hash;
}

std::string Utilities::ConvertToSQLitePath(const std::string& path)
{
    return "sqlite:////" + Poco::Path(path).toString(Poco::Path::PATH_UNIX);
}

// `host` comes without the port, and `path` comes percent-decoded and without the query. True
// means only that the text parsed: a relative reference leaves `host` empty. When parsing fails,
// both outputs keep their earlier values.
bool Utilities::TryGetHost(const std::string& url, std::string& host, std::string& path)
{
    try {
        Poco::URI uri(url);
        host = uri.getHost();
        path = uri.getPath();
        return true;
    } catch (const Poco::Exception&) {
        Logger::LogError("Could not resolve hostname from %s.", url.c_str());
        return false;
    }
}

// A path counts as a file when its last part contains a dot. The folders, the name and the
// extension are appended to `parts`, which is not cleared first: "a/b/c.tar.gz" adds "a", "b",
// "c.tar", "gz". On false, `parts` is untouched.
bool Utilities::IsFilePath(const std::string& path, std::vector<std::string>& parts)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string directories = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!directories.empty()) {
        Poco::StringTokenizer tokens(directories, "/");
        for (const auto& token : tokens) parts.push_back(token);
    }
    const auto extension = fileName.rfind('.');
    parts.push_back(fileName.substr(0, extension));
    parts.push_back(fileName.substr(extension + 1));
    return true;
}

// Needs at least one slash and no dot in the last piece; dots in earlier pieces do not matter, so
// "v1.2/bin" passes. A trailing slash adds an empty last piece: "a/b/" gives "a", "b", "". A bare
// name such as "a" is rejected here and by IsFilePath.
bool Utilities::IsDirectoryPath(const std::string& path, std::vector<std::string>& parts)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The pieces are gathered locally first so that a rejected path leaves `parts` as it was.
    if (pieces.size() < 2 || pieces.back().find('.') != std::string::npos) return false;
    parts.insert(parts.end(), pieces.begin(), pieces.end());
    return true;
}

std::string Utilities::GetReturnCodeDescription(int32_t code)
{
    static const std::map<int32_t, const char*> kDescriptions = {
        {0, "Returned successfully."},
        {-1, "Message passed in argument has been sent successfully to another client."},
        {-2, "Client asked another client to shutdown gracefully."},
        {-3, "Command passed in argument is not supported."},
        {-4, "Client could not start because previous instance has not been closed yet."},
        {-5, "Client could not start because OrvaneService disallowed to run."},
        {-6, "Could not send shutdown message to another client, because ClientUpdater is running."},
        {-7, "GameId passed in argument is not recognized."},
        {-8, "Client did not send message, because there is no client to receive message."},
        {-9, "Client could not start because another instance is running."},
        {-10, "Client could not start because updater is running."},
        {-11, "Crash Reporer has not been initialized properly."},
        {-12, "Service has been launched as application, not a service."},
        {-13, "Dispatch table is invalid."},
        {-14, "Another instance of Service is already running."},
        {-15, "Update is not needed. Everything is up-to-date."},
        {-16, "Not enought parameters has been passed to Updater."},
        {-17, "Another instance of Updater is already running."},
        {-18, "Updater could not download update metadata."},
        {-19, "Updater could not parse update metadata."},
        {-20, "Updater failed downloading files"},
        {-21, "Updater failed moving files"},
        {-22, "Updater has been launched by non-priviledged user."},
        {-23, "Service require priviledged account."},
        {-24, "Could not install service."},
        {-25, "Could not start service."},
        {-27, "Launching Updater; exiting."},
        {-30, "Orvane Client does not support this OS version"},
        {-31, "Privilige deelevation is needed"},
        {-32, "Updater will attempt fallback run"},
        {-33, "GameId passed in argument is already installed"},
    };
    // Codes without an entry, such as -26, -28 and -29, get the unquoted fallback text.
    const auto found = kDescriptions.find(code);
    if (found == kDescriptions.end()) return "Unknown return code.";
    return std::string("\"") + found->second + "\"";
}

}  // namespace OrvaneClient
