// Product and depot manifests fetched from the local store emulator through their link documents,
// exactly as an installation fetches them: the sample game's definition as published (files,
// sizes, hashes, compressed parts), the not-found rule of the two-step fetch, hostile manifests
// planted in the emulator's data folder, and `orvane-cli manifest` run as a program against it.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include "client/DepotDefinition.h"
#include "client/ManifestTasks.h"
#include "client/RemoteProductDefinition.h"
#include "e2e/EngineSignIn.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"
#include "serialization/JsonSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "store-emulator/StoreLayout.h"
#include "subsystems/HttpManager.h"
#include "support/ChildProgram.h"
#include "support/LocalHttpsServer.h"
#include "support/StoreEmulatorFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using namespace OrvaneClient::Http;
using namespace OrvaneEmulator;
using namespace OrvaneTest;
using namespace std::chrono_literals;

namespace {

#ifdef ORVANE_CLI_PATH
const char* const kCli = ORVANE_CLI_PATH;
#else
// Null makes the two command line tests skip instead of fail in a build without the program.
const char* const kCli = nullptr;
#endif

// SetUp creates the account from these values; the engine signs in with the name and password, and
// orvane-cli gets the same two through its environment.
const char* const kUserId = "48628349957132247";
const char* const kUsername = "player";
const char* const kPassword = "sample-player";

std::string SampleFolder() { return SampleGameFolder(); }

// The sample game as its description publishes it: identifiers, depots and expected files.
struct SampleDepot {
    // Used only to label traces; the manifests are matched to the depots by position, not by name.
    std::string name;
    std::vector<std::string> gameIDs;
    // An absent list in the description ends up empty here too, because Strings turns a null array
    // into no values.
    std::vector<std::string> languages;  // empty: neutral
    bool compressed = false;
    bool packed = false;
    // Whole contents are kept, not just sizes, because the tests compute each file's expected MD5
    // from them.
    std::map<std::string, std::string> files;  // relative path -> content
    std::set<std::string> executables;
    std::set<std::string> dirs;
    std::map<std::string, std::string> links;  // relative path -> target
};

// The description as the tests expect to see it again in the manifests. The order of `depots`
// matters: index i here is compared with index i of the product manifest and of the published
// depot manifest names.
struct SampleGame {
    std::string gameId;
    std::string addonId;
    std::string installDirectory;
    std::vector<SampleDepot> depots;
};

// A null array, which is what getArray gives for an absent member, yields an empty list, so
// optional members need no check at the call.
std::vector<std::string> Strings(const Poco::JSON::Array::Ptr& array)
{
    std::vector<std::string> values;
    for (size_t i = 0; array && i < array->size(); ++i) values.push_back(array->getElement<std::string>(static_cast<unsigned>(i)));
    return values;
}

// Walks a depot's folder recursively. `root` stays the same through the recursion while `relative`
// grows, so the keys are paths relative to the depot with forward slashes: "data" first, then
// "data/strings.txt". These are the paths the manifest lists.
void CollectFiles(const Poco::Path& root, const std::string& relative, SampleDepot& depot)
{
    Poco::Path folder(root);
    if (!relative.empty()) folder.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    for (Poco::DirectoryIterator it(folder.makeDirectory()), end; it != end; ++it) {
        const std::string child = relative.empty() ? it.name() : relative + "/" + it.name();
        // Links are tested first because isDirectory follows them: a link to a folder would
        // otherwise be walked and its files expected twice, and a link to a file would be read as
        // a file.
        if (it->isLink()) {
            std::string target(4096, '\0');
            const ssize_t length = ::readlink(it->path().c_str(), &target[0], target.size());
            // readlink adds no terminator and returns the length, so the buffer is cut to it; a
            // failure (-1) leaves an empty target.
            target.resize(length < 0 ? 0 : static_cast<size_t>(length));
            depot.links[child] = target;
        } else if (it->isDirectory()) {
            // Each folder below the root is expected in the manifest, including those that hold
            // files. The root itself is not, since only children are inserted.
            depot.dirs.insert(child);
            CollectFiles(root, child, depot);
        } else {
            depot.files[child] = ReadFile(it->path());
            if (it->canExecute()) depot.executables.insert(child);
        }
    }
}

// Builds the expected side of the comparisons from the description and the sample's folders,
// without asking the emulator. It throws when the description cannot be read; a missing required
// member throws as well, from getValue, so no test goes on with a half-filled sample.
SampleGame ReadSampleGame()
{
    const Poco::JSON::Object::Ptr description = ParseObject(ReadFile(SampleFolder() + "/description.json"));
    if (!description) throw std::runtime_error("the sample game's description cannot be read");
    SampleGame game;
    game.gameId = description->getValue<std::string>("gameId");
    game.installDirectory = description->getValue<std::string>("installDirectory");
    const Poco::JSON::Array::Ptr gameIDs = description->getArray("gameIDs");
    for (size_t i = 0; i < gameIDs->size(); ++i) {
        const std::string id = gameIDs->getObject(static_cast<unsigned>(i))->getValue<std::string>("gameID");
        // Whichever id is not the game's own is taken as the add-on. With more than two ids the
        // last one would win; the definition test asserts that there are exactly two.
        if (id != game.gameId) game.addonId = id;
    }
    const Poco::JSON::Array::Ptr depots = description->getArray("depots");
    for (size_t i = 0; i < depots->size(); ++i) {
        const Poco::JSON::Object::Ptr entry = depots->getObject(static_cast<unsigned>(i));
        SampleDepot depot;
        depot.name = entry->getValue<std::string>("name");
        depot.gameIDs = Strings(entry->getArray("gameIDs"));
        depot.languages = Strings(entry->getArray("languages"));
        depot.compressed = entry->optValue<bool>("compressed", false);
        depot.packed = entry->optValue<bool>("packed", false);
        // A depot may have a folder, generated files or both; a generated file replaces a folder
        // file of the same path because it is stored afterwards.
        if (entry->has("folder")) CollectFiles(Poco::Path(SampleFolder() + "/" + entry->getValue<std::string>("folder")), "", depot);
        const Poco::JSON::Array::Ptr generated = entry->getArray("generated");
        for (size_t g = 0; generated && g < generated->size(); ++g) {
            const Poco::JSON::Object::Ptr file = generated->getObject(static_cast<unsigned>(g));
            // The bytes are made again from size and seed, so large files need not be kept in the
            // sample folder. The definition test relies on these bytes matching the published ones
            // when it compares hashes.
            depot.files[file->getValue<std::string>("path")] =
                Publisher::GeneratedContent(file->getValue<uint64_t>("size"), file->getValue<uint64_t>("seed"));
        }
        game.depots.push_back(depot);
    }
    return game;
}

// Counts lines of exactly the error priority; warnings are left out, and so are the more severe
// critical and fatal lines.
size_t ErrorLines(const LogCapture& log)
{
    size_t count = 0;
    for (const auto& line : log.lines()) {
        if (line.priority == Poco::Message::PRIO_ERROR) ++count;
    }
    return count;
}

// Registered while globals are initialised, before the tests run. googletest takes ownership and
// deletes the environment, so this pointer must not be deleted here.
EngineTestEnvironment* const g_environment =
    static_cast<EngineTestEnvironment*>(::testing::AddGlobalTestEnvironment(new EngineTestEnvironment));

// ---------------------------------------------------------------------------------------------
// Fixture: one emulator per test with the sample game published and its account; the client's
// host settings point at it; a fresh download manager, signed in, with answers delivered.

class ManifestsEmulatorTest : public SampleStoreFixture {
protected:
    // No store settings file: the one account is this suite's own.
    std::string storeFile() override { return std::string(); }

