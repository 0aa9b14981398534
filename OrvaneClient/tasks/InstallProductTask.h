// Installs one game, or brings an installed one up to date, from start to end: checks that the
// account owns every game identifier to install, reads the product manifest, selects the depots,
// runs the synchronizer (scan, download, move), starts the support installers and stores the
// product record. It raises progress and state-changed events while it works and exactly one
// result event at its end.
//
// The product is opened once for the whole run (ProductStore: its lock and its open records) and
// handed to the synchronizer and its workers; it is written whole once per phase change (before
// disk space is allocated, before the files are moved, and at the end), file records in between
// in batches. The downloader and the updater store their batches in the open records themselves
// and end the run with the disk-access result when one cannot be stored; the scanner's, which
// come before the product's first whole write of the run, go through serializeFilesStates.
//
// Ownership: the core owns the task (reference counted) and queues it on the installer thread.
// The task shares its abort signal with the depot selector and the synchronizer. Its product
// record is its own: read from the product's database (or made new) by doWork(), never the
// object in the core's product list; the core learns of it from the events, which carry copies
// of its presentation data. Threads: doWork() and every synchronizer callback run on the
// installer thread; abort() and onAuthLost() may come from any thread. Failure: every failure
// is an install result carried by the result event; the first result set is the one reported.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <Poco/BasicEvent.h>

#include "client/ClientEvents.h"
#include "client/ProductInfo.h"
#include "client/RemoteProductDefinition.h"
#include "common/Status.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"
#include "tasks/ClientTask.h"

namespace OrvaneClient {

class ProductFilesSynchronizer;
class ProductStore;

class InstallProductTask : public ClientTask, public ProductFilesSynchronizerCallbackInterface {
public:
    using Ptr = Poco::AutoPtr<InstallProductTask>;

    // Keeps its own copy of `definition` (game identifier, revisions, language).
    explicit InstallProductTask(const RemoteProductDefinition& definition);
    ~InstallProductTask() override;

    std::string GetStrId() const override;
    std::string GetGameId() const override;
    void doWork() override;
    void onAuthLost() override;
    void abort() override;

    void serializeProductInfo() override;
    void serializeProductInfoToIndex() override;
    void serializeFileState(InstalledFileInfo::Ptr file) override;
    void serializeFilesStates(const InstalledFileList& files) override;
    void serializeFileState(DownloadingFileInfo::Ptr file) override;
    void serializeFilesStates(const DownloadingFileList& files) override;
    void postNotification_Progress() override;
    void postNotification_StatusCode(EInstallStatusCode code) override;
    void postNotification_StateChanged(const ProductPresentationData::Ptr& data);

    Poco::BasicEvent<ProductInstallProgressStruct> progressEvent;
    Poco::BasicEvent<ProductInstallResultStruct> resultEvent;
    Poco::BasicEvent<ProductStateChangedStruct> stateChangedEvent;

    // The product the task works on; null before doWork() has loaded or created it.
    ProductInfo::Ptr getCurrentProduct() const { return m_currentProduct; }
    // Empty until the first result was set.
    OptionalInstallResult getResult() const;
    EInstallStatusCode getStatusCode() const { return m_statusCode; }

private:
    // Each step returns false once it has finished the task.
    // Opens the product for this run; another process working on it ends the task at once.
    bool lockProduct();
    // Drops the synchronizer and the product's records, releasing its lock.
    void releaseProduct();
    void storeFileRecords(const Status& stored, const char* line);
    bool deserializeOrCreateProductInfo();
    bool checkOwnership();
    bool fillRemoteProductInfoFromManifest();
    void prepareCurrentProductInfo();
    void updateProductInfoPaths();
    bool deserializeDepots();
    // Every file's path and installed path fit the file records.
    bool checkRecordablePaths();
    bool launchProductFilesSynchronizer();
    bool installSupportComponent();
    // False, with the product back in its in-progress state, when it could not be stored.
    bool finalizeInstallation();
    void loadMiniManifests(bool reportErrors);
    // The stores of the current product; false (after the log line) when a write failed.
    bool storeProduct();
    bool storeProductInIndex();
    void abortSynchronizer();
    bool aborted() const { return m_abortSignal->isSet(); }
    // Keeps the first result only.
    void setResultIfUnset(EInstallResult result);
    void taskFinished(EInstallResult result);
    void postNotification_Finished(EInstallResult result);

    AbortSignal::Ptr m_abortSignal;
    ProductInfo::Ptr m_currentProduct;
    RemoteProductDefinition::Ptr m_remoteDefinition;
    EInstallStatusCode m_statusCode = ISC_None;
    // Whether the product came from the index, and the state it had there.
    bool m_productWasStored = false;
    EProductState m_storedState = PS_None;

    mutable std::mutex m_lock;  // guards m_result and m_synchronizer
    OptionalInstallResult m_result;
    std::shared_ptr<ProductFilesSynchronizer> m_synchronizer;
    bool m_filesInPlace = false;  // the move step completed; an abort no longer changes the result
    // Installer thread only.
    std::shared_ptr<ProductStore> m_store;
    bool m_finalProductStored = false;  // the product was written whole in the state it ends in
};

}  // namespace OrvaneClient
