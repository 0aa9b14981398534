/*
 * Maintains the in-memory record of one product: its folders, state, directory list and the fields
 * inherited from the definition. Values arrive from an installed definition or from mini manifest
 * contents, and leave as a presentation copy or as progress computed from the downloading files.
 * Directory entries are found by a linear search over their definitions' paths.
 */
#include "client/ProductInfo.h"

#include <algorithm>

#include "common/Logger.h"
#include "common/Utilities.h"

namespace OrvaneClient {

// The field belongs to the base class, so it is assigned in the body; "this->" tells it from the
// parameter.
ProductInfo::ProductInfo(const std::string& gameId) { this->gameId = gameId; }

void ProductInfo::serialize(Poco::JSON::Object::Ptr&) {}

void ProductInfo::setLocalPath(const std::string& path) { m_localPath = Utilities::NormalizePath(path); }

void ProductInfo::setDownloadsPath(const std::string& path) { m_downloadsPath = Utilities::NormalizePath(path); }

void ProductInfo::setSupportPath(const std::string& path) { m_supportPath = Utilities::NormalizePath(path); }

std::string ProductInfo::getPathForInstallation(const FileInformation& info) const
{
    switch (info.getType()) {
    case FT_GameFile:
    case FT_RedistFile:
    case FT_Reserved:
        return Utilities::AppendPath(m_localPath, info.getPath());
    case FT_SupportFile:
        return Utilities::AppendPath(m_supportPath, info.getPath());
    }
    // Reached for types not listed above; callers must be ready for an empty path.
    return std::string();
}

void ProductInfo::setProductState(EProductState state, bool log)
{
    // Logged before the assignment, because the message needs the old state as well.
    if (log && state != m_productState) {
        Logger::LogInfo("Product %s state changed from '%s' to '%s'", gameId.c_str(), ProductStateName(m_productState),
                        ProductStateName(state));
    }
    m_productState = state;
}

void ProductInfo::setDirInfo(const std::string& path, const DirInfo& info)
{
    // The entry is searched by `path` but later found by the path in its own definition, so the
    // two should agree.
    if (DirInfo* existing = findDirInfo(path)) {
        *existing = info;
        return;
    }
    m_dirs.push_back(info);
}

bool ProductInfo::removeDirInfo(const std::string& path)
{
    // Entries without a definition never match.
    const auto found =
        std::find_if(m_dirs.begin(), m_dirs.end(), [&](const DirInfo& dir) { return dir.getDefinition() && dir.getPath() == path; });
    if (found == m_dirs.end()) return false;
    m_dirs.erase(found);
    return true;
}

DirInfo* ProductInfo::findDirInfo(const std::string& path)
{
    for (auto& dir : m_dirs) {
        if (dir.getDefinition() && dir.getPath() == path) return &dir;
    }
    return nullptr;
}

void ProductInfo::applyRemoteDefinition(const RemoteProductDefinition& definition)
{
    // The install directory, root game and support list are left alone; the last records
    // installers already run here.
    language = definition.language;
    revisions = definition.revisions;
    timestamp = definition.timestamp;
    gameIDs = definition.gameIDs;
}

void ProductInfo::setMiniManifestContents(const MiniManifestContents::Ptr& contents)
{
    if (!contents) return;
    m_miniManifestContents = *contents;
    // Empty values do not erase what the product already knows, although the contents themselves
    // are copied whole.
    if (!contents->language.empty()) language = contents->language;
    if (!contents->revisions.empty()) revisions = contents->revisions;
}

ProductPresentationData::Ptr ProductInfo::constructProductPresentationData() const
{
    return new ProductPresentationData(*getProductIdentification(), m_miniManifestContents, m_productState, languages,
                                       gameIDs);
}

void ProductInfo::getSyncProgress(float& progress, uint64_t& totalBytes) const
{
    totalBytes = 0;
    uint64_t done = 0;
    uint64_t all = 0;
    for (const auto& entry : m_files.downloading()) {
        const DownloadingFileInfo::Ptr& file = entry.second;
        if (!file) continue;
        const uint32_t parts = file->getParts().getPartsCount();
        // Verified with 4 parts, downloading with 3 of 6 marked and another state with 10 parts
        // give 7 of 20, so 0.35.
        switch (file->getState()) {
        case DFS_Hashing:
        case DFS_DownloadedAndVerified:
            done += parts;
            break;
        case DFS_Downloading:
            done += file->getParts().getMarkedPartsCount();
            break;
        default:
            break;
        }
        all += parts;
        // Counts the full size of the file, whatever its state.
        if (file->getRemoteDefinition()) totalBytes += file->getRemoteDefinition()->getSize();
    }
    // Without any parts the division is skipped and progress is 0.
    progress = all == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(all));
}

}  // namespace OrvaneClient
