// Shared pieces of the installation tests against the store emulator: the emulator with the sample
// game published, orvane-cli run as a child with the emulator's settings, and what a finished
// installation must look like on disk (the published files, byte for byte). Header-only; used by
// InstallEmulatorTest and InstallFaultsEmulatorTest.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "client/ClientCore.h"
#include "client/ProductInfo.h"
#include "common/ApplicationEnvironment.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "serialization/StorageDBSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"

namespace OrvaneTest {

const char* const kSampleGame = "1700000001";
const char* const kSampleAddOn = "1700000002";
const char* const kSampleUser = "48628349957132247";
const char* const kSampleFolderName = "Orvane Sample Game";

inline std::string SampleFolder() { return std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game"; }

// What a folder holds: regular files by relative path with their contents, links with their targets.
struct FolderContents {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
};

inline void CollectFolder(const std::string& root, const std::string& relative, FolderContents& into)
{
    const std::string here = relative.empty() ? root : root + "/" + relative;
    for (Poco::DirectoryIterator it(here), end; it != end; ++it) {
        const std::string name = it.name();
        const std::string path = relative.empty() ? name : relative + "/" + name;
        Poco::File entry(it->path());
        if (entry.isLink()) {
            char target[4096];
            const ssize_t size = ::readlink(it->path().c_str(), target, sizeof(target));
            into.links[path] = size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
        } else if (entry.isDirectory()) {
            CollectFolder(root, path, into);
        } else {
            into.files[path] = ReadFile(it->path());
        }
    }
}

inline FolderContents ReadFolder(const std::string& root)
{
    FolderContents contents;
    if (Poco::File(root).exists()) CollectFolder(root, "", contents);
    return contents;
}

// The sample game as published for English with the add-on: the neutral, English and add-on
// folders plus the generated world file.
inline FolderContents ExpectedSampleInstall(bool withAddOn = true)
{
    FolderContents expected;
    std::vector<std::string> folders = {"common", "lang-en"};
    if (withAddOn) folders.push_back("addon");
    for (const std::string& folder : folders) CollectFolder(SampleFolder() + "/" + folder, "", expected);
    expected.files["data/world.pak"] = OrvaneEmulator::Publisher::GeneratedContent(13631488, 1700000001);
    return expected;
}

// Compares two folders' contents without printing megabytes on a mismatch.
inline void ExpectSameContents(const FolderContents& expected, const FolderContents& actual)
{
    std::set<std::string> expectedNames, actualNames;
    for (const auto& f : expected.files) expectedNames.insert(f.first);
    for (const auto& f : actual.files) actualNames.insert(f.first);
    EXPECT_EQ(expectedNames, actualNames);
    for (const auto& f : expected.files) {
        const auto it = actual.files.find(f.first);
        if (it == actual.files.end()) continue;
        EXPECT_TRUE(it->second == f.second) << f.first << ": " << it->second.size() << " bytes, MD5 "
                                            << Md5(it->second) << "; expected " << f.second.size() << " bytes, MD5 "
                                            << Md5(f.second);
    }
    EXPECT_EQ(expected.links, actual.links);
}

struct ProgramRun {
    int exitCode = -1;  // -1: killed after the time limit
    std::string out;
    std::string err;
};

// A child orvane-cli with its pipes; the test reads its output once it ends.
class CliChild {
public:
    CliChild(const std::vector<std::string>& arguments, const Poco::Process::Env& env)
        : m_handle(Poco::Process::launch(ORVANE_CLI_PATH, arguments, std::string(), &m_in, &m_out, &m_err, env))
    {
        Poco::PipeOutputStream toChild(m_in);
        toChild.close();
        m_outReader = std::thread([this] {
            Poco::PipeInputStream from(m_out);
            Poco::StreamCopier::copyToString(from, m_run.out);
        });
        m_errReader = std::thread([this] {
            Poco::PipeInputStream from(m_err);
            Poco::StreamCopier::copyToString(from, m_run.err);
        });
    }
    ~CliChild()
    {
        if (!m_ended) kill(SIGKILL);
        finish();
    }

    pid_t pid() const { return m_handle.id(); }
    bool running()
    {
        if (m_ended) return false;
        int status = 0;
        if (::waitpid(pid(), &status, WNOHANG) == 0) return true;
        record(status);
        return false;
    }
    // Sends `signal` and returns at once (wait() collects the end).
    void signal(int signal)
    {
        if (!m_ended) ::kill(pid(), signal);
    }
    void kill(int signal)
    {
        if (m_ended) return;
        ::kill(pid(), signal);
        int status = 0;
        ::waitpid(pid(), &status, 0);
        record(status);
    }
    // Waits for the end (killing the child after `limit`) and returns what it did.
    ProgramRun wait(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!m_ended) {
            kill(SIGKILL);
            m_run.exitCode = -1;
        }
        finish();
        return m_run;
    }

private:
    void record(int status)
    {
        m_ended = true;
        m_run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void finish()
    {
        if (m_outReader.joinable()) m_outReader.join();
        if (m_errReader.joinable()) m_errReader.join();
    }

    Poco::Pipe m_in, m_out, m_err;
    Poco::ProcessHandle m_handle;
    ProgramRun m_run;
    bool m_ended = false;
    std::thread m_outReader, m_errReader;
};

// The emulator with the sample game published, a private support root, configuration folder and
// library, and orvane-cli pointed at all of them.
class InstallEmulatorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& certificates = SharedCertificates();
        OrvaneEmulator::EmulatorOptions options = EmulatorOptionsFor(m_storeDir.path(), certificates.base);
        options.storeFile = storeFile();
        std::string error;
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        ASSERT_TRUE(m_emulator.publishProduct(SampleFolder() + "/description.json", m_published, error)) << error;
        m_bundle.reset(new TestBundle(certificates.base.caFile));
        m_library = m_root.path() + "/games";
    }

