/*
 * Keeps one refresh token per local account in a JSON file inside the account's configuration
 * folder. The environment or the passwd entry gives the folder, and the digest of the user name
 * gives the member to use. Changes read the whole store, alter that one member in memory and
 * replace the whole file, so other accounts' members survive. Before a write the folder is created
 * and made private. Helpers report problems through a failure text, which the public methods log
 * once at their common exit.
 */
#include "tasks/RefreshTokenProvider.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MD5Engine.h>

#include "common/DurableFile.h"
#include "common/Logger.h"

namespace OrvaneClient {

namespace {

const char* const kFolderName = "orvane";
const char* const kFileName = "Tokens.json";

std::string OsError(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

// The account's passwd entry, read once per call; empty texts when there is none.
void AccountEntry(std::string& name, std::string& home)
{
    // The strings in the entry point into this buffer, so they are copied out before it goes away.
    // A lookup that succeeds without a match returns 0 and leaves the found pointer null, hence
    // both checks.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_name) name = found->pw_name;
        if (found->pw_dir) home = found->pw_dir;
    }
}

// The result decides the member key, so a different name means a different token slot. The passwd
// name comes first, which keeps the key independent of the environment wherever an entry exists.
// The numeric uid is the last resort: uid 1000 gives "1000".
std::string CurrentUserName()
{
    std::string name, home;
    AccountEntry(name, home);
    if (!name.empty()) return name;
    // Containers may run under a uid without a passwd entry; the login name is the next best.
    for (const char* variable : {"USER", "LOGNAME"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return std::to_string(static_cast<unsigned long>(::geteuid()));
}

std::string ConfigHome()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored: it would move with the
    // working folder.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home;
    const char* homeVariable = std::getenv("HOME");
    // HOME must be absolute too, for the same reason; otherwise the home folder of the passwd
    // entry is used. HOME=/home/u gives /home/u/.config.
    if (homeVariable && homeVariable[0] == '/') {
        home = homeVariable;
    } else {
        std::string name;
        AccountEntry(name, home);
    }
    if (home.empty()) return std::string();
    return home + "/.config";
}

// The size check keeps the root folder from becoming an empty text: "/cfg//" becomes "/cfg", while
// "/" stays "/".
std::string TrimTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Creates every missing folder of `path` with 0700; existing ones are left as they are.
bool CreateFolders(const std::string& path, std::string& failure)
{
    std::string partial;
    std::istringstream pieces(path);
    std::string piece;
    while (std::getline(pieces, piece, '/')) {
        // A leading slash or a doubled one yields an empty piece, which names no folder.
        if (piece.empty()) continue;
        partial += "/" + piece;
        // An existing entry is the normal case for the upper folders. EEXIST is also reported when
        // a plain file has the name; the next mkdir below it or the caller's folder check then
        // fails.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            failure = OsError("cannot create folder", partial, errno);
            return false;
        }
    }
    return true;
}

// The store's folder exists, is a folder of this account and is private to it.
bool PreparePrivateFolder(const std::string& folder, std::string& failure)
{
    if (!CreateFolders(folder, failure)) return false;
    struct stat info;
    // stat follows symbolic links, so a linked folder is judged by the type, owner and mode of its
    // target.
    if (::stat(folder.c_str(), &info) != 0) {
        failure = OsError("cannot inspect folder", folder, errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        failure = "not a folder: " + folder;
        return false;
    }
    // Another account's folder could be read (or swapped) by that account: keep no secret there.
    if (info.st_uid != ::geteuid()) {
        failure = "folder " + folder + " belongs to another account";
        return false;
    }
    // The mask picks the group and other bits: 0755 leaves 055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no call. This comes after the owner check, since changing the mode
    // is the owner's right.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        failure = OsError("cannot make folder private", folder, errno);
        return false;
    }
    return true;
}

// Missing and Unreadable are kept apart because set() may start a new store in the first case, but
// in the second would overwrite tokens it could not see.
enum class ReadOutcome { Missing, Read, Unreadable };

// Appends to the text, so callers pass an empty one. After Unreadable it may hold only the first
// part of the file and must not be parsed.
ReadOutcome ReadWholeFile(const std::string& path, std::string& text, std::string& failure)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadOutcome::Missing;
        failure = OsError("cannot read", path, errno);
        return ReadOutcome::Unreadable;
    }
    char buffer[8192];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count == 0) break;
        if (count < 0) {
            // A signal interrupted the read before any data arrived; the same read is simply tried
            // again.
            if (errno == EINTR) continue;
            failure = OsError("cannot read", path, errno);
            ::close(fd);
            return ReadOutcome::Unreadable;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return ReadOutcome::Read;
}