    void SetUp() override
    {
        // Read first because the account below is created with both of its ids.
        m_sample = ReadSampleGame();
        // Ends a manager that an earlier test in this process may have left, so that this test
        // does not work with one set up for another emulator.
        HttpManager::Shutdown();
        SampleStoreFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this check
        // the lines below would use an emulator that did not start.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_emulator.accounts().addAccount({kUserId, kUsername, kPassword, "", {m_sample.gameId, m_sample.addonId}, {}}));
        for (const auto& setting : m_emulator.clientSettings()) {
            // The scopes are kept in a member so that the settings outlast SetUp and hold for the
            // whole test.
            m_settings.emplace_back(new EnvScope(setting.first, setting.second));
        }
        // Runs ProcessDataThread every 50 ms in the background. It starts before signIn, so
        // answers are already being delivered when the sign-in makes its requests.
        m_poller.reset(new PollingThread([] { HttpManager::ProcessDataThread(); }, 50ms));
        signIn();
    }

    void TearDown() override
    {
        SampleStoreFixture::TearDown();
        // The poller goes before the manager is shut down, or its thread could call
        // ProcessDataThread in the middle of the shutdown.
        m_poller.reset();
        HttpManager::Shutdown();
    }

    void signIn() { SignInEngineAtEmulator(m_emulator, kUsername, kPassword); }

