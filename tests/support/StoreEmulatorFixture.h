// The store emulator as the end-to-end tests run it: on 127.0.0.1 with free ports, a data folder of
// the test's own, the run's certificates, the sample store's accounts and the sample game
// published; and a client signed in at it, either the engine of this process (through the download
// manager) or orvane-cli run as a child. Header-only: only programs that link the emulator use it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include <Poco/Delegate.h>

#include "http/HostProvider.h"
#include "store-emulator/EmulatorOptions.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "support/ChildProgram.h"
#include "support/LocalHttpsServer.h"
#include "support/QuietClientListener.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace OrvaneTest {

const char* const kSamplePlayer = "player";
const char* const kSamplePassword = "sample-player";

inline std::string SampleGameFolder() { return std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game"; }

// How a test starts the emulator: a data folder of its own and the run's certificates, free ports.
inline OrvaneEmulator::EmulatorOptions EmulatorOptionsFor(const std::string& dataDir,
                                                          const TestCertificates& certificates)
{
    OrvaneEmulator::EmulatorOptions options;
    options.dataDir = dataDir;
    options.certificateFile = certificates.serverCertFile;
    options.privateKeyFile = certificates.serverKeyFile;
    options.caFile = certificates.caFile;
    return options;
}

// Signs the download manager in with a password and waits for the outcome, running `step` between
// looks (the core's serviceCalls() when a core delivers answers on this thread). The sign-in's
// result code: 0 signed in; -1 when no outcome came within `limit`.
inline int SignInWithPassword(const std::string& username, const std::string& password,
                              const std::function<void()>& step, std::chrono::milliseconds limit)
{
    SignInOutcome outcome;
    OrvaneClient::HttpManager::Ptr manager = OrvaneClient::HttpManager::Instance();
    manager->signInResultEvent += Poco::delegate(&outcome, &SignInOutcome::onResult);
    manager->signInWithPassword(username, password);
    PollUntil([&outcome] { return outcome.done.load(); }, step ? step : [] {}, limit);
    manager->signInResultEvent -= Poco::delegate(&outcome, &SignInOutcome::onResult);
    return outcome.done ? outcome.code.load() : -1;
}

// The environment of a child orvane-cli that uses `emulator`: its host settings, and the given
// configuration folder and support root (each when not empty).
inline std::map<std::string, std::string> CliEnvironmentFor(const OrvaneEmulator::StoreEmulator& emulator,
                                                            const std::string& configHome,
                                                            const std::string& supportRoot = std::string())
{
    std::map<std::string, std::string> env = emulator.clientSettings();
    if (!configHome.empty()) env["XDG_CONFIG_HOME"] = configHome;
    if (!supportRoot.empty()) env["ORVANE_SUPPORT_ROOT"] = supportRoot;
    return env;
}

#ifdef ORVANE_CLI_PATH
// Signs orvane-cli in as the sample player, the password on its standard input; fails the test
// when it does not succeed.
inline void SignInCli(const std::map<std::string, std::string>& environment)
{
    const ProgramRun run =
        RunCli({"sign-in", "--username", kSamplePlayer, "--password-stdin"}, environment, std::string(kSamplePassword) + "\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
}
#endif

// Fixture: the emulator with the sample store's accounts and the sample game published, started
// before each test and stopped after it. A fixture built on it checks HasFatalFailure() after
// calling SetUp().
class SampleStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneEmulator::EmulatorOptions options = EmulatorOptionsFor(m_storeDir.path(), certificates());
        options.storeFile = storeFile();
        std::string error;
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        if (!publishesSample()) return;
        ASSERT_TRUE(m_emulator.publishProduct(SampleGameFolder() + "/description.json", m_published, error)) << error;
    }

    void TearDown() override { m_emulator.stop(); }

    // The store settings file (accounts, ownership); empty for an emulator without accounts.
    virtual std::string storeFile() { return SampleGameFolder() + "/store.json"; }
    virtual bool publishesSample() { return true; }
    const TestCertificates& certificates() const { return SharedCertificates().base; }

    // Points the engine's hosts named by `keys` ("auth", "products", ...) at the emulator.
    void pointHostsAtEmulator(std::initializer_list<const char*> keys)
    {
        for (const char* key : keys) OrvaneClient::Http::HostProvider::Instance()->setHost(key, m_emulator.httpsAddress());
    }

    TempDir m_storeDir;
    OrvaneEmulator::StoreEmulator m_emulator;
    OrvaneEmulator::Publisher::PublishedProduct m_published;
};

}  // namespace OrvaneTest
