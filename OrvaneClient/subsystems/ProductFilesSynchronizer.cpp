/*
 * Carries one product through an install or update: merges the remote definition into the local
 * record, scans what is installed, downloads what is needed and applies it. The scanner,
 * downloader and updater share the product record and the abort signal, so each stage works on
 * what the previous one left in that record. The download and update stages return an empty result
 * for success. An abort reaches the scanner and the downloader through the signal as well as
 * through their own abort calls.
 */
#include "subsystems/ProductFilesSynchronizer.h"

#include <vector>

#include "common/Logger.h"
#include "common/Utilities.h"
#include "subsystems/DownloadedFilesUpdater.h"
#include "subsystems/ProductFilesDownloader.h"
#include "subsystems/RootedFolder.h"

namespace OrvaneClient {

// The pointer parameters are moved from here, so later code has to read m_product and
// m_abortSignal instead. Members initialise in declaration order, so both must be declared ahead
// of m_scanner, which is built from them.
ProductFilesSynchronizer::ProductFilesSynchronizer(ProductInfo::Ptr product,
                                                   ProductFilesSynchronizerCallbackInterface& callback,
                                                   AbortSignal::Ptr abortSignal, IFileRecordSink* records)
    : m_product(std::move(product)),
      m_callback(callback),
      m_abortSignal(std::move(abortSignal)),
      m_records(records),
      m_scanner(new InstalledFilesScanner(m_product, callback, m_abortSignal))
{
    ProductFilesDownloader::Environment environment;
    // With a null sink the downloader stores its record batches through the callback.
    environment.records = m_records;
    m_downloader.reset(new ProductFilesDownloader(m_product, callback, m_abortSignal, nullptr, std::move(environment)));
}

ProductFilesSynchronizer::~ProductFilesSynchronizer() = default;

void ProductFilesSynchronizer::integrateProductWithRemoteDefinition(const RemoteProductDefinition::Ptr& definition)
{
    // Without a definition nothing changes, so no directory gets marked for removal.
    if (!definition) return;
    for (const auto& file : definition->files) m_product->getFiles().addRemoteFileInfo(file);
    for (const auto& link : definition->symlinks) m_product->getLinks().addRemoteSymLinkInfo(link);

    // Every known directory is marked first, then those the definition lists are cleared. With a
    // and b on record and a and c in the definition, a is kept with its new definition, b stays
    // marked and c is added as pending.
    for (auto dir = m_product->dir_begin(); dir != m_product->dir_end(); ++dir) dir->setRemovalMark(true);
    for (const auto& remoteDir : definition->dirs) {
        if (DirInfo* existing = m_product->findDirInfo(remoteDir->getPath())) {
            existing->setRemovalMark(false);
            existing->setDefinition(remoteDir);
        } else {
            m_product->setDirInfo(remoteDir->getPath(),
                                  DirInfo(remoteDir, DirInfo::STATE_PENDING,
                                          Utilities::AppendPath(m_product->getLocalPath(), remoteDir->getPath())));
        }
    }

    std::vector<RedistInfo> added;
    for (const auto& redist : definition->redists) {
        RedistInfo candidate(redist.executable, redist.argument, false);
        bool known = false;
        for (auto existing = m_product->redist_begin(); existing != m_product->redist_end() && !known; ++existing) {
            known = existing->isSameRedist(candidate);
        }
        // Checking the ones gathered so far as well means a redist listed twice in the definition
        // is added once.
        for (const auto& other : added) known = known || other.isSameRedist(candidate);
        if (!known) added.push_back(candidate);
    }
    for (const auto& redist : added) m_product->addRedistInfo(redist);
}

void ProductFilesSynchronizer::scanInstalledFiles()
{
    m_callback.postNotification_StatusCode(ISC_ScanningInstalledFiles);
    m_scanner->scan();
}

OptionalInstallResult ProductFilesSynchronizer::download()
{
    if (m_abortSignal->isSet()) return IR_Aborted;

    m_callback.postNotification_StatusCode(ISC_CheckingDownloadedFiles);
    m_downloader->scanDownloadedFiles();
    m_downloader->chooseFilesNeededForUpdate();
    // Has to follow the two steps above: a record batch that fails during them is only logged, and
    // this whole write is what carries their changes.
    m_callback.serializeProductInfo();

    m_callback.postNotification_StatusCode(ISC_AllocatingDiskSpace);
    if (!m_downloader->allocateDiskSpace()) {
        // failureOf() never returns an empty result, which is what makes the dereference in the
        // log call valid.
        const OptionalInstallResult result = failureOf(*m_downloader);
        Logger::LogError("Error during allocateDiskSpace(). Install result: %d", static_cast<int>(*result));
        return result;
    }

    m_callback.postNotification_StatusCode(ISC_Downloading);
    if (!m_downloader->downloadNeededFiles()) {
        const OptionalInstallResult result = failureOf(*m_downloader);
        Logger::LogError("Error during downloadNeededFiles(). Install result: %d", static_cast<int>(*result));
        return result;
    }

    m_callback.serializeProductInfo();
    // Through the downloads folder without following links: a link planted at a download's name
    // never passes the change on to what it points at.
    RootedFolder downloads(m_product->getDownloadsPath());
    for (const auto& entry : m_product->getFiles().downloading()) {
        const DownloadingFileInfo::Ptr& file = entry.second;
        const RemoteFileDefinition::Ptr& definition = file->getRemoteDefinition();
        if (!definition || !definition->getFileInformation().isExecutable()) continue;
        // Execute beside each read bit, within the umask; write access is never widened.
        if (!downloads.makeExecutable(file->getFileInfo().getPath())) {
            // A failed permission change is only logged; the download still counts as successful.
            Logger::LogWarning("Change file %s permissions to executable failed!", file->getFullPath().c_str());
        }
    }
    return std::nullopt;
}

OptionalInstallResult ProductFilesSynchronizer::failureOf(const ProductFilesDownloader& downloader)
{
    // A step that failed without a result would otherwise read as success to the task.
    const OptionalInstallResult result = downloader.getInstallResult();
    return result ? result : OptionalInstallResult(IR_DiskAccessProblem);
}

OptionalInstallResult ProductFilesSynchronizer::performUpdate()
{
    // Built anew on each call, unlike the scanner and downloader, which are kept as members.
    DownloadedFilesUpdater updater(m_product, m_callback, m_abortSignal, m_records);
    if (updater.update()) return std::nullopt;
    return updater.getInstallResult();
}

void ProductFilesSynchronizer::abort()
{
    m_abortSignal->set();
    m_scanner->abort();
    // Also stores IR_Aborted as the downloader's result; a step that stopped with no result stored
    // would be reported by failureOf() as a disk-access problem.
    m_downloader->abort(IR_Aborted);
}

}  // namespace OrvaneClient
