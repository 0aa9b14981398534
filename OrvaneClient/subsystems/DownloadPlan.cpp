/*
 * Prepares a product's download over the downloading records held in ProductFiles, and each step
 * builds on the one before. reconcile() removes records that the disk or the remote definition
 * contradicts, so choose() can reuse any record it still finds and add new ones only where none
 * exists. allocate() then walks the same records, checks free space first and creates the files
 * still in the DFS_NeedsDownloading state. makePart() changes no record: it turns a file and a
 * part index into offsets and lengths. The three steps poll the abort signal between files and can
 * return with only part of their work done, so a normal return does not prove completion.
 */
#include "subsystems/DownloadPlan.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include "common/Logger.h"
#include "common/ScopeTimer.h"
#include "common/Utilities.h"
#include "subsystems/DirtyFilesSerializer.h"
#include "subsystems/FileSystem.h"
#include "subsystems/RootedFolder.h"
#include "subsystems/SecureUrlCache.h"

namespace OrvaneClient {

namespace {

// Records between two "Allocating disk space..." lines.
const size_t kAllocationLogInterval = 1000;

}  // namespace

// The callback and the record writer are kept as references, so both must outlive this object.
DownloadPlan::DownloadPlan(ProductInfo::Ptr product, ProductFilesSynchronizerCallbackInterface& callback,
                           DirtyFilesSerializer& records, AbortSignal::Ptr abortSignal, FreeSpaceSource::Ptr freeSpace)
    : m_product(std::move(product)),
      m_callback(callback),
      m_records(records),
      m_abortSignal(std::move(abortSignal)),
      m_freeSpace(std::move(freeSpace))
{
}

// Works in two passes: the first sorts records into lists, the second deletes. Removing an entry
// inside the first loop would change the map being iterated.
std::vector<DownloadingFileInfo::Ptr> DownloadPlan::reconcile()
{
    ScopeTimer timer("Scanning downloaded files");
    ProductFiles& files = m_product->getFiles();
    std::vector<DownloadingFileInfo::Ptr> unusable;
    std::vector<DownloadingFileInfo::Ptr> hashing;
    for (const auto& entry : files.downloading()) {
        if (aborted()) break;
        DownloadingFileInfo::Ptr file = entry.second;
        const std::string& path = file->getFileInfo().getPath();
        const RemoteFileDefinition::Ptr definition = files.findRemoteFileInfo(path);
        if (!Utilities::GetFileExists(file->getFullPath())) {
            Logger::LogInfo("Downloaded file %s disappeared, dropping; info: (%s)", file->getFullPath().c_str(),
                            file->getDebugInfoString().c_str());
            unusable.push_back(file);
            continue;
        }
        uint64_t size = 0;
        // Runs before the comparison below, so the record carries the size found on disk by then.
        // When the size cannot be read, the recorded one stays.
        if (FileSystem::getFileSize(file->getFullPath(), size)) file->setSize(size);
        if (!definition || !definition->matchesExceptHash(file->getFileInfo())) {
            Logger::LogInfo("Downloaded file %s definition changed since last download, dropping; info: (%s)",
                            path.c_str(), file->getDebugInfoString().c_str());
            unusable.push_back(file);
            continue;
        }
        // Reached only when a definition exists and matches apart from the hash, so a kept record
        // never gets a null definition here.
        file->setRemoteDefinition(definition);
        switch (file->getState()) {
        case DFS_Hashing:
            hashing.push_back(file);
            break;
        // The earlier match left out the hash. A verified record must match on that too, or
        // content that changed under the same path would pass as finished.
        case DFS_DownloadedAndVerified:
            if (!definition->matchesFully(file->getFileInfo())) unusable.push_back(file);
            break;
        case DFS_FailedPermanently:
            unusable.push_back(file);
            break;
        default:
            break;
        }
    }
    for (const DownloadingFileInfo::Ptr& file : unusable) {
        if (aborted()) break;
        // The file goes before its record: a stop between the two leaves a record pointing at a
        // missing file, which the next reconcile() drops, rather than a file no record knows
        // about.
        deleteUnusableFile(file);
        files.removeDownloadingFileInfo(file->getFileInfo().getPath());
    }
    return hashing;
}

void DownloadPlan::deleteUnusableFile(DownloadingFileInfo::Ptr file)
{
    Logger::LogInfo("Deleting unusable failed file %s", file->getFileInfo().getPath().c_str());
    // A file that is already gone needs no deleting (and no error line saying so).
    struct stat item {};
    // The path is resolved relative to the downloads folder through RootedFolder, so a link
    // standing on the way is not followed to a file elsewhere.
    RootedFolder downloads(m_product->getDownloadsPath());
    if (downloads.statItem(file->getFileInfo().getPath(), item)) downloads.deleteFile(file->getFileInfo().getPath());
    file->fileDeleted();
}

bool DownloadPlan::needsDownloading(const RemoteFileDefinition::Ptr& definition) const
{
    if (!definition) return false;
    const ProductFiles& files = m_product->getFiles();
    const InstalledFileInfo::Ptr installed = files.findInstalledFileInfo(definition->getPath());
    if (installed && installed->getFileInfo().matchesFully(*definition)) return false;
    const DownloadingFileInfo::Ptr downloading = files.findDownloadingFileInfo(definition->getPath());
    // Only the verified state counts. A download in any other state still needs work, even if its
    // file already has the full size.
    if (downloading && downloading->getState() == DFS_DownloadedAndVerified &&
        downloading->getFileInfo().matchesFully(*definition)) {
        return false;
    }
    return true;
}

void DownloadPlan::choose()
{
    ScopeTimer timer("Choosing files needed for update");
    m_callback.postNotification_StatusCode(ISC_CheckingDownloadedFiles);
    ProductFiles& files = m_product->getFiles();
    for (const auto& entry : files.remote()) {
        if (aborted()) break;
        const RemoteFileDefinition::Ptr& definition = entry.second;
        if (!needsDownloading(definition)) continue;
        Logger::LogChannelInfo("FilesNeededForUpdate", "File %s needs downloading for product %s",
                               definition->getPath().c_str(), m_product->getGameId().c_str());
        DownloadingFileInfo::Ptr existing = files.findDownloadingFileInfo(definition->getPath());
        // An existing record is kept with its state and only gets the current definition; a second
        // record for the same path would lose what was already fetched.
        if (existing) {
            existing->setRemoteDefinition(definition);
            continue;
        }
        DownloadingFileInfo::Ptr file(new DownloadingFileInfo(definition, m_product->getDownloadsPath(), DFS_NeedsDownloading));
        files.addDownloadingFileInfo(file);
        m_records.queue(file);
    }
    // Also reached after an abort, so the records queued up to then are not left waiting in the
    // batch.
    m_records.flush();
}

OptionalInstallResult DownloadPlan::allocate()
{
    ScopeTimer timer("Allocating disk space");
    Logger::LogInfo("Allocating disk space...");
    const ProductFiles::DownloadingMap& downloading = m_product->getFiles().downloading();
    if (downloading.empty()) return std::nullopt;

    // Files already on disk at their full size (verified downloads, a resumed run) take no more
    // room; counting them again would refuse a resume on a disk that has the space.
    uint64_t required = 0;
    for (const auto& entry : downloading) {
        const DownloadingFileInfo::Ptr& file = entry.second;
        const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
        const uint64_t size = definition ? definition->getSize() : file->getFileInfo().getSize();
        uint64_t present = 0;
        if (!FileSystem::getFileSize(file->getFullPath(), present)) present = 0;
        // The min keeps the unsigned subtraction from wrapping: size 100 with 30 present adds 70,
        // while size 100 with 150 present adds 0.
        required += size - std::min(size, present);
    }
    // Any record's path serves for the query, since they all lie in the downloads folder; begin()
    // is valid because an empty map returned earlier.
    const uint64_t free = m_freeSpace->freeSpaceForPath(downloading.begin()->second->getFullPath());
    if (required >= free) {
        Logger::LogError("There is not enought space for allocating files: required= %" PRIu64 ", free= %" PRIu64
                         ", aborting.",
                         required, free);
        return IR_OutOfDiskSpace;
    }
    // Moving onto another file system copies each file: the library needs the room as well.
    const std::string& library = m_product->getLocalPath();
    if (!m_freeSpace->shareFileSystem(m_product->getDownloadsPath(), library)) {
        uint64_t libraryRequired = 0;
        for (const auto& entry : downloading) {
            const FileInformation& info = entry.second->getFileInfo();
            // Support files are installed outside the library folder, so they take none of its
            // room.
            if (info.getType() == FT_SupportFile) continue;
            uint64_t replaced = 0;
            if (!FileSystem::getFileSize(m_product->getPathForInstallation(info), replaced)) replaced = 0;
            // A file already at the target offsets its replacement: 500 bytes over an existing 300
            // count as 200.
            libraryRequired += info.getSize() - std::min(info.getSize(), replaced);
        }
        const uint64_t libraryFree = m_freeSpace->freeSpaceForPath(library);
        if (libraryRequired >= libraryFree) {
            Logger::LogError("There is not enought space in the library %s: required= %" PRIu64 ", free= %" PRIu64
                             ", aborting.",
                             library.c_str(), libraryRequired, libraryFree);
            return IR_OutOfDiskSpace;
        }
    }

    // Created below the downloads folder without following links (see RootedFolder).
    RootedFolder downloadsFolder(m_product->getDownloadsPath());
    size_t count = 0;
    for (const auto& entry : downloading) {
        // An abort gives the same empty result as success, so the caller has to look at the signal
        // before relying on the files.
        if (aborted()) return std::nullopt;
        // The count includes skipped records, and the test for zero avoids repeating the line
        // logged at the start; the next one comes at the 1001st record.
        if (count > 0 && count % kAllocationLogInterval == 0) Logger::LogInfo("Allocating disk space...");
        ++count;
        DownloadingFileInfo::Ptr file = entry.second;
        const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
        Status status;
        if (file->getState() != DFS_NeedsDownloading || !definition) {
            // A resumed file is written where it is: never below a link planted since.
            struct stat item {};
            if (downloadsFolder.statItem(file->getFileInfo().getPath(), item, &status) || status.errorNumber() == ENOENT) {
                continue;
            }
            Logger::LogError("Cannot reach downloaded file %s: %s", file->getFullPath().c_str(), status.message().c_str());
            return IR_DiskAccessProblem;
        }
        if (!downloadsFolder.createNewFile(file->getFileInfo().getPath(), definition->getSize(), &status)) {
            Logger::LogError("Failed to allocated disk space for file %s, aborting: %s", file->getFullPath().c_str(),
                             status.message().c_str());
            // Space can still run out after the check above, as other programs write to the same
            // disk or a quota applies. Both cases report as a full disk, anything else as an
            // access problem.
            const bool full = status.errorNumber() == ENOSPC || status.errorNumber() == EDQUOT;
            return full ? IR_OutOfDiskSpace : IR_DiskAccessProblem;
        }
        // The new file holds no downloaded content yet, so no earlier hash may stay attached to
        // it. The size is the allocated one and says nothing about progress.
        file->setHash(std::string());
        file->setSize(definition->getSize());
    }
    return std::nullopt;
}

// The definition is dereferenced without a check, so it must be set. Parts are counted from the
// record's part sizes; with sizes 10, 20 and 5, index 2 gets partStart 30 and storedSize 5.
DownloadFilePartInfo::Ptr DownloadPlan::makePart(const DownloadingFileInfo::Ptr& file, uint16_t index) const
{
    const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
    const std::vector<uint32_t>& sizes = file->getPartSizes();
    const size_t count = sizes.size();
    DownloadFilePartInfo::Ptr part(new DownloadFilePartInfo);
    part->file = file;
    part->path = file->getFileInfo().getPath();
    part->url = definition->url;
    SecureUrlCache::tokenizeUrl(part->url, part->linkFirst, part->linkLast);
    if (part->linkFirst.empty()) part->linkFirst = m_product->getGameId();
    part->fileOffset = definition->offset;
    // The stored bytes of the parts before this one: where its range starts in the object.
    for (uint16_t i = 0; i < index && i < count; ++i) part->partStart += sizes[i];
    part->index = index;
    // An index past the end asks for zero bytes instead of reading outside the vector.
    part->storedSize = index < count ? sizes[index] : 0;
    // A compressed definition that lists no part sizes is laid out as plain, because the fixed
    // unit per part applies only to listed parts.
    part->compressed = definition->isCompressed() && !definition->getPartSizes().empty();
    part->isRedist = definition->getType() == FT_RedistFile;
    if (part->compressed) {
        const uint64_t unit = kCompressedPartUnit;
        // The product is taken in 64 bits: from index 683 on it no longer fits in 32.
        part->writeOffset = static_cast<uint64_t>(index) * unit;
        if (index + 1u < count) {
            part->outputSize = kCompressedPartUnit;
        } else {
            // A manifest whose size disagrees with its part count must not make the last part
            // reach before its start or past a part's length.
            const uint64_t size = definition->getSize();
            // With 3 parts, before is 12582912. A size of 14000000 leaves 1417088 for the last
            // part, 12000000 leaves 0, and 20000000 would leave 7417088 but is capped at 6291456.
            const uint64_t before = static_cast<uint64_t>(count - 1) * unit;
            part->outputSize = static_cast<uint32_t>(size > before ? std::min<uint64_t>(size - before, unit) : 0);
        }
    } else {
        // Stored bytes are the file's bytes: each part lands where its stored bytes begin, and
        // contributes exactly what it downloads, whatever sizes the manifest listed.
        part->writeOffset = part->partStart;
        part->outputSize = part->storedSize;
    }
    return part;
}

}  // namespace OrvaneClient