    // The product manifest through getManifestContents, read into a definition.
    RemoteProductDefinition::Ptr readProduct(const std::string& gameId, bool& read)
    {
        RemoteProductDefinition::Ptr product(new RemoteProductDefinition(gameId, tRevisionList{gameId}, "en", false));
        // Starts as true so that the expectation below passes only if the call really wrote false.
        bool notFound = true;
        const std::string text = Tasks::getManifestContents(product, notFound);
        EXPECT_FALSE(notFound);
        Poco::JSON::Object::Ptr document;
        // True only when there was text, it parsed and the definition accepted it. The order
        // matters: each step needs the result of the one before, and the version is taken from the
        // document itself. When the definition refuses, getReadError on the returned product says
        // why.
        read = !text.empty() && JsonSerializer().readFromBuffer(document, text) &&
               product->deserializeFromVersion(document, ISerializable::FetchVersion(document));
        return product;
    }

    // A depot manifest through its link document, as an installation fetches it; null when a
    // request failed, the definition (read or not) otherwise.
    DepotDefinition::Ptr fetchDepot(const std::string& manifest, bool& read)
    {
        // Cleared first, so the early return for a failed request also reports the manifest as not
        // read.
        read = false;
        const Tasks::LinkedDocument fetched =
            Tasks::fetchThroughLinkDocument(RequestFactory::getDepotManifestUrl(m_sample.gameId, manifest));
        if (!fetched.fetched()) {
            // Recorded as a failure without ending the test; the callers assert on the null
            // pointer before they use it.
            ADD_FAILURE() << manifest << ": ended at step " << fetched.step << " with status " << fetched.status << " "
                          << fetched.body;
            return nullptr;
        }
        Poco::JSON::Object::Ptr document;
        DepotDefinition::Ptr depot(new DepotDefinition(manifest));
        read = JsonSerializer().readFromBuffer(document, fetched.body) &&
               depot->deserializeFromVersion(document, ISerializable::FetchVersion(document));
        // A refused manifest still returns its definition, since the hostile manifest test looks
        // at what was taken before the refusal.
        return depot;
    }

    // Replaces a published manifest file in the emulator's data folder.
    void plantManifest(const std::string& name, const std::string& text)
    {
        std::string error;
        // The callers pass depot manifest names, which live in the same place as product
        // manifests. A planted text stays until the next one replaces it. A failed write ends only
        // this helper, not the calling test.
        ASSERT_TRUE(StoreLayout::WriteFileAtomically(StoreLayout(m_storeDir.path()).productManifestFile(m_sample.gameId, name),
                                                     text, error))
            << error;
    }

    std::map<std::string, std::string> cliEnvironment() const
    {
        // Starts from the host settings the engine in this process also uses, so the child talks
        // to the same emulator. It returns a fresh copy, from which a test may remove an entry
        // without touching other runs.
        std::map<std::string, std::string> environment = m_emulator.clientSettings();
        environment["ORVANE_BUNDLE_PATH"] = g_environment->bundle().path();
        environment["ORVANE_SUPPORT_ROOT"] = g_environment->supportRoot();
        environment["ORVANE_CLI_USERNAME"] = kUsername;
        environment["ORVANE_CLI_PASSWORD"] = kPassword;
        return environment;
    }

