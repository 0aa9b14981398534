/*
 * Maps ids and names to paths under one data folder, and holds the name checks and file helpers
 * used around those paths. The path functions only join strings and check nothing, so a name from
 * outside has to pass IsSafeName() or IsSafeRelativePath() before it is given to them. The helpers
 * are static, report failure by returning false and turn POCO's exceptions into that result.
 */
#include "store-emulator/StoreLayout.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace OrvaneEmulator {

namespace {

// An allow-list of ASCII characters. Slashes, backslashes, control characters and non-ASCII bytes
// are refused in both modes.
bool IsNameCharacter(char c, bool relaxed)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '.' || c == '_' || c == '-') return true;
    return relaxed && (c == ' ' || c == '+' || c == '(' || c == ')' || c == ',' || c == '@' || c == '~');
}

bool IsComponent(const std::string& name, bool relaxed)
{
    // Refuses ".." anywhere, so "a..b" fails too.
    if (name.empty() || name.find("..") != std::string::npos) return false;
    // Only strict names may not begin with a dot; a relative path may contain ".config".
    if (!relaxed && name[0] == '.') return false;
    for (char c : name) {
        if (!IsNameCharacter(c, relaxed)) return false;
    }
    return true;
}

}  // namespace

StoreLayout::StoreLayout(std::string dataDir) : m_dataDir(std::move(dataDir)) {}

std::string StoreLayout::storeSettingsFile() const { return m_dataDir + "/store.json"; }
std::string StoreLayout::productsDir() const { return m_dataDir + "/products"; }
std::string StoreLayout::productDir(const std::string& gameId) const { return productsDir() + "/" + gameId; }
std::string StoreLayout::productStateFile(const std::string& gameId) const { return productDir(gameId) + "/state.json"; }

std::string StoreLayout::productManifestFile(const std::string& gameId, const std::string& name) const
{
    return productDir(gameId) + "/manifests/" + name;
}

std::string StoreLayout::depotObjectFile(const std::string& gameId, const std::string& key) const
{
    return m_dataDir + "/cdn/depots/" + gameId + "/" + key;
}

std::string StoreLayout::redistRepositoryFile() const { return m_dataDir + "/redists/repository.json"; }
std::string StoreLayout::redistManifestFile(const std::string& name) const { return m_dataDir + "/redists/manifests/" + name; }

std::string StoreLayout::redistObjectFile(const std::string& redist, const std::string& key) const
{
    return m_dataDir + "/cdn/redists/" + redist + "/" + key;
}

std::string StoreLayout::gamecardDir(const std::string& gameId) const { return m_dataDir + "/gamecards/" + gameId; }
std::string StoreLayout::updaterListFile(const std::string& name) const { return m_dataDir + "/updater/" + name; }
std::string StoreLayout::updaterFilesDir() const { return m_dataDir + "/updater/files"; }

bool StoreLayout::IsSafeName(const std::string& name)
{
    return IsComponent(name, false);
}

bool StoreLayout::IsSafeRelativePath(const std::string& path)
{
    if (path.empty() || path[0] == '/') return false;
    // Without options the tokenizer keeps empty parts, so "a//b" yields an empty component, which
    // IsComponent() refuses.
    Poco::StringTokenizer parts(path, "/");
    if (parts.count() == 0) return false;
    for (const std::string& part : parts) {
        // A lone "." would pass the relaxed check, so it is refused here.
        if (part == "." || !IsComponent(part, true)) return false;
    }
    // Tested apart, so that "a/" fails however the tokenizer treats an empty last part.
    return path.back() != '/';
}

bool StoreLayout::WriteFileAtomically(const std::string& path, const std::string& contents, std::string& error)
{
    try {
        Poco::File(Poco::Path(path).parent()).createDirectories();
        // Process id and counter together keep writers in other threads and processes off the same
        // temporary file, for example "state.json.tmp4711-0".
        static std::atomic<unsigned> counter{0};
        const std::string temporary =
            path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
            // Closed before the test because buffered data may reach the disk only now, and a full
            // disk shows up here.
            out.close();
            if (!out) {
                error = "cannot write " + temporary;
                Poco::File(temporary).remove();
                return false;
            }
        }
        // The rename replaces an existing file in one step, so a reader sees the old contents or
        // the new, never a part.
        Poco::File(temporary).renameTo(path);
        return true;
    } catch (const Poco::Exception& e) {
        error = "cannot write " + path + ": " + e.displayText();
        return false;
    }
}

bool StoreLayout::ReadWholeFile(const std::string& path, std::string& contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Tests the input stream: for an empty file the insertion sets the fail bit on `buffer` only,
    // so the result is true with empty contents. On failure `contents` is left as it was.
    if (in.bad()) return false;
    contents = buffer.str();
    return true;
}

bool StoreLayout::RegularFileSize(const std::string& path, uint64_t& size)
{
    try {
        Poco::File file(path);
        // Folders count as absent. A file that vanishes between these calls makes POCO throw,
        // which also gives false.
        if (!file.exists() || !file.isFile()) return false;
        size = file.getSize();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace OrvaneEmulator
