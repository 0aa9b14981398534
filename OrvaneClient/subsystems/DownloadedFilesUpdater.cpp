#include "subsystems/DownloadedFilesUpdater.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Path.h>

#include "client/ManifestPathRules.h"
#include "common/FileLocker.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "subsystems/DirtyFilesSerializer.h"
#include "subsystems/FileSystem.h"
#include "subsystems/RootedFolder.h"
#include "subsystems/FileUsage.h"

namespace OrvaneClient {

namespace {

struct MovedFile {
    DownloadingFileInfo::Ptr downloading;
    InstalledFileInfo::Ptr installed;
};

}  // namespace

DownloadedFilesUpdater::DownloadedFilesUpdater(ProductInfo::Ptr product,
                                               ProductFilesSynchronizerCallbackInterface& callback,
                                               AbortSignal::Ptr abortSignal, IFileRecordSink* records)
    : m_product(std::move(product)),
      m_callback(callback),
      m_library(m_product->getLocalPath()),
      m_support(m_product->getSupportPath()),
      m_downloads(m_product->getDownloadsPath()),
      m_abortSignal(std::move(abortSignal)),
      m_records(records)
{
}

RootedFolder& DownloadedFilesUpdater::rootFor(FileType type)
{
    return type == FT_SupportFile ? m_support : m_library;
}

bool DownloadedFilesUpdater::update()
{
    using Step = OptionalInstallResult (DownloadedFilesUpdater::*)();
    const Step steps[] = {&DownloadedFilesUpdater::createDirectoriesForProductInfo,
                          &DownloadedFilesUpdater::moveFilesForProductInfo,
                          &DownloadedFilesUpdater::deleteFilesForProductInfo,
                          &DownloadedFilesUpdater::createSymbolicLinks};
    for (Step step : steps) {
        const OptionalInstallResult result = (this->*step)();
        if (result) {
            m_result = result;
            return false;
        }
    }
    return true;
}

OptionalInstallResult DownloadedFilesUpdater::createDirectoriesForProductInfo()
{
    bool failed = false;
    std::vector<DirInfo*> done;
    for (auto dir = m_product->dir_begin(); dir != m_product->dir_end(); ++dir) {
        if (dir->getState() != DirInfo::STATE_PENDING) continue;
        const bool support = dir->isSupport();
        RootedFolder& root = support ? m_support : m_library;
        const std::string target = root.fullPath(dir->getPath());
        Logger::LogInfo(support ? "Creating directory %s in support folder." : "Creating directory %s in library folder.",
                        dir->getPath().c_str());
        Status status;
        if (dir->isMarkedForRemoval()) {
            if (root.deleteDir(dir->getPath(), true, &status)) {
                dir->setRemovalMark(false);
                done.push_back(&*dir);
            } else {
                Logger::LogError("Failed to delete directory %s.", target.c_str());
                noteFailure(status);
                failed = true;
            }
        } else if (root.createDir(dir->getPath(), &status)) {
            done.push_back(&*dir);
        } else {
            Logger::LogError("Failed to create directory %s.", target.c_str());
            noteFailure(status);
            failed = true;
        }
    }
    // setDirInfo replaces entries of the list the collected pointers point into: store copies.
    std::vector<DirInfo> finished;
    for (DirInfo* dir : done) {
        finished.push_back(*dir);
        finished.back().setState(DirInfo::STATE_DONE);
    }
    for (const DirInfo& dir : finished) m_product->setDirInfo(dir.getPath(), dir);
    if (failed) return IR_DiskAccessProblem;
    return std::nullopt;
}

OptionalInstallResult DownloadedFilesUpdater::moveFilesForProductInfo()
{
    std::vector<MovedFile> moves;
    std::vector<std::string> targets;
    for (const auto& entry : m_product->getFiles().downloading()) {
        const DownloadingFileInfo::Ptr& downloading = entry.second;
        const FileInformation& info = downloading->getFileInfo();
        InstalledFileInfo::Ptr installed(new InstalledFileInfo(info.getType(), info.getPath(), IFS_Verified,
                                                               m_product->getPathForInstallation(info)));
        installed->setSize(info.getSize());
        installed->setHash(info.getHash());
        moves.push_back(MovedFile{downloading, installed});
        targets.push_back(installed->getFullPath());
    }

    // Every target's folders are reached (and made) without following a link before anything is
    // locked: the locker makes placeholders at the targets, and none may land through a link.
    for (const MovedFile& move : moves) {
        const FileInformation& info = move.installed->getFileInfo();
        Status status;
        if (!rootFor(info.getType()).createParentFolders(info.getPath(), &status)) {
            noteFailure(status);
            return IR_DiskAccessProblem;
        }
    }

    // A running game keeps its files open, mapped or as its program; replacing them under it
    // could crash it or leave a mix of versions, so the whole update waits for it to exit.
    const std::vector<std::string> inUse = FileUsage::findFilesInUse(targets);
    if (!inUse.empty()) {
        Logger::LogError("Failed locking file %s", inUse.front().c_str());
        return IR_PostponedGameRunning;
    }
    FileLocker locker;
    if (!locker.performLock(targets)) {
        Logger::LogError("Failed locking file %s", locker.getFailedFile().c_str());
        return IR_PostponedGameRunning;
    }

    m_product->setProductState(PS_UpdatingUnplayable, true);
    m_callback.serializeProductInfoToIndex();

    // Records of moved files are stored in batches, as the downloader stores its own: one
    // database write per file cost more than the move itself for a game of many small files. A
    // run cut short before a batch is stored downloads the files of that batch again.
    std::unique_ptr<DirtyFilesSerializer> storedOwner(m_records ? new DirtyFilesSerializer(*m_records, nullptr)
                                                                : new DirtyFilesSerializer(m_callback, nullptr));
    DirtyFilesSerializer& stored = *storedOwner;
    bool failed = false;
    bool aborted = false;
    for (const MovedFile& move : moves) {
        if (m_abortSignal && m_abortSignal->isSet()) {
            aborted = true;
            break;
        }
        const std::string& target = move.installed->getFullPath();
        const std::string& source = move.downloading->getFullPath();
        if (!locker.releaseLock(target)) {
            Logger::LogInfo("Failed to release lock for file %s.", target.c_str());
            failed = true;
            continue;
        }
        const FileInformation& info = move.installed->getFileInfo();
        Status status;
        if (!rootFor(info.getType()).moveFileFrom(m_downloads, move.downloading->getFileInfo().getPath(), info.getPath(),
                                                  &status)) {
            Logger::LogError("Failed to move file %s to %s!", source.c_str(), target.c_str());
            noteFailure(status);
            failed = true;
            continue;
        }
        Logger::LogInfo("Moved file %s to %s", source.c_str(), target.c_str());
        m_product->getFiles().insertOrUpdateInstalledFileInfo(move.installed);
        stored.queue(move.installed);
        stored.process();
        m_product->getFiles().removeDownloadingFileInfo(move.downloading->getFileInfo().getPath());
        const RemoteFileDefinition::Ptr& definition = move.downloading->getRemoteDefinition();
        if (definition && definition->getFileInformation().isHidden()) {
            if (FileSystem::setHidden(target)) {
                Logger::LogInfo("Set hidden attribute for file %s.", target.c_str());
            } else {
                Logger::LogWarning("Failed to set hidden attribute for file %s. Continuing... ", target.c_str());
            }
        }
    }
    stored.flush();
    if (!stored.storeProblem().ok()) {
        // The files are in place but nothing says so once this process ends: not installed.
        noteFailure(stored.storeProblem());
        return IR_DiskAccessProblem;
    }
    if (aborted) return IR_Aborted;

    // Verified downloads that could not be moved stay where they are, with their records, so the
    // next run moves them instead of downloading them again.
    if (m_product->getFiles().downloading().empty()) {
        const std::string& downloadsPath = m_product->getDownloadsPath();
        Status status;
        if (!m_downloads.removeAll(&status)) {
            Logger::LogError("Could not delete directory %s", downloadsPath.c_str());
            noteFailure(status);
            return IR_DiskAccessProblem;
        }
    }
    if (failed) return IR_DiskAccessProblem;
    return std::nullopt;
}

OptionalInstallResult DownloadedFilesUpdater::deleteFilesForProductInfo()
{
    ProductFiles& files = m_product->getFiles();
    std::vector<InstalledFileInfo::Ptr> obsolete;
    for (const auto& entry : files.installed()) {
        if (!files.findRemoteFileInfo(entry.first)) obsolete.push_back(entry.second);
    }
    for (const auto& file : obsolete) {
        const FileInformation& info = file->getFileInfo();
        RootedFolder& root = rootFor(info.getType());
        const std::string fullPath = root.fullPath(info.getPath());
        Logger::LogInfo("Deleting installed file %s, since it does not exist in remote product definition",
                        fullPath.c_str());
        Status status;
        if (!root.deleteFile(info.getPath(), &status)) {
            Logger::LogError("Failed to delete file %s for game %s", fullPath.c_str(), m_product->getGameId().c_str());
            noteFailure(status);
            return IR_DiskAccessProblem;
        }
        files.removeInstalledFileInfo(file->getFileInfo().getPath());
    }
    return std::nullopt;
}

OptionalInstallResult DownloadedFilesUpdater::createSymbolicLinks()
{
    SymLinkFiles& links = m_product->getLinks();

    const SymLinkFiles::InstalledMap previous = links.installed();
    for (const auto& entry : previous) {
        const std::string& stored = entry.second->getFullPath();
        links.removeInstalledSymLinkInfo(entry.first);
        struct stat item {};
        Status status;
        // A stored path that could reach outside the installation, or a link now standing on the
        // way to it, is never deleted through.
        if (stored.empty() || !ManifestPathRules::IsSafeRelativePath(stored) || !m_library.statItem(stored, item, &status)) {
            Logger::LogWarning("Link %s missing or has invalid path stored.", stored.c_str());
            if (!status.ok() && status.errorNumber() != ENOENT) Logger::LogWarning("%s", status.message().c_str());
            continue;
        }
        // A new version may have put a real file where its link was, and the files were moved in
        // before this step: only a link is ours to remove.
        if (S_ISLNK(item.st_mode) && !m_library.deleteFile(stored, &status)) {
            Logger::LogWarning("%s", status.message().c_str());
        }
    }

    if (links.remote().empty()) return std::nullopt;

    bool failed = false;
    for (const auto& entry : links.remote()) {
        const RemoteSymLinkDefinition::Ptr& definition = entry.second;
        // The text check holds on disk because the link's folder is reached without following
        // any link: where its folder is as text is where it really is.
        if (!ManifestPathRules::IsSafeRelativePath(definition->getPath()) ||
            !ManifestPathRules::IsSafeLinkTarget(definition->getPath(), definition->getTarget())) {
            Logger::LogError("Refusing link %s to %s: it leaves the installation folder",
                             definition->getPath().c_str(), definition->getTarget().c_str());
            failed = true;
            continue;
        }
        Status status;
        // Whatever stands at the link's name goes first (a failure shows in the creation).
        m_library.removeItem(definition->getPath());
        if (!m_library.createSymbolicLink(definition->getTarget(), definition->getPath(), &status)) {
            Logger::LogError("Failed to create link %s to %s: %s", m_library.fullPath(definition->getPath()).c_str(),
                             definition->getTarget().c_str(), status.reason().c_str());
            noteFailure(status);
            failed = true;
        }
        links.addInstalledSymLinkInfo(InstalledSymLinkInfo::Ptr(new InstalledSymLinkInfo(
            definition->getPath(), definition->getTarget(), definition->getSymlinkType())));
    }
    if (failed) return IR_DiskAccessProblem;
    return std::nullopt;
}

void DownloadedFilesUpdater::noteFailure(const Status& status)
{
    if (status.ok()) return;
    // The cause in the system's words, naming the path (or the link refused on the way).
    Logger::LogError("%s", status.message().c_str());
    if (m_failure.ok()) m_failure = status;
}

}  // namespace OrvaneClient
