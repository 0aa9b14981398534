// A signed-in session against the store emulator serving the sample game, for tests that run
// engine pieces (not the whole core): the emulator with the sample account and the sample game
// published, every store host pointed at it, a thread delivering answers as the core's loop does,
// and the sample account signed in. Header-only; one per test; stops everything it started.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "client/ClientResults.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "http/HostProvider.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/QuietClientListener.h"
#include "support/StoreEmulatorFixture.h"
#include "support/TempDir.h"

namespace OrvaneTest {

class SampleStoreSession {
public:
    static std::string SampleFolder() { return SampleGameFolder(); }

    // Check `error` (empty on success) before using the session.
    SampleStoreSession()
    {
        const auto& certificates = SharedCertificates();
        OrvaneEmulator::EmulatorOptions options = EmulatorOptionsFor(m_storeDir.path(), certificates.base);
        options.storeFile = SampleFolder() + "/store.json";
        if (!emulator.start(options, error)) return;
        if (!emulator.publishProduct(SampleFolder() + "/description.json", published, error)) return;
        m_bundle.reset(new TestBundle(certificates.base.caFile));
        for (const char* key : {"auth", "products", "users"}) {
            OrvaneClient::Http::HostProvider::Instance()->setHost(key, emulator.httpsAddress());
        }
        m_poller.reset(new PollingThread([] { OrvaneClient::HttpManager::ProcessDataThread(); },
                                         std::chrono::milliseconds(50)));
        if (!signIn(kSamplePlayer, kSamplePassword)) error = "the sample account could not sign in";
    }

    ~SampleStoreSession()
    {
        m_poller.reset();
        OrvaneClient::HttpManager::Shutdown();
        emulator.stop();
    }

    SampleStoreSession(const SampleStoreSession&) = delete;
    SampleStoreSession& operator=(const SampleStoreSession&) = delete;

    // The emulator's data folder, for tests that plant documents the publisher would refuse.
    std::string dataFolder() const { return m_storeDir.path(); }

    std::string error;
    OrvaneEmulator::StoreEmulator emulator;
    OrvaneEmulator::Publisher::PublishedProduct published;

private:
    bool signIn(const std::string& user, const std::string& password)
    {
        return SignInWithPassword(user, password, {}, std::chrono::milliseconds(20000)) == 0;
    }

    TempDir m_storeDir;
    std::unique_ptr<TestBundle> m_bundle;
    std::unique_ptr<PollingThread> m_poller;
};

}  // namespace OrvaneTest