    SampleGame m_sample;
    std::vector<std::unique_ptr<EnvScope>> m_settings;
    // Declared after the settings and reset in TearDown, so the thread is gone before the settings
    // are destroyed with the fixture.
    std::unique_ptr<PollingThread> m_poller;
};

// A valid entry placed ahead of each hostile one: finding it in the result shows that the reader
// got as far as the list and refused only what came after.
const char* const kGoodFile =
    R"({"path": "bin/ok", "size": 2, "url": "depot/ok", "hash": "c4ca4238a0b923820dcc509a6f75849b", "offset": 0})";

}  // namespace

// Follows the chain an installation takes: the product manifest names the depot manifests, and
// each of those is fetched and compared with the description, file by file, then its folders and
// links.
TEST_F(ManifestsEmulatorTest, SampleGameManifestsReadIntoThePublishedDefinition)
{
    bool read = false;
    // Opened before the first request so that the check at the end covers the reading of the
    // product and of each depot.
    LogCapture log;
    const RemoteProductDefinition::Ptr product = readProduct(m_sample.gameId, read);
    ASSERT_TRUE(read) << product->getReadError();
    EXPECT_EQ(m_sample.gameId, product->rootGameID);
    EXPECT_EQ(m_sample.installDirectory, product->installDirectory);
    EXPECT_EQ(m_published.timestamp, product->timestamp);
    ASSERT_EQ(2u, product->gameIDs.size());
    // The order is part of the expectation: the game comes first and stands alone, the add-on
    // comes second and depends on it.
    EXPECT_EQ(m_sample.gameId, product->gameIDs[0].gameID);
    EXPECT_TRUE(product->gameIDs[0].standalone);
    EXPECT_EQ(m_sample.addonId, product->gameIDs[1].gameID);
    EXPECT_FALSE(product->gameIDs[1].standalone);
    EXPECT_EQ(std::vector<std::string>{m_sample.gameId}, product->gameIDs[1].dependencies);
    EXPECT_EQ(product->gameIDs[0].name.getText(), product->getGameName());
    std::vector<std::string> languages;
    for (const LanguageInfo& language : product->languages) languages.push_back(language.code);
    // The languages the depots name, first seen first, without the neutral marker.
    std::vector<std::string> published;
    for (const SampleDepot& depot : m_sample.depots) {
        for (const std::string& code : depot.languages) {
            // Keeps the first occurrence only: depots naming "en", then "en" and "de", give "en",
            // "de".
            if (std::find(published.begin(), published.end(), code) == published.end()) published.push_back(code);
        }
    }
    // Without this, two empty lists would compare equal and the check below would prove nothing.
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published, languages);

    // Must be an ASSERT: the loop indexes both lists with the same i.
    ASSERT_EQ(m_sample.depots.size(), product->depots.size());
    for (size_t i = 0; i < m_sample.depots.size(); ++i) {
        const SampleDepot& expected = m_sample.depots[i];
        const DepotData& entry = product->depots[i];
        SCOPED_TRACE(expected.name + " in " + entry.manifest);
        EXPECT_EQ(m_published.depotManifests[i], entry.manifest);
        EXPECT_EQ(expected.gameIDs, entry.gameIDs);
        // The neutral marker appears in the depot entry although the product's own language list
        // leaves it out.
        EXPECT_EQ(expected.languages.empty() ? std::vector<std::string>{"Neutral"} : expected.languages, entry.languages);

        bool depotRead = false;
        const DepotDefinition::Ptr depot = fetchDepot(entry.manifest, depotRead);
        ASSERT_TRUE(depot);
        ASSERT_TRUE(depotRead) << depot->getReadError();
        // Together with the lookup of each listed path below, the equal count also shows up a file
        // that the manifest leaves out.
        ASSERT_EQ(expected.files.size(), depot->files.size());
        std::map<std::string, uint64_t> offsets;
        for (const RemoteFileDefinition::Ptr& file : depot->files) {
            SCOPED_TRACE(file->path);
            // Checked before at(), which would throw for an unknown path.
            ASSERT_EQ(1u, expected.files.count(file->path));
            const std::string& content = expected.files.at(file->path);
            EXPECT_EQ(content.size(), file->size);
            // Size and hash are those of the original content, in a compressed depot too, where
            // the stored parts have sizes of their own.
            EXPECT_EQ(Md5(content), file->hash);
            EXPECT_EQ(FT_GameFile, file->type);
            EXPECT_EQ(expected.executables.count(file->path) == 1, file->executable);
            EXPECT_EQ(expected.compressed, file->compressed) << file->url;
            // Two files pointing at the same object and offset would share one key, and the count
            // compared after the loop would then fall short.
            offsets[file->url + "#" + std::to_string(file->offset)] = file->size;
            if (expected.compressed) {
                // Stored as zip parts of a fixed inflated size; each part's stored size is listed.
                const uint64_t partCount = (file->size + Publisher::kCompressedPartSize - 1) / Publisher::kCompressedPartSize;
                // The division rounds up: with a part size P, a file of P bytes has 1 part, one of
                // P + 1 bytes has 2, and an empty file has none.
                EXPECT_EQ(partCount, file->partSizes.size());
                for (uint32_t partSize : file->partSizes) EXPECT_GT(partSize, 0u);
            }
        }
        // Collected in a set, so the order in which the manifest lists folders does not matter.
        std::set<std::string> dirs;
        for (const RemoteDirDefinition::Ptr& dir : depot->dirs) dirs.insert(dir->path);
        EXPECT_EQ(expected.dirs, dirs);
        std::map<std::string, std::string> links;
        for (const RemoteSymLinkDefinition::Ptr& link : depot->symlinks) links[link->path] = link->target;
        EXPECT_EQ(expected.links, links);
        // Every file has its own bytes: in a packed depot one object with distinct offsets.
        EXPECT_EQ(depot->files.size(), offsets.size());
        if (expected.packed) {
            for (const RemoteFileDefinition::Ptr& file : depot->files) EXPECT_EQ(depot->files[0]->url, file->url);
        }
    }
    EXPECT_EQ(0u, ErrorLines(log));
}

