// The engine installing the sample game in this process, against the store emulator: the core
// started with a library folder of the test's own and signed in as the sample player, a listener
// that keeps the install result and phase, and install(), which runs one installation to its end.
// Running the engine here lets a test replace its seams (free space, retry pauses, sync observer).
// Header-only; used by InstallFaultsEmulatorTest and InstallResultsEmulatorTest.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <Poco/File.h>

#include "client/ClientCore.h"
#include "common/CommonConstants.h"
#include "common/UserPreferences.h"
#include "e2e/InstallEmulatorSupport.h"
#include "subsystems/FreeSpaceSource.h"
#include "subsystems/HttpManager.h"
#include "support/QuietClientListener.h"

namespace OrvaneTest {

// A fault of `kind` on the requests whose path matches `route`, for `times` of them (0: all).
inline OrvaneEmulator::FaultRule Rule(OrvaneEmulator::FaultKind kind, const std::string& route, int times, int status = 503)
{
    OrvaneEmulator::FaultRule rule;
    rule.kind = kind;
    rule.route = route;
    rule.times = times;
    rule.status = status;
    return rule;
}

// The secure-link route of the products host, not the CDN objects it points at.
const char* const kSecureLinks = "*/os/*/depots/*";
const char* const kFileObjects = "/cdn/depots/*";

class LibraryPreferences : public OrvaneClient::UserPreferences {
public:
    explicit LibraryPreferences(std::string library) : m_library(std::move(library)) {}
    const std::string& getLibraryPath() const override { return m_library; }

private:
    std::string m_library;
};

class ResultListener : public QuietClientListener {
public:
    ResultListener() : QuietClientListener(kSampleGame) {}
    using Data = OrvaneClient::ProductPresentationData::Ptr;
    void onProductInstallSuccess(Data) override { result = OrvaneClient::IR_UpToDate; }
    void onProductInstallFailed(Data, OrvaneClient::EInstallResult r) override { result = r; }
    void onProductInstallAborted(Data) override { result = OrvaneClient::IR_Aborted; }
    void handleInstallProgress(Data, OrvaneClient::EInstallStatusCode status, float, uint64_t) override
    {
        phase = status;
    }

    std::atomic<int> result{-1};
    std::atomic<int> phase{0};
};

class EngineInstallFixture : public InstallEmulatorFixture {
protected:
    void SetUp() override
    {
        InstallEmulatorFixture::SetUp();
        if (HasFatalFailure()) return;
        m_previousStatusHost = OrvaneClient::API_STATUS_ENDPOINT_HOST;
        OrvaneClient::API_STATUS_ENDPOINT_HOST = m_emulator.httpsAddress();
        m_preferences.reset(new LibraryPreferences(m_library));
        OrvaneClient::ClientCore::StartWithGameId(m_preferences.get(), &m_listener, kSampleGame, "");
        ASSERT_TRUE(pump([this] { return m_listener.initialized.load(); }, std::chrono::seconds(30)));
        ASSERT_EQ(SignInWithPassword(kSamplePlayer, kSamplePassword, ServiceCoreCalls, std::chrono::seconds(30)), 0);
    }

    void TearDown() override
    {
        OrvaneClient::FreeSpaceSource::setCurrent(nullptr);
        if (OrvaneClient::ClientCore::instance()) {
            OrvaneClient::ClientCore::RequestShutdown();
            pump([this] { return m_listener.shutdownHeard.load(); }, std::chrono::seconds(60));
            OrvaneClient::ClientCore::Shutdown();
        }
        OrvaneClient::API_STATUS_ENDPOINT_HOST = m_previousStatusHost;
        InstallEmulatorFixture::TearDown();
    }

    // Delivers what the core queued for this thread, as the application's main loop does.
    static void ServiceCoreCalls()
    {
        if (OrvaneClient::ClientCore* core = OrvaneClient::ClientCore::instance()) core->serviceCalls();
    }

    bool pump(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        return PollUntil(done, ServiceCoreCalls, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    }

    // Runs one installation of the game with its add-on; -1 when no result came within the limit.
    int install(std::chrono::seconds limit = std::chrono::seconds(300), const std::function<void()>& whileRunning = {})
    {
        m_listener.result = -1;
        m_listener.phase = 0;
        // Asked once: the previous installation released its identity before its result came, so
        // this request is never refused as its duplicate.
        OrvaneClient::ClientCore::instance()->installProductAsync(kSampleGame, {kSampleGame, kSampleAddOn}, "en");
        pump([this] { return m_listener.phase.load() != 0 || m_listener.result.load() >= 0; }, std::chrono::seconds(30));
        if (whileRunning) whileRunning();
        pump([this] { return m_listener.result.load() >= 0; }, limit);
        return m_listener.result.load();
    }

    // Forgets every trace of an earlier installation (no task runs between rows).
    void forgetInstallation()
    {
        OrvaneClient::StorageDBSerializer::DeleteProductFromIndex(kSampleGame);
        OrvaneClient::StorageDBSerializer::DeleteProductDB(kSampleGame);
        for (const std::string& folder : {m_library, downloadsFolder(kSampleGame)}) {
            Poco::File entry(folder);
            if (entry.exists()) entry.remove(true);
        }
        m_emulator.faults().clear();
        m_emulator.requestLog().clear();
    }

    // The downloads folder's files with their sizes on disk (allocated blocks count, holes do not).
    uint64_t downloadedBytesOnDisk()
    {
        const FolderContents downloads = ReadFolder(downloadsFolder(kSampleGame));
        uint64_t bytes = 0;
        for (const auto& f : downloads.files) bytes += f.second.size();
        return bytes;
    }

    std::string m_previousStatusHost;
    std::unique_ptr<LibraryPreferences> m_preferences;
    ResultListener m_listener;
};

}  // namespace OrvaneTest
