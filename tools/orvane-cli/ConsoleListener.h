// The core's listener for orvane-cli: every notification becomes one CliOutput event (a line,
// or a JSON object with --json). Called only from the thread that calls serviceCalls().
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "client/IClientListener.h"

namespace OrvaneCli {

class ConsoleListener : public OrvaneClient::IClientListener {
public:
    ConsoleListener(std::string gameId, std::string path);

    void onSignedIn(OrvaneClient::SignInResult result) override;
    void onSignInFailed() override;
    void onSignedOut() override;
    void onAuthLost() override;
    std::string getCurrentGameId() const override { return m_gameId; }
    std::string getCurrentGameLocalPath() const override { return m_path; }
    void onProductInstallSuccess(OrvaneClient::ProductPresentationData::Ptr product) override;
    void onProductInstallFailed(OrvaneClient::ProductPresentationData::Ptr product,
                                OrvaneClient::EInstallResult result) override;
    void onProductInstallAborted(OrvaneClient::ProductPresentationData::Ptr product) override;
    void onProductStateChanged(std::string gameId, OrvaneClient::EProductState state) override;
    void handleInstallProgress(OrvaneClient::ProductPresentationData::Ptr product,
                               OrvaneClient::EInstallStatusCode status, float progress, uint64_t totalBytes) override;
    void onManifestUpdateCheckResults(OrvaneClient::EManifestUpdateCode code, std::string gameId) override;
    void onCoreInitialized(OrvaneClient::InitializationData& data) override;
    void onShutdownRequest() override;
    void onAPIStatusChanged(OrvaneClient::APIStatusResult result) override;

    std::atomic<bool> initialized{false};
    std::atomic<bool> initializedOk{false};
    std::atomic<bool> shutdownHeard{false};
    // The result of the last installation heard (EInstallResult), -1 before one ends.
    std::atomic<int> installResult{-1};
    // When set, install progress goes here instead of being printed as events.
    std::function<void(OrvaneClient::EInstallStatusCode, float, uint64_t)> progressSink;

private:
    std::string m_gameId;
    std::string m_path;
};

// UTF-8 of the core's wide texts (user name, avatar path).
std::string Utf8FromWide(const std::wstring& wide);

}  // namespace OrvaneCli