// The store as an object; false when the text is no JSON object.
bool ParseStore(const std::string& text, Poco::JSON::Object::Ptr& store)
{
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(text);
        // Valid JSON can have another root, such as an array, and extracting the wrong type would
        // throw.
        if (root.type() != typeid(Poco::JSON::Object::Ptr)) return false;
        store = root.extract<Poco::JSON::Object::Ptr>();
        return !store.isNull();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Replaces `path` with `text` durably (a crash leaves the old or the new store, never a mix),
// through a temporary file that is private from its creation.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& failure)
{
    const Status status = DurableFile::Replace(path, text, 0600);
    if (!status.ok()) failure = status.message();
    return status.ok();
}

std::string Compact(const Poco::JSON::Object::Ptr& store)
{
    std::ostringstream out;
    store->stringify(out, 0);
    return out.str();
}

// An empty result means no configuration folder is known; GetTokensFilePath() passes that on, and
// the public methods test for it before touching the disk.
std::string StoreFolder()
{
    const std::string home = ConfigHome();
    if (home.empty()) return std::string();
    return TrimTrailingSlashes(home) + "/" + kFolderName;
}

}  // namespace

std::string RefreshTokenProvider::AccountKeyFor(const std::string& userName)
{
    Poco::MD5Engine md5;
    md5.update(userName.data(), userName.size());
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string RefreshTokenProvider::GetCurrentAccountKey() { return AccountKeyFor(CurrentUserName()); }

std::string RefreshTokenProvider::GetTokensFilePath()
{
    const std::string folder = StoreFolder();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool RefreshTokenProvider::get(std::string& token)
{
    const std::string path = GetTokensFilePath();
    if (path.empty()) return false;
    std::string text, failure;
    const ReadOutcome outcome = ReadWholeFile(path, text, failure);
    if (outcome == ReadOutcome::Missing) return false;
    Poco::JSON::Object::Ptr store;
    if (outcome == ReadOutcome::Unreadable || !ParseStore(text, store)) {
        Logger::LogWarning("Failed to deserialize file %s.", path.c_str());
        return false;
    }
    // An absent member, one that is not a string and an empty string all leave the local text
    // empty and count as no token. The caller's argument is written only on success.
    const Poco::Dynamic::Var value = store->get(GetCurrentAccountKey());
    std::string stored;
    if (value.isString()) stored = value.extract<std::string>();
    if (stored.empty()) {
        Logger::LogWarning("Failed to get user refreshToken");
        return false;
    }
    token = stored;
    return true;
}

bool RefreshTokenProvider::set(const std::string& token)
{
    std::string failure;
    return set(token, failure);
}

bool RefreshTokenProvider::set(const std::string& token, std::string& failure)
{
    const std::string folder = StoreFolder();
    const std::string path = GetTokensFilePath();
    if (path.empty()) {
        failure = "no configuration folder: neither XDG_CONFIG_HOME nor a home folder is known";
    } else if (PreparePrivateFolder(folder, failure)) {
        std::string text;
        const ReadOutcome outcome = ReadWholeFile(path, text, failure);
        if (outcome != ReadOutcome::Unreadable) {
            Poco::JSON::Object::Ptr store;
            if (outcome == ReadOutcome::Missing) {
                store = new Poco::JSON::Object;
            } else if (!ParseStore(text, store)) {
                // The file was readable but holds no JSON object, so there are no members to carry
                // over and the new store starts with this token alone.
                Logger::LogWarning("Failed to deserialize file %s.", path.c_str());
                store = new Poco::JSON::Object;
            }
            store->set(GetCurrentAccountKey(), token);
            // The only successful exit; each failing branch falls through to the shared log lines
            // with its reason already in the failure text.
            if (ReplaceFile(path, Compact(store), failure)) return true;
        }
    }
    Logger::LogWarning("Failed to set user refreshToken");
    Logger::LogError("Refresh token store: %s", failure.c_str());
    return false;
}

bool RefreshTokenProvider::remove()
{
    std::string failure;
    return remove(failure);
}

bool RefreshTokenProvider::remove(std::string& failure)
{
    const std::string folder = StoreFolder();
    const std::string path = GetTokensFilePath();
    // Without a known folder no token can be stored, so the promised end state already holds.
    if (path.empty()) return true;
    std::string text;
    const ReadOutcome outcome = ReadWholeFile(path, text, failure);
    if (outcome == ReadOutcome::Missing) return true;
    if (outcome == ReadOutcome::Read) {
        Poco::JSON::Object::Ptr store;
        const bool parsed = ParseStore(text, store);
        const std::string key = GetCurrentAccountKey();
        if (!parsed) {
            Logger::LogWarning("Failed to deserialize file %s.", path.c_str());
            // Text that is no JSON object cannot be searched for the member, so the file is
            // replaced by an empty object; removing the absent key from it changes nothing.
            store = new Poco::JSON::Object;
        } else if (!store->has(key)) {
            // Nothing to remove, so the file is not rewritten and the folder is left as it is.
            return true;
        }
        store->remove(key);
        if (PreparePrivateFolder(folder, failure) && ReplaceFile(path, Compact(store), failure)) return true;
    }
    Logger::LogWarning("Failed to remove user refreshToken");
    Logger::LogError("Refresh token store: %s", failure.c_str());
    return false;
}

}  // namespace OrvaneClient