    void TearDown() override { m_emulator.stop(); }

    // The store settings file; a fixture may write its own.
    virtual std::string storeFile() { return SampleFolder() + "/store.json"; }

    Poco::Process::Env cliEnvironment()
    {
        Poco::Process::Env env;
        for (const auto& setting : m_emulator.clientSettings()) env[setting.first] = setting.second;
        env["XDG_CONFIG_HOME"] = m_configHome.path();
        // Desktop launchers of installed games land here, not in the machine's menus.
        env["XDG_DATA_HOME"] = m_dataHome.path();
        env["ORVANE_SUPPORT_ROOT"] = m_root.path();
        return env;
    }

    ProgramRun runCli(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(300))
    {
        CliChild child(arguments, cliEnvironment());
        return child.wait(limit);
    }

    void signIn()
    {
        Poco::Process::Env env = cliEnvironment();
        Poco::Pipe in, out, err;
        Poco::ProcessHandle handle = Poco::Process::launch(
            ORVANE_CLI_PATH, {"sign-in", "--username", "player", "--password-stdin"}, std::string(), &in, &out, &err, env);
        {
            Poco::PipeOutputStream toChild(in);
            toChild << "sample-player\n";
            toChild.close();
        }
        std::string ignored;
        Poco::PipeInputStream fromOut(out), fromErr(err);
        std::thread errReader([&] { Poco::StreamCopier::copyToString(fromErr, ignored); });
        std::string printed;
        Poco::StreamCopier::copyToString(fromOut, printed);
        errReader.join();
        ASSERT_EQ(handle.wait(), 0) << printed << ignored;
    }

    std::string gameFolder() const { return m_library + "/" + kSampleFolderName; }
    std::string downloadsFolder(const std::string& gameId) const
    {
        return OrvaneClient::ApplicationEnvironment::GetDownloadsPath() + "/" + gameId;
    }

    // Requests for file content (CDN depot objects), in order.
    std::vector<OrvaneEmulator::LoggedRequest> fileRequests()
    {
        std::vector<OrvaneEmulator::LoggedRequest> found;
        for (const auto& entry : m_emulator.requestLog().entries()) {
            if (entry.path.rfind("/cdn/depots/", 0) == 0) found.push_back(entry);
        }
        return found;
    }

    // The product's state in the index (through this process's own reading of the stores), or -1
    // when the index does not list it.
    int indexedState(const std::string& gameId)
    {
        OrvaneClient::StorageDBSerializer::Start();
        OrvaneClient::StorageDBSerializer::ProductList index;
        OrvaneClient::StorageDBSerializer::DeserializeIndex(index);
        int state = -1;
        for (const auto& product : index) {
            if (product->getGameId() == gameId) state = product->getProductState();
        }
        // An engine running in this process keeps using the stores.
        if (!OrvaneClient::ClientCore::isStarted()) OrvaneClient::StorageDBSerializer::Shutdown();
        return state;
    }

    SupportRootScope m_root;
    TempDir m_storeDir;
    TempDir m_configHome;
    TempDir m_dataHome;
    OrvaneEmulator::StoreEmulator m_emulator;
    OrvaneEmulator::Publisher::PublishedProduct m_published;
    std::unique_ptr<TestBundle> m_bundle;
    std::string m_library;
};

}  // namespace OrvaneTest
