// Signs the engine's network stack in at the store emulator the way a returning user is: a
// refresh token fetched from the store's token route with the account's password, then the
// engine's own blocking sign-in with that token. For tests that drive the network stack without
// a client core. Fails the calling test (ASSERT) when either step fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "e2e/StoreEmulatorTestSupport.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "subsystems/SyncHTTPRequest.h"
#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"

namespace OrvaneTest {

// Made once per test program that drives the network stack without a client core: a support root
// and a bundle trusting the run's private CA; the network stack is shut down at the end.
class EngineTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root.reset(new SupportRootScope);
        m_bundle.reset(new TestBundle(SharedCertificates().base.caFile));
    }
    void TearDown() override
    {
        OrvaneClient::HttpManager::Shutdown();
        m_bundle.reset();
        m_root.reset();
    }
    const TestBundle& bundle() const { return *m_bundle; }
    const std::string& supportRoot() const { return m_root->path(); }

private:
    std::unique_ptr<SupportRootScope> m_root;
    std::unique_ptr<TestBundle> m_bundle;
};

inline void SignInEngineAtEmulator(const OrvaneEmulator::StoreEmulator& emulator, const std::string& username,
                                   const std::string& password)
{
    TestClient client(SharedCertificates().base.caFile);
    const auto settings = emulator.clientSettings();
    const Reply reply = client.fetch("https://" + emulator.httpsAddress() + "/token?client_id=" +
                                     settings.at("ORVANE_CLIENT_ID") + "&client_secret=" +
                                     settings.at("ORVANE_CLIENT_SECRET") + "&grant_type=password&username=" + username +
                                     "&password=" + password);
    const Poco::JSON::Object::Ptr tokens = ParseObject(reply.body);
    ASSERT_TRUE(tokens && tokens->has("refresh_token")) << reply.status << " " << reply.error << reply.body;
    std::string refreshToken;
    uint64_t userIdentity = 0;
    ASSERT_EQ(OrvaneClient::SyncHTTPRequest::RESULT_ANSWERED,
              OrvaneClient::SyncHTTPRequest::makeSignInRequest(tokens->getValue<std::string>("refresh_token"),
                                                               refreshToken, userIdentity));
}

}  // namespace OrvaneTest
