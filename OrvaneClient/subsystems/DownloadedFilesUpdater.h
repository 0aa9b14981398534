// Turns verified downloads into the installation: creates (or removes) the product's directories,
// moves each downloaded file to its place once no running process uses any target, deletes the
// installed files the remote definition dropped, and recreates the product's symbolic links
// (refusing any whose target leaves the installation folder).
// When a target is in use nothing is moved and the result is 2 (postponed, the game is running).
// Downloads that could not be moved stay in the downloads folder with their downloading records,
// so a later run moves them without downloading again; the folder is removed once it is empty of
// them. Every item is reached from its root folder (installation, support or downloads folder)
// without following links (see RootedFolder): a link on the way fails the update with 3 and the
// link named in the error line and in getFailure(). The records of moved files go to the product's
// open records when the owner passes them (else through the callback); a batch that cannot be
// stored ends the move with 3, the reason in getFailure(). Runs on the install task's thread;
// failures are install results, never exceptions.
#pragma once

#include "client/ProductInfo.h"
#include "common/Status.h"
#include "serialization/IFileRecordSink.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"
#include "subsystems/RootedFolder.h"

namespace OrvaneClient {

class DownloadedFilesUpdater {
public:
    // An abort raised during the move stops it between two files (result 1, the moved files
    // recorded as installed, the rest left to a later run).
    // `records`, when given, must outlive the updater.
    DownloadedFilesUpdater(ProductInfo::Ptr product, ProductFilesSynchronizerCallbackInterface& callback,
                           AbortSignal::Ptr abortSignal = AbortSignal::Ptr(), IFileRecordSink* records = nullptr);

    // Runs the four steps below in order and stops at the first that returns a result, which is
    // then kept; true when every step succeeded.
    bool update();
    // Empty until a step failed.
    OptionalInstallResult getInstallResult() const { return m_result; }
    // The first file-system failure met (the path and the reason), OK when none.
    const Status& getFailure() const { return m_failure; }

    OptionalInstallResult createDirectoriesForProductInfo();
    OptionalInstallResult moveFilesForProductInfo();
    OptionalInstallResult deleteFilesForProductInfo();
    OptionalInstallResult createSymbolicLinks();

private:
    RootedFolder& rootFor(FileType type);
    void noteFailure(const Status& status);

    ProductInfo::Ptr m_product;
    ProductFilesSynchronizerCallbackInterface& m_callback;
    RootedFolder m_library;
    RootedFolder m_support;
    RootedFolder m_downloads;
    AbortSignal::Ptr m_abortSignal;
    IFileRecordSink* m_records;
    OptionalInstallResult m_result;
    Status m_failure;
};

}  // namespace OrvaneClient
