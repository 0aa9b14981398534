// Brings the files of one product on disk in line with a remote definition already filled by the
// depot selector. The install task drives it in four calls, and stops after the first that returns
// a result: integrateProductWithRemoteDefinition, scanInstalledFiles, download, performUpdate.
// It owns its scanner and downloader (built from the same product, callback and abort signal); the
// updater is built for performUpdate. The product's open records (ProductStore), when the owner
// passes them, take the downloader's and the updater's batches of file records directly (a batch
// they cannot store ends the step with the disk-access result); they must outlive the
// synchronizer. All calls but abort() run on the install task's thread;
// abort() may come from any thread and each loop sees it at its next turn. Failures are install
// results (empty optional: go on), never exceptions.
#pragma once

#include <memory>

#include "client/ProductInfo.h"
#include "client/RemoteProductDefinition.h"
#include "serialization/IFileRecordSink.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/InstalledFilesScanner.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"

namespace OrvaneClient {

class ProductFilesDownloader;

class ProductFilesSynchronizer {
public:
    ProductFilesSynchronizer(ProductInfo::Ptr product, ProductFilesSynchronizerCallbackInterface& callback,
                             AbortSignal::Ptr abortSignal, IFileRecordSink* records = nullptr);
    ~ProductFilesSynchronizer();
    ProductFilesSynchronizer(const ProductFilesSynchronizer&) = delete;
    ProductFilesSynchronizer& operator=(const ProductFilesSynchronizer&) = delete;

    // Takes the definition's files, links, directories and redistributables into the product's
    // records; directories the definition no longer has are marked for removal.
    void integrateProductWithRemoteDefinition(const RemoteProductDefinition::Ptr& definition);
    // Posts phase 3, then drops records of vanished files, adopts unrecorded ones and hashes every
    // file not yet verified.
    void scanInstalledFiles();
    // Reconciles earlier downloads, chooses, preallocates and downloads the needed files, then adds
    // the execute bits to downloaded executables.
    OptionalInstallResult download();
    // Moves the downloads into place (DownloadedFilesUpdater); 2 when the game is running.
    OptionalInstallResult performUpdate();
    // Sets the abort signal and stops the scanner and the downloader (result 1).
    void abort();

    InstalledFilesScanner& scanner() { return *m_scanner; }
    ProductFilesDownloader& downloader() { return *m_downloader; }

private:
    // The downloader's result after a failed step; never empty.
    static OptionalInstallResult failureOf(const ProductFilesDownloader& downloader);

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    AbortSignal::Ptr m_abortSignal;
    IFileRecordSink* m_records;
    std::unique_ptr<InstalledFilesScanner> m_scanner;
    std::unique_ptr<ProductFilesDownloader> m_downloader;
};

}  // namespace OrvaneClient
