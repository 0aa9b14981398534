// Keeps every call the synchronizer's workers make on their callback, in order, so a test can see
// what was stored, how often and in which batch. Calls arrive on the worker's (the test's) thread.
#pragma once

#include <string>
#include <vector>

#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"

namespace OrvaneTest {

class RecordingSyncCallback : public OrvaneClient::ProductFilesSynchronizerCallbackInterface {
public:
    // One entry per call: "product", "index", "installed", "installed-batch", "downloading",
    // "downloading-batch", "progress" or "status".
    std::vector<std::string> calls;
    // Relative paths of each installed or downloading batch, in call order.
    std::vector<std::vector<std::string>> installedBatches;
    std::vector<std::vector<std::string>> downloadingBatches;
    // Relative paths of single installed and downloading records stored.
    std::vector<std::string> installedStored;
    std::vector<std::string> downloadingStored;
    std::vector<OrvaneClient::EInstallStatusCode> statusCodes;

    size_t count(const std::string& call) const
    {
        size_t found = 0;
        for (const auto& entry : calls) found += entry == call ? 1 : 0;
        return found;
    }

    void serializeProductInfo() override { calls.push_back("product"); }
    void serializeProductInfoToIndex() override { calls.push_back("index"); }
    void serializeFileState(OrvaneClient::InstalledFileInfo::Ptr file) override
    {
        calls.push_back("installed");
        installedStored.push_back(file->getFileInfo().getPath());
    }
    void serializeFilesStates(const InstalledFileList& files) override
    {
        calls.push_back("installed-batch");
        installedBatches.emplace_back();
        for (const auto& file : files) installedBatches.back().push_back(file->getFileInfo().getPath());
    }
    void serializeFileState(OrvaneClient::DownloadingFileInfo::Ptr file) override
    {
        calls.push_back("downloading");
        downloadingStored.push_back(file->getFileInfo().getPath());
    }
    void serializeFilesStates(const DownloadingFileList& files) override
    {
        calls.push_back("downloading-batch");
        downloadingBatches.emplace_back();
        for (const auto& file : files) downloadingBatches.back().push_back(file->getFileInfo().getPath());
    }
    void postNotification_Progress() override { calls.push_back("progress"); }
    void postNotification_StatusCode(OrvaneClient::EInstallStatusCode code) override
    {
        calls.push_back("status");
        statusCodes.push_back(code);
    }
};

}  // namespace OrvaneTest
