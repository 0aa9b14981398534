// Installing the sample game through orvane-cli against the store emulator: a fresh install, a
// second one with nothing to fetch, an update that fetches only what changed, verify and
// uninstall; a resumed install after the program was killed or interrupted; and a hostile manifest
// that must not write outside the library.
#include "e2e/InstallEmulatorSupport.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/FileStream.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <csignal>
#include <sys/stat.h>

#include "serialization/StorageStoreSet.h"
#include "store-emulator/StoreLayout.h"

using namespace OrvaneTest;

namespace {

const int kInstalled = 3;  // EProductState Installed

class InstallEmulatorTest : public InstallEmulatorFixture {
protected:
    // A copy of the sample's sources that a test may change and publish again.
    std::string copySample()
    {
        const std::string copy = m_sources.path() + "/sample";
        // cp keeps the sample's link a link.
        Poco::ProcessHandle handle = Poco::Process::launch("/bin/cp", {"-a", SampleFolder(), copy});
        EXPECT_EQ(handle.wait(), 0);
        return copy;
    }

    TempDir m_sources;
};

// Bytes in the write-ahead logs of the product's stores ("NNNNNN.log"): every batch of file
// states the engine stores grows them.
uint64_t StoreLogBytes(const std::string& folder)
{
    uint64_t bytes = 0;
    try {
        if (!Poco::File(folder).exists()) return 0;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            struct stat info;
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            const std::string name = it.name();
            if (S_ISDIR(info.st_mode)) {
                bytes += StoreLogBytes(it->path());
            } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                bytes += static_cast<uint64_t>(info.st_size);
            }
        }
    } catch (const Poco::Exception&) {
        // A folder swapped away while it was read: counted at the next look.
    }
    return bytes;
}

std::set<std::string> ObjectsRequested(const std::vector<OrvaneEmulator::LoggedRequest>& requests)
{
    std::set<std::string> objects;
    for (const auto& request : requests) objects.insert(request.path);
    return objects;
}

}  // namespace

