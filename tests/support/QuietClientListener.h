// A client listener for tests that start the core and care only about a few of its calls: every
// call is ignored except initialization and the shutdown request, which it records. Tests derive
// from it to record more. Calls come on the thread that services the core's notifications.
#pragma once

#include <atomic>
#include <string>

#include "client/IClientListener.h"

namespace OrvaneTest {

class QuietClientListener : public OrvaneClient::IClientListener {
public:
    explicit QuietClientListener(std::string gameId) : m_gameId(std::move(gameId)) {}

    void onSignedIn(OrvaneClient::SignInResult) override {}
    void onSignInFailed() override {}
    void onSignedOut() override {}
    void onAuthLost() override {}
    std::string getCurrentGameId() const override { return m_gameId; }
    std::string getCurrentGameLocalPath() const override { return std::string(); }
    void onProductInstallSuccess(OrvaneClient::ProductPresentationData::Ptr) override {}
    void onProductInstallFailed(OrvaneClient::ProductPresentationData::Ptr, OrvaneClient::EInstallResult) override {}
    void onProductInstallAborted(OrvaneClient::ProductPresentationData::Ptr) override {}
    void onProductStateChanged(std::string, OrvaneClient::EProductState) override {}
    void handleInstallProgress(OrvaneClient::ProductPresentationData::Ptr, OrvaneClient::EInstallStatusCode, float,
                               uint64_t) override
    {
    }
    void onManifestUpdateCheckResults(OrvaneClient::EManifestUpdateCode, std::string) override {}
    void onCoreInitialized(OrvaneClient::InitializationData&) override { initialized = true; }
    void onShutdownRequest() override { shutdownHeard = true; }
    void onAPIStatusChanged(OrvaneClient::APIStatusResult) override {}

    std::atomic<bool> initialized{false};
    std::atomic<bool> shutdownHeard{false};

private:
    std::string m_gameId;
};

// The outcome of one sign-in, heard through the download manager's sign-in result event.
struct SignInOutcome {
    std::atomic<bool> done{false};
    std::atomic<int> code{-1};
    void onResult(const void*, const OrvaneClient::SignInResult& result)
    {
        code = result.resultCode;
        done = true;
    }
};

}  // namespace OrvaneTest
