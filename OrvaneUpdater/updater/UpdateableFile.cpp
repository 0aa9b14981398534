/*
 * Decides what an update has to do with one listed file by hashing two copies of it, one below the
 * installation folder and one below the download folder. checkLocalState() runs checkFile() on
 * both, which reads the content through calculateHash(), and turns the answers into the state the
 * Updater acts on. Disk access goes through SafeTree with the components split in the constructor,
 * so a refused path reaches no file.
 */
#include "updater/UpdateableFile.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "common/Logger.h"

namespace OrvaneClient {

UpdateableFile::UpdateableFile(std::string resource, std::string hash, std::string path)
    : m_resource(std::move(resource)), m_hash(std::move(hash)), m_path(std::move(path))
{
    // Splits m_path and not the parameter, whose text has already been moved away.
    m_valid = SafeTree::SplitEntryPath(m_path, m_components, m_pathProblem);
}

void UpdateableFile::checkLocalState(const std::string& installationPath, const std::string& downloadFolder)
{
    // Only mismatches in the download folder count as attempts: a stale copy there takes
    // m_attempts from 0 to 1, while a differing installed copy adds to a counter that is thrown
    // away.
    uint32_t ignored = 0;
    const bool installedMatches = checkFile(installationPath, m_hash, ignored);
    const bool downloadedMatches = checkFile(downloadFolder, m_hash, m_attempts);
    std::string where;
    const bool downloadedExists =
        m_valid && SafeTree::Inspect(downloadFolder, m_components, where) != SafeTree::Kind::Missing;
    if (installedMatches) {
        m_state = STATE_UP_TO_DATE;
    } else if (downloadedMatches) {
        m_state = STATE_DOWNLOADED;
        return;
    } else {
        m_state = STATE_NEEDS_DOWNLOAD;
    }
    // Also reached when the installed copy is up to date, so a stale download is cleared in that
    // case too.
    if (!downloadedMatches && downloadedExists) {
        Logger::LogInfo("Removing obsolete file: %s", SafeTree::Join(downloadFolder, m_components).c_str());
        deleteOldFile(downloadFolder);
    }
}

bool UpdateableFile::checkFile(const std::string& root, const std::string& hash, uint32_t& counter) const
{
    const std::string path = root + m_path;
    std::string where;
    if (!m_valid || SafeTree::Inspect(root, m_components, where) == SafeTree::Kind::Missing) {
        Logger::LogInfo("File %s doesn't exist", path.c_str());
        return false;
    }
    std::string hex;
    if (!calculateHash(root, hex)) {
        Logger::LogInfo("Couldn't calculate hash for file %s.", path.c_str());
        return false;
    }
    if (hex == hash) {
        Logger::LogInfo("File up to date: %s", path.c_str());
        return true;
    }
    // Reached only when the content was read and differs; a missing, linked or unreadable file
    // returns earlier and costs no attempt.
    ++counter;
    Logger::LogInfo("File hash mismatch: %s. Download attempt %d.", path.c_str(), static_cast<int>(counter));
    return false;
}

bool UpdateableFile::calculateHash(const std::string& root, std::string& hex) const
{
    const std::string path = root + m_path;
    Status status;
    ScopedFd file = m_valid ? SafeTree::OpenFileForReading(root, m_components, status) : ScopedFd();
    if (!file.valid()) {
        Logger::LogError("Opening file %s failed.", path.c_str());
        return false;
    }
    Poco::MD5Engine engine;
    std::vector<char> buffer(16384);
    while (true) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is repeated, or an intact file would count as unreadable.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Logger::LogError("Calculating hash for file %s failed.", path.c_str());
            return false;
        }
        if (got == 0) break;
        engine.update(buffer.data(), static_cast<unsigned>(got));
    }
    hex = Poco::DigestEngine::digestToHex(engine.digest());
    return true;
}

void UpdateableFile::deleteOldFile(const std::string& root) const
{
    if (!m_valid) return;
    const Status removed = SafeTree::Remove(root, m_components);
    if (!removed.ok()) Logger::LogError("Could not remove file %s: %s", (root + m_path).c_str(), removed.message().c_str());
}

}  // namespace OrvaneClient