// Runs the two-step fetch with a fault on one step at a time. The caller must be able to tell a
// game that does not exist from a store that is failing, and a manifest missing behind a good link
// document counts as the latter.
TEST_F(ManifestsEmulatorTest, OnlyA404OnTheLinkDocumentMeansNotFound)
{
    // Taken from the client's own address builder and cut to the path, so the fault hits the very
    // request the client makes and the route cannot drift from it.
    const std::string linkPath = Poco::URI(UrlPrinter::UrlToString(RequestFactory::getManifestUrl(m_sample.gameId))).getPath();
    struct Case {
        const char* name;
        std::string gameId;
        std::string route;  // "" for no fault
        int status;
        bool notFound;
        const char* fragment;  // of the one error line
    };
    // The fragments also tell the steps apart by a capital letter: "Response code" is reported for
    // the link document, "Response Code" for the manifest itself.
    const std::vector<Case> cases = {
        {"a game the store does not have", "1699999999", "", 0, true, "Unable to get manifest url json for gid 1699999999"},
        {"404 on the link document", m_sample.gameId, linkPath, 404, true, "Response code 404"},
        {"500 on the link document", m_sample.gameId, linkPath, 500, false, "Response code 500"},
        {"404 on the manifest itself", m_sample.gameId, "/cdn/manifests/*", 404, false, "Response Code: 404"},
        {"500 on the manifest itself", m_sample.gameId, "/cdn/manifests/*", 500, false, "Response Code: 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's rule, which would otherwise still be in force.
        m_emulator.faults().clear();
        if (!c.route.empty()) {
            FaultRule rule;
            rule.kind = FaultKind::Status;
            rule.route = c.route;
            rule.status = c.status;
            rule.times = 0;
            m_emulator.faults().add(rule);
        }
        LogCapture log;
        RemoteProductDefinition::Ptr product(new RemoteProductDefinition(c.gameId, tRevisionList{c.gameId}, "en", false));
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails
        // in each case.
        bool notFound = !c.notFound;
        std::string failure;
        EXPECT_EQ("", Tasks::getManifestContents(product, notFound, failure));
        EXPECT_EQ(c.notFound, notFound);
        EXPECT_EQ(1u, ErrorLines(log));
        EXPECT_EQ(1u, log.countContaining(c.fragment)) << c.fragment;
        // The reason handed to the caller must carry the same text as the log line.
        EXPECT_NE(std::string::npos, failure.find(c.fragment)) << failure;
    }
    m_emulator.faults().clear();
}

TEST_F(ManifestsEmulatorTest, HostileDepotManifestFailsWithOneErrorLineAndLeavesTheOthersAlone)
{
    bool read = false;
    const RemoteProductDefinition::Ptr product = readProduct(m_sample.gameId, read);
    ASSERT_TRUE(read);
    ASSERT_GE(product->depots.size(), 2u);
    const std::string target = product->depots[0].manifest;
    const std::string other = product->depots[1].manifest;
    bool otherRead = false;
    // Read before anything is planted, as the reference for the last check.
    const DepotDefinition::Ptr before = fetchDepot(other, otherRead);
    ASSERT_TRUE(before && otherRead);

    struct Case {
        const char* name;
        std::string item;
        const char* fragment;
    };
    // "a/../../x" enters a, returns to the root and then leaves it. "../../.." at lib/up starts
    // from lib, so the first step reaches the root and the next two go beyond it. 4294967296 is
    // 2^32, one more than an unsigned 32-bit part size can hold.
    const std::vector<Case> cases = {
        {"absolute path", R"({"path": "/tmp/planted", "size": 1, "url": "u", "hash": "h", "offset": 0})", "/tmp/planted"},
        {"path climbing out", R"({"path": "a/../../x", "size": 1, "url": "u", "hash": "h", "offset": 0})", "a/../../x"},
        {"link to /etc/passwd", R"({"path": "passwd", "target": "/etc/passwd", "symlinkType": "file"})", "/etc/passwd"},
        {"link climbing out", R"({"path": "lib/up", "target": "../../..", "symlinkType": "dir"})", "../../.."},
        {"negative size", R"({"path": "a", "size": -5, "url": "u", "hash": "h", "offset": 0})", "'size'"},
        {"part size over 32 bits", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": 0, "parts": [4294967296]})",
         "'parts'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plantManifest(target, std::string(R"({"version": 1, "depot": {"files": [)") + kGoodFile + ", " + c.item + "]}}");
        LogCapture log;
        bool hostileRead = true;
        const DepotDefinition::Ptr hostile = fetchDepot(target, hostileRead);
        // The fetch itself must succeed; only the reading may fail, or the case would test the
        // transport instead.
        ASSERT_TRUE(hostile);
        EXPECT_FALSE(hostileRead);
        EXPECT_EQ(1u, ErrorLines(log));
        EXPECT_EQ(1u, log.countContaining(c.fragment)) << c.fragment;
        // Only the good file was taken; the refused entry is nowhere.
        ASSERT_EQ(1u, hostile->files.size());
        EXPECT_EQ("bin/ok", hostile->files[0]->path);
        EXPECT_TRUE(hostile->dirs.empty() && hostile->symlinks.empty());
    }
    // The other depot still reads exactly as before.
    const DepotDefinition::Ptr after = fetchDepot(other, otherRead);
    ASSERT_TRUE(after && otherRead);
    ASSERT_EQ(before->files.size(), after->files.size());
    // Compared by index, so a change in the order of the files would show as well.
    for (size_t i = 0; i < before->files.size(); ++i) EXPECT_TRUE(before->files[i]->matchesFully(*after->files[i]));
}

TEST_F(ManifestsEmulatorTest, CommandLinePrintsTheSampleGameDefinition)
{
    if (!kCli) GTEST_SKIP() << "orvane-cli is not built";
    const ProgramRun run = RunProgram(kCli, {"manifest", m_sample.gameId}, cliEnvironment(), std::string(), 120s);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    // A successful run must write nothing to the error stream, not even a warning.
    EXPECT_EQ("", run.err);
    // Ends with the opening quote of the game's name, so the name itself is not compared.
    EXPECT_NE(std::string::npos, run.out.find("product " + m_sample.gameId + " \"")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("install directory: " + m_sample.installDirectory)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("timestamp: " + std::to_string(m_published.timestamp))) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("  " + m_sample.addonId + " add-on ")) << run.out;
    // Written out, unlike the other expectations: a new language in the sample needs a change
    // here. The newline stops a longer list from passing.
    EXPECT_NE(std::string::npos, run.out.find("languages: en, de\n")) << run.out;
    uint64_t allFiles = 0;
    uint64_t allBytes = 0;
    for (size_t i = 0; i < m_sample.depots.size(); ++i) {
        const SampleDepot& depot = m_sample.depots[i];
        uint64_t bytes = 0;
        // Adds up original sizes, not stored ones: files of 10 and 20 bytes must print as "2
        // files, 30 bytes" in a compressed depot too.
        for (const auto& file : depot.files) bytes += file.second.size();
        allFiles += depot.files.size();
        allBytes += bytes;
        const std::string line = "  " + m_published.depotManifests[i] + ": " + std::to_string(depot.files.size()) +
                                 " files, " + std::to_string(bytes) + " bytes";
        EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
    }
    EXPECT_NE(std::string::npos,
              run.out.find("  total: " + std::to_string(allFiles) + " files, " + std::to_string(allBytes) + " bytes\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("redistributables (0):\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("support commands (0):\n")) << run.out;
}

TEST_F(ManifestsEmulatorTest, CommandLineFailuresPrintOneLineAndExitNonZero)
{
    if (!kCli) GTEST_SKIP() << "orvane-cli is not built";
    bool read = false;
    const RemoteProductDefinition::Ptr product = readProduct(m_sample.gameId, read);
    ASSERT_TRUE(read);
    // The first depot's manifest is the one replaced, so the product manifest still reads and the
    // failure comes from the depot.
    const std::string depot = product->depots[0].manifest;

    struct Case {
        const char* name;
        std::string gameId;
        std::string planted;  // replaces the first depot manifest when not empty
        bool signIn;
        const char* fragment;
    };
    const std::vector<Case> cases = {
        {"unknown game", "1699999999", "", true, "Response code 404"},
        {"hostile depot", m_sample.gameId,
         std::string(R"({"depot": {"files": [{"path": "x", "target": "/etc/passwd", "symlinkType": "file"}]}})"), true,
         "/etc/passwd"},
        {"depot member of the wrong type", m_sample.gameId,
         std::string(R"({"depot": {"files": [{"path": "a", "size": 1, "url": 5, "hash": "h", "offset": 0}]}})"), true,
         "member 'url'"},
        {"no credentials", m_sample.gameId, "", false, "ORVANE_CLI_USERNAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A planted manifest stays for the cases after it. The last case runs with the one before
        // it still in place, yet must fail over the credentials, so their order matters.
        if (!c.planted.empty()) plantManifest(depot, c.planted);
        std::map<std::string, std::string> environment = cliEnvironment();
        // Only the password is removed, while the expected message names the user name variable:
        // half a pair of credentials is reported like none.
        if (!c.signIn) environment.erase("ORVANE_CLI_PASSWORD");
        const ProgramRun run = RunProgram(kCli, {"manifest", c.gameId}, environment, std::string(), 120s);
        EXPECT_NE(0, run.exitCode);
        // Holds for a bad depot too: nothing of the definition may be printed before all of it has
        // been read.
        EXPECT_EQ("", run.out);
        // Must be an ASSERT: on an empty string, size() - 1 below would wrap round to the value of
        // npos and match a find that found nothing.
        ASSERT_FALSE(run.err.empty());
        // The first newline must be the last character: in a text of 20 characters, at index 19. A
        // second line or a missing newline at the end fails.
        EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << "one line: " << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.fragment)) << run.err;
    }
}