TEST_F(InstallEmulatorTest, FreshInstallThenNothingToFetchThenOnlyTheChangedFile)
{
    signIn();
    const ProgramRun fresh = runCli({"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.out << fresh.err;
    EXPECT_NE(fresh.out.find("is installed in " + gameFolder()), std::string::npos) << fresh.out;
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
    EXPECT_EQ(indexedState(kSampleGame), kInstalled);
    EXPECT_FALSE(Poco::File(downloadsFolder(kSampleGame)).exists());
    EXPECT_FALSE(fileRequests().empty());

    // Everything is in place and verified: a second run asks for no file content.
    m_emulator.requestLog().clear();
    const ProgramRun again = runCli({"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_TRUE(fileRequests().empty()) << fileRequests().front().path;

    // The store publishes a new version: one file changed, one dropped.
    const std::string sources = copySample();
    WriteFile(sources + "/common/data/settings.ini", "[video]\nwidth=1920\nheight=1080\n");
    Poco::File(sources + "/common/data/readme.txt").remove();
    std::string error;
    OrvaneEmulator::Publisher::PublishedProduct republished;
    ASSERT_TRUE(m_emulator.publishProduct(sources + "/description.json", republished, error)) << error;
    m_emulator.requestLog().clear();
    const ProgramRun update = runCli({"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    const auto objects = ObjectsRequested(fileRequests());
    EXPECT_EQ(objects.size(), 1u);
    FolderContents expected = ExpectedSampleInstall();
    expected.files["data/settings.ini"] = "[video]\nwidth=1920\nheight=1080\n";
    expected.files.erase("data/readme.txt");
    ExpectSameContents(expected, ReadFolder(gameFolder()));
    EXPECT_EQ(indexedState(kSampleGame), kInstalled);

    // verify finds every file intact, then one changed by hand.
    const ProgramRun intact = runCli({"verify", kSampleGame});
    EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
    WriteFile(gameFolder() + "/data/strings.txt", "tampered");
    const ProgramRun tampered = runCli({"verify", kSampleGame});
    EXPECT_EQ(tampered.exitCode, 65);
    EXPECT_NE(tampered.out.find(gameFolder() + "/data/strings.txt: changed"), std::string::npos) << tampered.out;

    // uninstall removes the listed files and forgets the game; a file of the user's stays.
    WriteFile(gameFolder() + "/saves/slot1.sav", "mine");
    const ProgramRun removed = runCli({"uninstall", kSampleGame});
    ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    const FolderContents left = ReadFolder(gameFolder());
    EXPECT_EQ(left.files.size(), 1u);
    EXPECT_EQ(left.files.count("saves/slot1.sav"), 1u);
    EXPECT_TRUE(left.links.empty());
    EXPECT_EQ(indexedState(kSampleGame), -1);
}

TEST_F(InstallEmulatorTest, KilledInstallResumesWithoutFetchingVerifiedFilesAgain)
{
    // A game with one 200 MiB file and many small ones, served slowly enough to be killed midway.
    const std::string gameId = "1700000021";
    ASSERT_TRUE(m_emulator.accounts().grantGame(kSampleUser, gameId));
    std::string generated = "{\"path\": \"data/huge.pak\", \"size\": 209715200, \"seed\": 21}";
    for (int i = 0; i < 40; ++i) {
        generated += ", {\"path\": \"small/file" + std::to_string(i) + ".dat\", \"size\": " +
                     std::to_string(1000 + i * 97) + ", \"seed\": " + std::to_string(100 + i) + "}";
    }
    const std::string description = "{\"gameId\": \"" + gameId +
                                    "\", \"installDirectory\": \"Resume Game\", \"gameIDs\": [{\"gameID\": \"" + gameId +
                                    "\", \"standalone\": true, \"name\": {\"en\": \"Resume Game\"}}], \"depots\": "
                                    "[{\"name\": \"all\", \"gameIDs\": [\"" +
                                    gameId + "\"], \"generated\": [" + generated + "]}]}";
    std::string error;
    OrvaneEmulator::Publisher::PublishedProduct published;
    ASSERT_TRUE(m_emulator.publishProductJson(description, m_sources.path(), published, error)) << error;
    signIn();

    OrvaneEmulator::FaultRule slow;
    slow.kind = OrvaneEmulator::FaultKind::Delay;
    slow.route = "/cdn/depots/*";
    slow.delayMs = 150;
    slow.times = 0;
    const int slowRule = m_emulator.faults().add(slow);

    const std::string root = m_root.path();
    std::set<std::string> before;
    for (Poco::DirectoryIterator it(root), end; it != end; ++it) before.insert(it.name());
    {
        const std::unique_ptr<ChildProgram> first = startCli({"install", gameId, "--path", m_library});
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [](const std::vector<OrvaneEmulator::LoggedRequest>& log) {
                for (const auto& entry : log)
                    if (entry.path.rfind("/cdn/depots/", 0) == 0 && entry.status != 0) return true;
                return false;
            },
            std::chrono::seconds(180)));
        // Killed just after the first 10-second batch of file states reached the database, with
        // the download still going: what that batch stored must not be fetched again. A batch is
        // one write per store, and every file changed state before it, so it is whole once both
        // the small files' store and the big file's store have grown; a kill between the two
        // writes would lose the later store's progress, which is not what this test looks at.
        const std::string stores = root + "/Storage/" + gameId + "/";
        const std::string smallFiles = stores + std::to_string(OrvaneClient::StorageStoreSet::DB_DownloadingFilesSmall);
        const std::string hugeFile = stores + std::to_string(OrvaneClient::StorageStoreSet::DB_DownloadingFilesMedium);
        const uint64_t smallBefore = StoreLogBytes(smallFiles);
        const uint64_t hugeBefore = StoreLogBytes(hugeFile);
        ASSERT_TRUE(PollUntil([&] { return StoreLogBytes(smallFiles) > smallBefore && StoreLogBytes(hugeFile) > hugeBefore; },
                              [] {}, std::chrono::milliseconds(60000)));
        ASSERT_TRUE(first->running());
        first->kill(SIGKILL);
    }
    const auto firstRun = fileRequests();
    m_emulator.faults().remove(slowRule);
    m_emulator.requestLog().clear();

    const ProgramRun second = runCli({"install", gameId, "--path", m_library});
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    const auto secondRun = fileRequests();

    // Every file is there, byte for byte.
    const FolderContents installed = ReadFolder(m_library + "/Resume Game");
    ASSERT_EQ(installed.files.size(), 41u);
    EXPECT_TRUE(installed.files.at("data/huge.pak") ==
                OrvaneEmulator::Publisher::GeneratedContent(209715200, 21));
    for (int i = 0; i < 40; ++i) {
        const std::string path = "small/file" + std::to_string(i) + ".dat";
        ASSERT_EQ(installed.files.count(path), 1u) << path;
        EXPECT_TRUE(installed.files.at(path) ==
                    OrvaneEmulator::Publisher::GeneratedContent(1000 + static_cast<uint64_t>(i) * 97, 100 + i))
            << path;
    }
    // The resumed run fetched less than the whole game again: the parts and files finished before
    // the kill were kept.
    std::set<std::pair<std::string, std::string>> firstRanges, secondRanges;
    for (const auto& r : firstRun) firstRanges.insert({r.path, r.header("Range")});
    for (const auto& r : secondRun) secondRanges.insert({r.path, r.header("Range")});
    size_t fetchedAgain = 0;
    for (const auto& range : secondRanges) fetchedAgain += firstRanges.count(range);
    // At most the parts that arrived between the batch and the kill, and the two in flight.
    EXPECT_GT(firstRanges.size(), 40u) << "the first run was killed before it had fetched much";
    EXPECT_LT(fetchedAgain, 12u) << "ranges fetched in both runs, of " << firstRanges.size();
    EXPECT_LT(secondRanges.size(), 200u + 40u);

    // Nothing new appeared beside the client's own folders and the library.
    std::set<std::string> after;
    for (Poco::DirectoryIterator it(root), end; it != end; ++it) after.insert(it.name());
    for (const std::string& name : after) {
        if (before.count(name)) continue;
        EXPECT_TRUE(name == "games" || name == "Downloads" || name == "Storage" || name == "Logs" || name == "Support" ||
                    name == "Library")
            << name;
    }
    EXPECT_EQ(indexedState(gameId), kInstalled);
}

TEST_F(InstallEmulatorTest, InterruptedInstallEndsAbortedAtOnceAndResumes)
{
    signIn();
    struct Case {
        const char* name;
        const char* route;  // the requests held back while the interrupt comes
        int delayMs;
    } cases[] = {
        {"while parts download", "/cdn/depots/*", 300},
        // A link request the store takes a minute to answer must not hold the interrupt up.
        {"while a secure link is awaited", "*/os/*/depots/*", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneEmulator::FaultRule slow;
        slow.kind = OrvaneEmulator::FaultKind::Delay;
        slow.route = c.route;
        slow.delayMs = c.delayMs;
        slow.times = 0;
        const int rule = m_emulator.faults().add(slow);
        m_emulator.requestLog().clear();
        const std::unique_ptr<ChildProgram> child = startCli({"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn});
        const std::string route = c.route;
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [&route](const std::vector<OrvaneEmulator::LoggedRequest>& log) {
                for (const auto& entry : log)
                    if (OrvaneEmulator::FaultRule::GlobMatches(route, entry.path)) return true;
                return false;
            },
            std::chrono::seconds(120)));
        const auto interrupted = std::chrono::steady_clock::now();
        child->signal(SIGINT);
        const ProgramRun run = child->wait(std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(30));
        EXPECT_NE((run.out + run.err).find("aborted; run the command again to resume"), std::string::npos) << run.out << run.err;
        EXPECT_NE(indexedState(kSampleGame), kInstalled);
        m_emulator.faults().remove(rule);
    }
    // Run again, the installation completes.
    const ProgramRun again = runCli({"install", kSampleGame, "--path", m_library, "--dlc", kSampleAddOn});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    ExpectSameContents(ExpectedSampleInstall(), ReadFolder(gameFolder()));
}

TEST_F(InstallEmulatorTest, HostileManifestEndsWithServerProblemAndWritesNothingOutside)
{
    // A link that leaves the game folder, published as the store would publish any link.
    const std::string sources = copySample();
    ASSERT_EQ(::symlink("../../../../outside-link-target", (sources + "/common/bin/escape").c_str()), 0);
    std::string error;
    OrvaneEmulator::Publisher::PublishedProduct linked;
    ASSERT_TRUE(m_emulator.publishProduct(sources + "/description.json", linked, error)) << error;
    signIn();

    struct Case {
        const char* name;
        bool dotDotPath;
    } cases[] = {{"link leaving the folder", false}, {"path with ..", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dotDotPath) {
            // A depot manifest naming a file above the game folder.
            const OrvaneEmulator::StoreLayout layout(m_storeDir.path());
            bool rewritten = false;
            for (const std::string& name : linked.depotManifests) {
                const std::string file = layout.productManifestFile(kSampleGame, name);
                std::string text = ReadFile(file);
                const size_t at = text.find("\"data/settings.ini\"");
                if (at == std::string::npos) continue;
                text.replace(at, std::string("\"data/settings.ini\"").size(), "\"../../escaped.ini\"");
                WriteFile(file, text);
                rewritten = true;
            }
            ASSERT_TRUE(rewritten);
        }
        const ProgramRun run = runCli({"install", kSampleGame, "--path", m_library});
        EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
        // Only the library's game folder (if any) exists beside the client's own folders.
        if (Poco::File(m_library).exists()) {
            for (Poco::DirectoryIterator it(m_library), end; it != end; ++it) EXPECT_EQ(it.name(), kSampleFolderName);
        }
        EXPECT_FALSE(Poco::File(m_root.path() + "/escaped.ini").exists());
        EXPECT_FALSE(Poco::File(m_library + "/escaped.ini").exists());
        EXPECT_FALSE(Poco::File(gameFolder() + "/bin/escape").exists());
        EXPECT_NE(indexedState(kSampleGame), kInstalled);
    }
}
