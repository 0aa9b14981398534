// Shared pieces of the installation tests against the store emulator: the emulator with the sample
// game published, orvane-cli run as a child with the emulator's settings, and what a finished
// installation must look like on disk (the published files, byte for byte). Header-only; used by
// InstallEmulatorTest and InstallFaultsEmulatorTest.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "client/ClientCore.h"
#include "client/ProductInfo.h"
#include "common/ApplicationEnvironment.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "serialization/StorageDBSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "support/ChildProgram.h"
#include "support/LocalHttpsServer.h"
#include "support/StoreEmulatorFixture.h"
#include "support/TempDir.h"

namespace OrvaneTest {

const char* const kSampleGame = "1700000001";
const char* const kSampleAddOn = "1700000002";
const char* const kSampleUser = "48628349957132247";
const char* const kSampleFolderName = "Orvane Sample Game";

inline std::string SampleFolder() { return SampleGameFolder(); }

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

// The emulator with the sample game published, a private support root, configuration folder and
// library, and orvane-cli pointed at all of them.
class InstallEmulatorFixture : public SampleStoreFixture {
protected:
    void SetUp() override
    {
        SampleStoreFixture::SetUp();
        if (HasFatalFailure()) return;
        m_bundle.reset(new TestBundle(certificates().caFile));
        m_library = m_root.path() + "/games";
    }

    std::map<std::string, std::string> cliEnvironment() const
    {
        std::map<std::string, std::string> env = CliEnvironmentFor(m_emulator, m_configHome.path(), m_root.path());
        // Desktop launchers of installed games land here, not in the machine's menus.
        env["XDG_DATA_HOME"] = m_dataHome.path();
        return env;
    }

    ProgramRun runCli(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(300))
    {
        return RunCli(arguments, cliEnvironment(), std::string(), limit);
    }

    // orvane-cli as a child that the test may signal or kill while it runs.
    std::unique_ptr<ChildProgram> startCli(const std::vector<std::string>& arguments)
    {
        return std::unique_ptr<ChildProgram>(new ChildProgram(ORVANE_CLI_PATH, arguments, cliEnvironment()));
    }

    void signIn() { SignInCli(cliEnvironment()); }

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
    TempDir m_configHome;
    TempDir m_dataHome;
    std::unique_ptr<TestBundle> m_bundle;
    std::string m_library;
};

}  // namespace OrvaneTest
