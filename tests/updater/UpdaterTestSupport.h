// Shared pieces of the updater tests: a program-wide environment (a private XDG_DATA_HOME whose
// Trash receives the replaced files, the run's certificates and a bundle trusting the test CA),
// a store emulator per test, a fake installed client bundle in a temporary folder, and helpers
// that publish file lists (well-formed or hostile) with their zip archives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "common/CmdlineOptions.h"
#include "store-emulator/StoreEmulator.h"
#include "store-emulator/StoreLayout.h"
#include "store-emulator/ZipWriter.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "../e2e/StoreEmulatorTestSupport.h"

namespace OrvaneTest {

// Set up once per test program, before anything asks GIO where the user's data lives (GIO
// reads XDG_DATA_HOME once).
class UpdaterEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root.reset(new TempDir);
        Poco::File(dataHome()).createDirectories();
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        Poco::File(m_root->file("certificates")).createDirectories();
        certificates = GenerateTestCertificates(m_root->file("certificates"));
        // The updater trusts only its bundle's rootCA.pem.
        WriteFile(bundle() + "/Contents/Resources/rootCA.pem", ReadFile(certificates.caFile));
        ::setenv("ORVANE_BUNDLE_PATH", bundle().c_str(), 1);
    }
    void TearDown() override { m_root.reset(); }

    std::string dataHome() const { return m_root->file("data-home"); }
    std::string trashFiles() const { return dataHome() + "/Trash/files"; }
    std::string bundle() const { return m_root->file("OrvaneUpdater.app"); }

    static UpdaterEnvironment& Get()
    {
        static UpdaterEnvironment* environment = [] {
            auto* created = new UpdaterEnvironment;
            ::testing::AddGlobalTestEnvironment(created);
            return created;
        }();
        return *environment;
    }

    TestCertificates certificates;

private:
    std::unique_ptr<TempDir> m_root;
};

// Registers the environment when the program starts.
inline const bool kUpdaterEnvironmentRegistered = (UpdaterEnvironment::Get(), true);

// One file of a published list.
struct ListEntry {
    std::string path;     // as the list names it, "/OrvaneClient.app/..."
    std::string content;  // what the archive unpacks to
    std::string member;   // the archive's member name; empty: the path's file name
    std::string hash;     // empty: the content's MD5
};

inline std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

inline std::map<std::string, std::string> ListTree(const std::string& root, const std::string& relative = "")
{
    std::map<std::string, std::string> files;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return files;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        if (::lstat((root + "/" + child).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            for (const auto& inner : ListTree(root, child)) files.insert(inner);
        } else if (S_ISLNK(info.st_mode)) {
            files[child] = "<link>";
        } else {
            files[child] = ReadFile(root + "/" + child);
        }
    }
    ::closedir(listing);
    return files;
}

// A store emulator, a support root, an installation folder holding a client bundle, per test.
class UpdaterEmulatorFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_emulator.start(EmulatorOptionsFor(m_store.path(), UpdaterEnvironment::Get().certificates), error))
            << error;
        try {
            Poco::File(UpdaterEnvironment::Get().dataHome() + "/Trash").remove(true);
        } catch (...) {
        }
        installBundle(OldBundle());
    }
    void TearDown() override { m_emulator.stop(); }

    static std::map<std::string, std::string> OldBundle()
    {
        return {{"Contents/MacOS/OrvaneClient", "old client program\n"},
                {"Contents/Resources/page.html", "<html>old page</html>\n"},
                {"Contents/Info.plist", "<plist>old</plist>\n"}};
    }

    void installBundle(const std::map<std::string, std::string>& files)
    {
        for (const auto& file : files) WriteFile(bundlePath() + "/" + file.first, file.second);
    }

    std::string installationPath() const { return m_install.path(); }
    std::string bundlePath() const { return m_install.path() + "/OrvaneClient.app"; }
    std::string downloadFolder() const { return m_support.path() + "/Downloads/OrvaneClient"; }

    // Writes the client list of `channel` (and the core list when asked) with an archive per entry.
    void publishList(const std::string& version, const std::vector<ListEntry>& entries, const std::string& channel = "",
                     const std::string& kind = "client")
    {
        const OrvaneEmulator::StoreLayout layout(m_store.path());
        Poco::JSON::Array::Ptr files = new Poco::JSON::Array;
        int index = 0;
        for (const ListEntry& entry : entries) {
            std::string archive;
            std::string error;
            const std::string member = entry.member.empty() ? FileName(entry.path) : entry.member;
            // The writer takes plain names only: a hostile member name replaces a placeholder of
            // the same length in the local header and the directory.
            const std::string placeholder(member.size(), 'm');
            ASSERT_TRUE(OrvaneEmulator::ZipWriter::SingleEntryArchive(placeholder, entry.content, archive, error))
                << error;
            for (size_t at = archive.find(placeholder); at != std::string::npos; at = archive.find(placeholder, at)) {
                archive.replace(at, placeholder.size(), member);
            }
            const std::string resource = "updates/test/" + version + "/" + std::to_string(index++) + ".zip";
            ASSERT_TRUE(OrvaneEmulator::StoreLayout::WriteFileAtomically(layout.updaterFilesDir() + "/" + resource,
                                                                         archive, error))
                << error;
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
            item->set("resource", resource);
            item->set("hash", entry.hash.empty() ? Md5(entry.content) : entry.hash);
            item->set("path", entry.path);
            files->add(item);
        }
        Poco::JSON::Object list;
        list.set("version", version);
        list.set("files", files);
        std::ostringstream text;
        list.stringify(text);
        const std::string name = "orvane-" + kind + "-files-osx" + (channel.empty() ? "" : "-" + channel) + ".json";
        std::string error;
        ASSERT_TRUE(OrvaneEmulator::StoreLayout::WriteFileAtomically(layout.updaterListFile(name), text.str(), error))
            << error;
    }

    // The client's command line as the client hands it over.
    OrvaneClient::CmdlineOptions options(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> arguments = {"OrvaneUpdater", "--gameId=1700000001", "--path=/games/sample",
                                              "--installationPath=" + installationPath(),
                                              "--bundlePath=" + bundlePath()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return OrvaneClient::CmdlineOptions(arguments);
    }

    // Archive requests the emulator answered.
    size_t archiveRequests()
    {
        size_t count = 0;
        for (const auto& entry : m_emulator.requestLog().entries()) {
            if (entry.path.compare(0, 9, "/updates/") == 0) ++count;
        }
        return count;
    }

    bool requested(const std::string& path)
    {
        for (const auto& entry : m_emulator.requestLog().entries()) {
            if (entry.path == path) return true;
        }
        return false;
    }

    TempDir m_store;
    TempDir m_install;
    SupportRootScope m_support;
    OrvaneEmulator::StoreEmulator m_emulator;
};

}  // namespace OrvaneTest
