/*
 * Keeps the record of one file's download. Attaching a definition sets the size and cuts the file
 * into parts, and setLayout changes the part record and the part sizes together so that they
 * agree. The state methods simply record what the caller reports: none checks the state it comes
 * from, so the caller is responsible for their order.
 */
#include "client/DownloadingFileInfo.h"

#include <cinttypes>

#include "common/Logger.h"
#include "common/Utilities.h"

namespace OrvaneClient {

DownloadingFileInfo::DownloadingFileInfo(const RemoteFileDefinition::Ptr& definition, const std::string& downloadsPath,
                                         DownloadingFileState state)
    : m_state(state)
{
    // A null definition leaves a record with the given state but no path or parts.
    if (!definition) return;
    m_fileInfo = FileInformation(definition->getType(), definition->getPath());
    m_fullPath = Utilities::AppendPath(downloadsPath, definition->getPath());
    setRemoteDefinition(definition);
}

DownloadingFileInfo::DownloadingFileInfo(FileType type, const std::string& relativePath, DownloadingFileState state,
                                         const std::string& fullPath)
    : m_fileInfo(type, relativePath), m_state(state), m_fullPath(fullPath)
{
}

bool DownloadingFileInfo::setRemoteDefinition(const RemoteFileDefinition::Ptr& definition)
{
    if (!definition) return false;
    // The definition is attached again to every record read back after a restart: when it lays
    // the file out as before, the parts already written stay written, so a resumed download
    // fetches only the rest.
    const bool sameLayout = hasLayoutOf(*definition);
    // A copy is needed because laying the parts out clears m_parts.
    const FileParts written = m_parts;
    m_remoteDefinition = definition;
    m_fileInfo.size = definition->getSize();
    if (layOutParts()) {
        if (sameLayout) m_parts = written;
        return true;
    }
    Logger::LogError("File %s cannot be laid out in parts: size %" PRIu64 ", %zu part sizes listed, at most %u parts fit",
                     m_fileInfo.getPath().c_str(), m_fileInfo.getSize(), definition->getPartSizes().size(),
                     FileParts::MAX_PARTS_COUNT);
    // With no parts the file would look complete; it cannot be fetched, so say so.
    m_state = DFS_FailedPermanently;
    return false;
}

bool DownloadingFileInfo::hasLayoutOf(const RemoteFileDefinition& definition) const
{
    // A record without parts has no progress to keep, so it never counts as the same layout.
    if (m_parts.getPartsCount() == 0 || m_fileInfo.getSize() != definition.getSize()) return false;
    std::vector<uint32_t> sizes = definition.getPartSizes();
    if (sizes.empty()) {
        const uint64_t count = FileParts::PartCountForSize(definition.getSize());
        // Also protects the lines below: sizes.back() needs at least one entry, and a huge count
        // must not be allocated.
        if (count == 0 || count > FileParts::MAX_PARTS_COUNT) return false;
        sizes.assign(count, FileParts::FIXED_PART_SIZE);
        sizes.back() = static_cast<uint32_t>(definition.getSize() - FileParts::FIXED_PART_SIZE * (count - 1));
    }
    if (sizes.size() != m_parts.getPartsCount()) return false;
    // A record read back from a database knows its part count, not the part sizes.
    return m_partSizes.empty() || m_partSizes == sizes;
}

bool DownloadingFileInfo::layOutParts()
{
    if (m_remoteDefinition->getPartSizes().empty()) return createPartsOfSize(FileParts::FIXED_PART_SIZE);
    return createParts(m_remoteDefinition->getPartSizes());
}

void DownloadingFileInfo::clearParts()
{
    m_parts.clear();
}

void DownloadingFileInfo::setLayout(const std::vector<uint32_t>& partSizes)
{
    // Callers check the count against MAX_PARTS_COUNT before coming here, ahead of this narrowing.
    const auto count = static_cast<uint16_t>(partSizes.size());
    m_parts.setPartInfo(count);
    m_partSizes = partSizes;
}

bool DownloadingFileInfo::createPartsOfSize(uint32_t partSize)
{
    clearParts();
    const uint64_t size = m_fileInfo.getSize();
    // An empty file has no parts, also when it had some under an earlier definition.
    if (size == 0) {
        setLayout({});
        return true;
    }
    // Rounds up without adding to size, which could overflow. A size of 10 with parts of 4 gives 2
    // + 1 = 3 parts; a part size of 0 gives 0 and is refused below.
    const uint64_t count = partSize == 0 ? 0 : size / partSize + (size % partSize != 0 ? 1 : 0);
    if (count == 0 || count > FileParts::MAX_PARTS_COUNT) {
        setLayout({});
        return false;
    }
    std::vector<uint32_t> sizes(count, partSize);
    // The last part takes the remainder: 10 - 4 * 2 = 2. For an exact multiple such as 8 it is a
    // full 4, never 0.
    sizes.back() = static_cast<uint32_t>(size - static_cast<uint64_t>(partSize) * (count - 1));
    setLayout(sizes);
    return true;
}

bool DownloadingFileInfo::createParts(const std::vector<uint32_t>& partSizes)
{
    clearParts();
    if (partSizes.size() > FileParts::MAX_PARTS_COUNT) {
        setLayout({});
        return false;
    }
    setLayout(partSizes);
    return true;
}

void DownloadingFileInfo::downloadStarted() { m_state = DFS_Downloading; }

void DownloadingFileInfo::hashingStarted() { m_state = DFS_Hashing; }

void DownloadingFileInfo::hashingCompleteOK(const std::string& hash)
{
    m_fileInfo.hash = hash;
    m_state = DFS_DownloadedAndVerified;
}

// Failure counts per part are kept, so they go on adding up over repeated downloads of the file.
void DownloadingFileInfo::hashingMismatch()
{
    clearParts();
    m_fileInfo.hash.clear();
    ++m_hashMismatchCount;
    m_state = DFS_NeedsDownloading;
}

void DownloadingFileInfo::downloadingFailedPermanently()
{
    clearParts();
    m_state = DFS_FailedPermanently;
}

void DownloadingFileInfo::fileDeleted()
{
    clearParts();
    m_state = DFS_NeedsDownloading;
    m_fileInfo.hash.clear();
    // With size 0 a later setRemoteDefinition sees a different layout for any file that is not
    // empty, so no old part marks are carried over.
    m_fileInfo.size = 0;
}

// The map creates a missing entry as 0, so the first failure counts as 1.
void DownloadingFileInfo::partDownloadFailed(uint32_t partIndex) { ++m_errorCounts[partIndex]; }

int32_t DownloadingFileInfo::getDownloadErrorCount(uint32_t partIndex) const
{
    const auto found = m_errorCounts.find(partIndex);
    return found == m_errorCounts.end() ? 0 : found->second;
}

std::string DownloadingFileInfo::getDebugInfoString() const
{
    return "type: " + std::to_string(static_cast<int32_t>(m_fileInfo.getType())) + " hash: " + m_fileInfo.getHash() +
           " size: " + std::to_string(m_fileInfo.getSize()) + " state: " + std::to_string(static_cast<int32_t>(m_state));
}

}  // namespace OrvaneClient
