/*
 * Works through the products in list order: doWork() fetches and reads a manifest, compares
 * timestamps, and turns to checkFileExistanceAndSizesOK() when these alone do not settle the
 * matter. The verdict goes into the product record first and then out through resultEvent.
 * m_aborted is what abort() shares with the running task, which polls it between the longer steps.
 */
#include "tasks/CheckForUpdatesToManifestsTask.h"

#include <Poco/Exception.h>

#include "client/ManifestTasks.h"
#include "client/RemoteProductDefinition.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "serialization/Serializer.h"
#include "serialization/StorageDBSerializer.h"
#include "subsystems/FileSystem.h"

namespace OrvaneClient {

CheckForUpdatesToManifestsTask::CheckForUpdatesToManifestsTask(const ProductInfoList& products) : m_products(products)
{
}

std::string CheckForUpdatesToManifestsTask::GetStrId() const { return "CheckForUpdatesToManifestsTask"; }

void CheckForUpdatesToManifestsTask::doWork()
{
    ClientTask::doWork();
    for (ProductInfo::Ptr product : m_products) {
        if (m_aborted) return;
        const std::string& gameId = product->getGameId();
        RemoteProductDefinition::Ptr remote(
            new RemoteProductDefinition(gameId, product->getRevisions(), product->getLanguage(), false));
        bool notFound = false;
        const std::string manifest = Http::Tasks::getManifestContents(ProductDefinitionBase::Ptr(remote), notFound);
        // Skipping the product leaves the up-to-date state in its record as it was.
        if (manifest.empty()) continue;
        if (!Serializer::DeserializeFromBuffer(*remote, manifest)) {
            Logger::LogError("Unable to deserialize game manifest file for gid %s", gameId.c_str());
            continue;
        }

        // A changed timestamp settles the matter without touching the disk: 100 on record against
        // 120 in the manifest stays true. If that manifest disables syncing, the files decide
        // instead.
        bool needsUpdate = true;
        if (remote->getDisableSync() || remote->getTimestamp() == product->getTimestamp()) {
            needsUpdate = !checkFileExistanceAndSizesOK(product);
        }
        // Needed after the file check, which also returns false when aborted: without this test,
        // an abort would be recorded as an update being due.
        if (m_aborted) return;

        product->setUpToDateState(needsUpdate ? PUS_NeedsUpdate : PUS_UpToDate);
        ProductUpdateCheckResultStruct result;
        result.code = needsUpdate ? MUC_NeedsUpdating : MUC_UpToDate;
        result.gameId = gameId;
        resultEvent.notify(this, result);
    }
}

bool CheckForUpdatesToManifestsTask::checkFileExistanceAndSizesOK(ProductInfo::Ptr product)
{
    // The installed files come from the database section, so it is loaded before the loop; an
    // empty list would pass the check.
    if (!product->hasLoadedSection(ProductInfo::SECTION_DATABASE)) {
        StorageDBSerializer::DeserializeProduct(product->getGameId(), *product);
    }
    for (const auto& entry : product->getFiles().installed()) {
        if (m_aborted) return false;
        const InstalledFileInfo::Ptr& file = entry.second;
        const std::string& fullPath = file->getFullPath();
        if (fullPath.empty() || !Utilities::GetFileExists(fullPath)) {
            Logger::LogWarning("File %s not found during checking for updates %s", file->getFileInfo().getPath().c_str(),
                               fullPath.c_str());
            return false;
        }
        uint64_t size = 0;
        // Only lengths are compared: 999 bytes against a recorded 1000 fails, but changed content
        // of equal length passes.
        if (FileSystem::getFileSize(fullPath, size) && size != file->getFileInfo().getSize()) {
            Logger::LogWarning("File %s has invalid size during checking for updates - has %llu but expected %llu",
                               file->getFileInfo().getPath().c_str(), static_cast<unsigned long long>(size),
                               static_cast<unsigned long long>(file->getFileInfo().getSize()));
            return false;
        }
    }
    return true;
}

// The check ends by itself; a lost sign-in only makes its fetches fail.
void CheckForUpdatesToManifestsTask::onAuthLost() {}

void CheckForUpdatesToManifestsTask::abort()
{
    // Returns without waiting for the task; a manifest fetch already under way runs to its end
    // before the flag is seen.
    resultEvent.clear();
    m_aborted = true;
}

}  // namespace OrvaneClient
