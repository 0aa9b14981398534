// One file that is being or will be downloaded into the product's downloads folder: its identity,
// where it stands, which parts are written, and how often it failed.
// Shared by reference count between the product's downloading map, the downloader and the
// database writer; only the thread of the task working on the product changes it.
// Layout: without part sizes from the manifest a file is cut in parts of FileParts::FIXED_PART_SIZE
// bytes (the manifest's part size is not used); with them, one part per listed size. A file that
// needs more parts than a record can count (above 64 GiB) gets no parts and fails permanently.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/DownloadingFileState.h"
#include "client/FileInformation.h"
#include "client/FileParts.h"
#include "client/RemoteFileDefinition.h"

namespace OrvaneClient {

class DownloadingFileInfo {
public:
    using Ptr = Poco::SharedPtr<DownloadingFileInfo>;

    // A file to fetch for `definition` (not null): type, path and size come from it, the full path
    // is `downloadsPath` joined with the relative path, and the parts are laid out.
    DownloadingFileInfo(const RemoteFileDefinition::Ptr& definition, const std::string& downloadsPath,
                        DownloadingFileState state);
    // A record read back from a product database: no definition and no parts until it is matched.
    DownloadingFileInfo(FileType type, const std::string& relativePath, DownloadingFileState state,
                        const std::string& fullPath);

    const std::string& getFullPath() const { return m_fullPath; }
    const FileInformation& getFileInfo() const { return m_fileInfo; }
    const RemoteFileDefinition::Ptr& getRemoteDefinition() const { return m_remoteDefinition; }
    // Attaches `definition`, takes its size and lays the parts out again. Written parts stay marked
    // when the layout is the one the record has (same size and part sizes; for a record read back
    // from a database, same size and part count); otherwise none is. Parts in flight never stay.
    // False when the file cannot be laid out (the record then fails permanently) or `definition`
    // is null (nothing changes).
    bool setRemoteDefinition(const RemoteFileDefinition::Ptr& definition);
    DownloadingFileState getState() const { return m_state; }

    // For readers of the product databases, which restore what they stored.
    void setHash(const std::string& hash) { m_fileInfo.hash = hash; }
    void setSize(uint64_t size) { m_fileInfo.size = size; }

    void downloadStarted();
    void hashingStarted();
    void hashingCompleteOK(const std::string& hash);
    // The content did not match: everything is fetched again.
    void hashingMismatch();
    void downloadingFailedPermanently();
    // The downloaded file is gone: nothing of it is known any more.
    void fileDeleted();
    void partDownloadFailed(uint32_t partIndex);
    // Failures of part `partIndex` so far; 0 when it never failed.
    int32_t getDownloadErrorCount(uint32_t partIndex) const;
    int32_t getHashMismatchCount() const { return m_hashMismatchCount; }

    // Parts written to the file.
    FileParts& getParts() { return m_parts; }
    const FileParts& getParts() const { return m_parts; }
    // Stored (download) size of each part.
    const std::vector<uint32_t>& getPartSizes() const { return m_partSizes; }

    // Parts cleared; then parts of `partSize` bytes over the file's size, the last one
    // holding the rest. False (and no parts) when `partSize` is 0 or the count does not fit.
    bool createPartsOfSize(uint32_t partSize);
    // Parts cleared; one part per entry of `partSizes`. False (and no parts) when the
    // count does not fit.
    bool createParts(const std::vector<uint32_t>& partSizes);

    // "type: T hash: H size: S state: N".
    std::string getDebugInfoString() const;

private:
    void clearParts();
    bool layOutParts();
    // Whether `definition` lays the file out in the parts the record has now.
    bool hasLayoutOf(const RemoteFileDefinition& definition) const;
    // Parts sized to `partSizes` with nothing marked.
    void setLayout(const std::vector<uint32_t>& partSizes);

    RemoteFileDefinition::Ptr m_remoteDefinition;
    FileInformation m_fileInfo;
    DownloadingFileState m_state;
    std::string m_fullPath;
    FileParts m_parts;
    int32_t m_hashMismatchCount = 0;
    std::map<uint32_t, int32_t> m_errorCounts;
    std::vector<uint32_t> m_partSizes;
};

}  // namespace OrvaneClient
