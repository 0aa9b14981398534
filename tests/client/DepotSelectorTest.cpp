// The depot selector: matching rules and the merge on hand-built definitions, then whole selections
// against the store emulator serving the sample game (and variants of it with an overriding depot
// and redistributables), signed in as the sample account.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "client/DepotSelector.h"
#include "client/ManifestTasks.h"
#include "common/ProblemReporter.h"
#include "e2e/SampleStoreSession.h"
#include "http/HostProvider.h"
#include "serialization/ISerializable.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using namespace std::chrono_literals;

namespace {

// Used both as the product to fetch and as an entry of the revision list. The fault routes, the
// patch depot's JSON and the expected `.zeqgame-` names spell the same digits out, so a change
// here has to be made there too.
const char* const kBaseGame = "1207664643";
const char* const kAddOn = "1207664644";

// The returned Ptr owns the new object. A test keeps its own Ptr while the selector works on the
// same product, and afterwards reads the merged files, dirs and links from it.
RemoteProductDefinition::Ptr Product(const std::string& gameId, tRevisionList revisions, const std::string& language)
{
    return new RemoteProductDefinition(gameId, revisions, language, false);
}

// The storage location is derived from the hash: hash "a" gives "cdn/object-a" at offset 0. The
// hash alone therefore tells which depot's file came through a merge.
RemoteFileDefinition::Ptr File(const std::string& path, const std::string& hash, uint64_t size = 1)
{
    return new RemoteFileDefinition(FileInformation(FT_GameFile, path, hash, size),
                                    RemoteFileLocation("cdn/object-" + hash, 0));
}

// Builds a depot from path and hash pairs. Each link's target carries the depot's name, so when
// two depots bring the same link the target shows whose was kept, such as "target-of-patch".
DepotDefinition::Ptr Depot(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                           const std::vector<std::string>& dirs = {}, const std::vector<std::string>& links = {})
{
    DepotDefinition::Ptr depot(new DepotDefinition(name));
    for (const auto& file : files) depot->files.push_back(File(file.first, file.second));
    for (const auto& dir : dirs) depot->dirs.push_back(new RemoteDirDefinition(false, dir));
    for (const auto& link : links) depot->symlinks.push_back(new RemoteSymLinkDefinition(link, "target-of-" + name, "file"));
    return depot;
}

// path -> hash of the product's merged files; fails the test on a duplicate path.
std::map<std::string, std::string> MergedFiles(const RemoteProductDefinition& product)
{
    std::map<std::string, std::string> files;
    for (const auto& file : product.files) {
        // emplace leaves the first entry in place when the path is already there, so after a
        // duplicate the map still holds the earlier hash. EXPECT lets the loop go on and name
        // every further duplicate.
        EXPECT_TRUE(files.emplace(file->getPath(), file->getHash()).second) << "twice: " << file->getPath();
    }
    return files;
}

}  // namespace

// A depot matches when one of its game identifiers equals one of the revisions and one of its
// languages is exactly "Neutral" or equals the wanted language without regard to case. With {"fr",
// "en"} and "EN" the second entry is enough, while "01" never stands for "1". An empty language
// list matches nothing, so it is not another way to write neutral.
TEST(DepotSelectorMatching, LanguageAndRevisionRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> depotGameIds;
        std::vector<std::string> depotLanguages;
        tRevisionList revisions;
        std::string language;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"neutral fits any language", {"1"}, {"Neutral"}, {"1"}, "de", true},
        {"language ignores case", {"1"}, {"EN"}, {"1"}, "en", true},
        {"lower-case neutral is only a language", {"1"}, {"neutral"}, {"1"}, "en", false},
        {"lower-case neutral as the language itself", {"1"}, {"neutral"}, {"1"}, "neutral", true},
        {"other language", {"1"}, {"de"}, {"1"}, "en", false},
        {"any listed language", {"1"}, {"fr", "en"}, {"1"}, "EN", true},
        {"no shared game identifier", {"2"}, {"Neutral"}, {"1"}, "en", false},
        {"add-on among the revisions", {"2"}, {"Neutral"}, {"1", "2"}, "en", true},
        {"identifiers compare exactly", {"01"}, {"Neutral"}, {"1"}, "en", false},
        {"no languages at all", {"1"}, {}, {"1"}, "en", false},
    };
    // One selector serves the whole table because the identification passed to depotMatches
    // decides, not the selector's own product. The add-on case shows it: depot "2" matches
    // although this product lists only revision "1".
    DepotSelector selector(Product("1", {"1"}, "en"), new AbortSignal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductIdentification::Ptr identification(new ProductIdentification("1", 7, c.revisions, c.language));
        EXPECT_EQ(c.matches, selector.depotMatches(identification, DepotData(c.depotGameIds, c.depotLanguages, "m.json")));
    }
}

// The depot list runs from weakest to strongest, so the last depot that brings a path supplies its
// file. The three depots list seven files for five distinct paths: bin/game comes three times and
// ends with patch's hash "b". data/a.txt and Data/A.txt both stay, because paths are compared with
// their case.
TEST(DepotSelectorMerge, LaterDepotsWinEachPathAndDirsAndLinksAreKeptOnce)
{
    RemoteProductDefinition::Ptr product = Product("1", {"1"}, "en");
    DepotSelector selector(product, new AbortSignal);
    // Has to exist before the merge runs, since the lines counted at the end are written during
    // it.
    OrvaneTest::LogCapture log;
    const DepotSelector::DepotList depots = {
        Depot("redist", {{"bin/game", "r"}, {"redist/lib.so", "r"}}),
        Depot("base", {{"bin/game", "a"}, {"data/a.txt", "a"}, {"Data/A.txt", "a"}}, {"data", "logs"}, {"link"}),
        Depot("patch", {{"bin/game", "b"}, {"data/b.txt", "b"}}, {"data"}, {"link"}),
    };
    ASSERT_TRUE(selector.mergeFilesInDepots(depots));

    const std::map<std::string, std::string> expected = {
        {"bin/game", "b"}, {"data/b.txt", "b"}, {"data/a.txt", "a"}, {"Data/A.txt", "a"}, {"redist/lib.so", "r"}};
    EXPECT_EQ(expected, MergedFiles(*product));
    // "data" comes from both base and patch but is kept once; together with "logs" that makes two.
    ASSERT_EQ(2u, product->dirs.size());
    ASSERT_EQ(1u, product->symlinks.size());
    EXPECT_EQ("target-of-patch", product->symlinks[0]->getTarget()) << "the later depot's link wins too";
    // Each count leaves out the paths a later depot already took.
    EXPECT_EQ(1u, log.count("2 files from depot patch included for installation of product 1"));
    // base lists three files and loses bin/game to patch, which leaves two. redist lists two and
    // loses the same path, which leaves one.
    EXPECT_EQ(1u, log.count("2 files from depot base included for installation of product 1"));
    EXPECT_EQ(1u, log.count("1 files from depot redist included for installation of product 1"));
}

// The signal is raised before the merge starts, so this covers a merge that finds the abort
// already set, not one interrupted halfway through a depot. The product must come out of it
// without any file.
TEST(DepotSelectorMerge, AnAbortStopsTheMerge)
{
    RemoteProductDefinition::Ptr product = Product("1", {"1"}, "en");
    AbortSignal::Ptr abort(new AbortSignal);
    abort->abort();
    DepotSelector selector(product, abort);
    EXPECT_FALSE(selector.mergeFilesInDepots({Depot("base", {{"bin/game", "a"}})}));
    EXPECT_TRUE(product->files.empty());
}

// Moving a redistributable's file changes how it is installed but not how it is fetched. The path
// gets the target folder in front, so "lib/runtime.so" becomes "__redist/runtime/lib/runtime.so",
// and the type becomes FT_RedistFile. Hash, size, url, offset and part sizes must come through
// untouched, because they describe the stored object, and a download with other values would read
// the wrong bytes.
TEST(DepotSelectorRedist, FilesMoveBelowTheTargetFolderAndKeepTheirStorage)
{
    DepotSelector selector(Product("1", {"1"}, "en"), new AbortSignal);
    DepotDefinition::Ptr depot(new DepotDefinition("runtime.json"));
    FileInformation info(FT_GameFile, "lib/runtime.so", "abc", 12345, true, true);
    depot->files.push_back(new RemoteFileDefinition(info, RemoteFileLocation("runtime/object.zip", 77), 4096, {10, 20}));
    depot->dirs.push_back(new RemoteDirDefinition(false, "lib"));
    // The depot is changed in place and nothing is returned, so the file is looked up in
    // depot->files again after the call.
    selector.adjustFilePathsForRedist(RemoteRedistInfo("runtime", "setup", "-q", "__redist/runtime"), depot);

    ASSERT_EQ(1u, depot->files.size());
    const RemoteFileDefinition& file = *depot->files[0];
    EXPECT_EQ("__redist/runtime/lib/runtime.so", file.getPath());
    EXPECT_EQ(FT_RedistFile, file.getType());
    EXPECT_EQ("abc", file.getHash());
    EXPECT_EQ(12345u, file.getSize());
    // The source was built with both trailing flags set to true; a moved file carries neither.
    EXPECT_FALSE(file.isHidden());
    EXPECT_FALSE(file.isExecutable());
    EXPECT_EQ("runtime/object.zip", file.url);
    EXPECT_EQ(77u, file.offset);
    EXPECT_EQ(4096u, file.getPartSize());
    EXPECT_EQ((std::vector<uint32_t>{10, 20}), file.getPartSizes());
    EXPECT_TRUE(file.isCompressed()) << "the parts still need inflating";
    EXPECT_EQ("lib", depot->dirs[0]->getPath()) << "directories keep their paths";
}

namespace {

// The emulator with the sample account signed in, a loop delivering answers, and a problem
// reporter that posts to the emulator.
class DepotSelectorEmulatorTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, where resetting
    // the empty m_reporter does nothing.
    void SetUp() override
    {
        ASSERT_EQ("", m_session.error);
        ProblemReporter::Options reporterOptions;
        reporterOptions.endpoint = "http://" + m_emulator.httpAddress() + "/problem.php";
        m_reporter.reset(new ProblemReporter(reporterOptions));
    }

    // Letting go of the reporter waits for a report still being sent, so it is done while the
    // emulator inside m_session is still up to take it.
    void TearDown() override { m_reporter.reset(); }

    // Publishes the sample game under `gameId` with extra depots and redistributables.
    void PublishVariant(const std::string& gameId, const std::string& extraDepots, const std::string& redists)
    {
        // The variant starts from the sample's own description and files: the game identifier is
        // replaced, the extra depots are added to the existing ones and the redistributables are
        // set anew. Both JSON arguments have to be arrays; "[]" adds no depot. A failed ASSERT in
        // this helper returns only from the helper, and the calling test carries on.
        const std::string sample = std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game";
        std::string description = OrvaneTest::ReadFile(sample + "/description.json");
        Poco::JSON::Object::Ptr object = OrvaneTest::ParseObject(description);
        ASSERT_TRUE(object);
        object->set("gameId", gameId);
        // getArray hands out a pointer to the array inside the object, so adding to it changes the
        // description that is written out below.
        Poco::JSON::Array::Ptr depots = object->getArray("depots");
        Poco::JSON::Parser parser;
        Poco::JSON::Array::Ptr extra = parser.parse(extraDepots).extract<Poco::JSON::Array::Ptr>();
        // Appending puts the extra depots behind the sample's own, and the later position is what
        // lets them win a path both bring.
        for (size_t i = 0; i < extra->size(); ++i) depots->add(extra->get(static_cast<unsigned>(i)));
        // The same parser reads both texts, so what it holds of the first is dropped before the
        // second. `extra` keeps its own reference to the first array.
        parser.reset();
        object->set("redistributables", parser.parse(redists).extract<Poco::JSON::Array::Ptr>());
        std::ostringstream text;
        object->stringify(text);
        OrvaneEmulator::Publisher::PublishedProduct published;
        std::string error;
        ASSERT_TRUE(m_emulator.publishProductJson(text.str(), sample, published, error)) << error;
    }

    // Reads the published product manifest of `gameId` as the install task would.
    RemoteProductDefinition::Ptr Manifest(const std::string& gameId, tRevisionList revisions, const std::string& language)
    {
        RemoteProductDefinition::Ptr product = Product(gameId, revisions, language);
        bool notFound = false;
        const std::string text = Http::Tasks::getManifestContents(ProductDefinitionBase::Ptr(product), notFound);
        Poco::JSON::Object::Ptr root = OrvaneTest::ParseObject(text);
        EXPECT_TRUE(root) << text;
        // The null check comes first, so neither FetchVersion nor the deserialization gets a
        // missing root. Either failure returns null, which is why each test asserts on the product
        // before using it.
        if (!root || !product->deserializeFromVersion(root, ISerializable::FetchVersion(root))) return nullptr;
        return product;
    }

    // The reports received once `count` have arrived (the reporter does not wait for the answer),
    // or after a bounded wait.
    std::vector<OrvaneEmulator::ProblemReport> Reports(size_t count)
    {
        // The reporter is gone after this call. A test that goes on to provoke further reports has
        // to create a new one, as the loop over the failed fetches does.
        m_reporter.reset();  // waits for a report still being sent
        // When the wait runs out, whatever has arrived is still returned, possibly fewer than
        // `count`, so callers check the size before they index into the result.
        OrvaneTest::PollUntil([this, count] { return m_emulator.problemReports().size() >= count; }, [] {}, 10000ms);
        return m_emulator.problemReports();
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the support root outlives the session, and m_emulator can only be bound once
    // m_session exists.
    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::SampleStoreSession m_session;
    OrvaneEmulator::StoreEmulator& m_emulator = m_session.emulator;
    std::unique_ptr<ProblemReporter> m_reporter;
};

}  // namespace

// The base game takes three depots: common, assets and the one of its language; the add-on's
// revision brings a fourth with three more files. "DE" in capitals has to find the German depot,
// just as depotMatches ignores case.
TEST_F(DepotSelectorEmulatorTest, SampleGameGetsTheDepotsOfItsLanguageAndAddOn)
{
    struct Case {
        const char* name;
        tRevisionList revisions;
        std::string language;
        std::string stringsFrom;  // sample folder whose data/strings.txt is chosen
        bool withAddOn;
        size_t depotCount;
    };
    const std::vector<Case> cases = {
        {"english base game", {kBaseGame}, "en", "lang-en", false, 3},
        {"german base game, language in capitals", {kBaseGame}, "DE", "lang-de", false, 3},
        {"english with the add-on", {kBaseGame, kAddOn}, "en", "lang-en", true, 4},
    };
    const std::string sample = std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reads the manifest into a new product, because the selection fills the
        // product's files and links, and those of an earlier case would be mixed into the
        // comparison.
        RemoteProductDefinition::Ptr product = Manifest(kBaseGame, c.revisions, c.language);
        ASSERT_TRUE(product);
        DepotSelector selector(product, new AbortSignal, m_reporter.get());
        DepotSelector::DepotList depots;
        ASSERT_TRUE(selector.deserializeDepotsSelectively(depots));
        EXPECT_EQ(c.depotCount, depots.size());

        const std::map<std::string, std::string> files = MergedFiles(*product);
        std::vector<std::string> paths;
        for (const auto& file : files) paths.push_back(file.first);
        std::vector<std::string> expected = {".zeqgame-1207664643.info", "bin/sample-game",   "data/empty.sav",
                                             "data/readme.txt",          "data/settings.ini", "data/strings.txt",
                                             "data/world.pak"};
        if (c.withAddOn) {
            expected.push_back(".zeqgame-1207664644.info");
            expected.push_back("levels/night-1.lvl");
            expected.push_back("levels/night-2.lvl");
        }
        // The map returns its paths in sorted order, while the add-on's names were appended at the
        // end, so the list is sorted before the two are compared.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, paths);
        // Every language depot brings data/strings.txt under the same path, so the path list
        // cannot tell them apart; the hash of the source folder's file can.
        EXPECT_EQ(OrvaneTest::Md5(OrvaneTest::ReadFile(sample + c.stringsFrom + "/data/strings.txt")),
                  files.at("data/strings.txt"));
        ASSERT_EQ(1u, product->symlinks.size());
        EXPECT_EQ("bin/play", product->symlinks[0]->getPath());
    }
}

TEST_F(DepotSelectorEmulatorTest, LaterDepotOverridesAndRedistributableFilesAreFound)
{
    // "patch" (after "english", no language: neutral) brings the German strings again; the runtime
    // redistributable brings the common data files below its own folder.
    PublishVariant("1207665000", R"([{"name": "patch", "folder": "lang-de", "gameIDs": ["1207664643"]}])",
                   R"([{"redist": "orvane-runtime", "folder": "common/data", "targetDir": "__redist/runtime",
                        "executable": "setup", "argument": "-q"}])");
    // The product is fetched under its new identifier, but the revisions name the base game,
    // because that is what the patch depot carries in its gameIDs.
    RemoteProductDefinition::Ptr product = Manifest("1207665000", {kBaseGame}, "en");
    ASSERT_TRUE(product);
    ASSERT_EQ(1u, product->redists.size());
    OrvaneTest::LogCapture log;
    DepotSelector selector(product, new AbortSignal, m_reporter.get());
    DepotSelector::DepotList depots;
    ASSERT_TRUE(selector.deserializeDepotsSelectively(depots));

    ASSERT_EQ(5u, depots.size());  // the redistributable's depot, then common, assets, english, patch
    // A find result of 0 means that the depot's name starts with the redistributable's. In first
    // place it is the weakest of the merge, so a product depot with the same path would win.
    EXPECT_EQ(0u, depots[0]->getName().find("orvane-runtime")) << depots[0]->getName();
    const std::string sample = std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game/";
    const std::map<std::string, std::string> files = MergedFiles(*product);
    // English was asked for and its depot is selected, yet the German text is installed: patch is
    // neutral, so it matches too, and it comes later.
    EXPECT_EQ(OrvaneTest::Md5(OrvaneTest::ReadFile(sample + "lang-de/data/strings.txt")), files.at("data/strings.txt"));
    // The redistributable was published from common/data, so its files carry no "data/" of their
    // own and land directly in the target folder, for example as __redist/runtime/readme.txt.
    for (const char* name : {"empty.sav", "readme.txt", "settings.ini"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("__redist/runtime/") + name;
        ASSERT_EQ(1u, files.count(path));
        EXPECT_EQ(OrvaneTest::Md5(OrvaneTest::ReadFile(sample + "common/data/" + name)), files.at(path));
    }
    for (const auto& file : product->files) {
        SCOPED_TRACE(file->getPath());
        // "__redist/" is nine characters long, so comparing the first nine tells moved files from
        // the product's own, and each side must have its matching type.
        EXPECT_EQ(file->getPath().compare(0, 9, "__redist/") == 0 ? FT_RedistFile : FT_GameFile, file->getType());
    }
    EXPECT_EQ(0u, log.countStartingWith("Sending problem report"));
}

// The redistributable is named without a folder, so publishing works but the selection finds no
// definition for it. Redistributables are handled before the product's depots, so the failure has
// to leave both the depot list and the product's files empty.
TEST_F(DepotSelectorEmulatorTest, MissingRedistributableFailsWithWarningAndReport)
{
    PublishVariant("1207665001", "[]", R"([{"redist": "absent-runtime", "executable": "setup", "argument": ""}])");
    RemoteProductDefinition::Ptr product = Manifest("1207665001", {kBaseGame}, "en");
    ASSERT_TRUE(product);
    OrvaneTest::LogCapture log;
    DepotSelector selector(product, new AbortSignal, m_reporter.get());
    DepotSelector::DepotList depots;
    EXPECT_FALSE(selector.deserializeDepotsSelectively(depots));
    EXPECT_TRUE(depots.empty());
    EXPECT_TRUE(product->files.empty()) << "no product depot is fetched after the failure";
    EXPECT_EQ(1u, log.count("Remote redist absent-runtime not found", Poco::Message::PRIO_WARNING));

    const auto reports = Reports(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].problemMessage.find("Redist-Definition-Not-Found"));
    EXPECT_NE(std::string::npos, reports[0].problemMessage.find("absent-runtime"));
    // The report names the variant that was being installed, not the base game in its revision
    // list.
    EXPECT_NE(std::string::npos, reports[0].problemMessage.find("1207665001"));
}

// Each case breaks one request of the chain: the link to the redistributables' repository, the
// link to a depot manifest, and the manifest itself on the CDN. Wherever it breaks, the selection
// returns false, logs the cause once and sends exactly one report.
TEST_F(DepotSelectorEmulatorTest, FailedFetchesEndTheSelectionWithTheirReport)
{
    struct Case {
        const char* name;
        const char* route;
        const char* logLine;
        const char* reportKind;  // empty: no report expected
    };
    const std::vector<Case> cases = {
        {"repository link refused", "/redists/packages/manifests/files/repository.json",
         "Failed to receive manifest for redistributables: 503", "Depot-Manifest-Url-Fetch-Failed"},
        {"depot manifest link refused", "/games/1207664643/os/*/manifests/*", "with response code 503",
         "Depot-Manifest-Url-Fetch-Failed"},
        {"depot manifest missing on the CDN", "/cdn/manifests/1207664643/common_*", "getManifestOrBinaryFile failed",
         "Depot-Manifest-Url-Fetch-Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fetched before the fault is added, so that only the selector's own requests run into it.
        RemoteProductDefinition::Ptr product = Manifest(kBaseGame, {kBaseGame}, "en");
        ASSERT_TRUE(product);
        OrvaneTest::WriteFile(m_root.path() + "/Config.json", "{}");  // forget the last report's time
        // Reports() lets go of the reporter at the end of each case, so the next case builds its
        // own with the same endpoint. In the first case this replaces the one from SetUp.
        ProblemReporter::Options reporterOptions;
        reporterOptions.endpoint = "http://" + m_emulator.httpAddress() + "/problem.php";
        m_reporter.reset(new ProblemReporter(reporterOptions));
        m_emulator.faults().clear();
        OrvaneEmulator::FaultRule rule;
        rule.route = c.route;
        rule.status = 503;
        rule.times = 0;
        m_emulator.faults().add(rule);
        // The emulator keeps the reports of earlier cases, so each case counts from here: the
        // first expects one in total, the second two, the third three.
        const size_t reportsBefore = m_emulator.problemReports().size();

        OrvaneTest::LogCapture log;
        DepotSelector selector(product, new AbortSignal, m_reporter.get());
        DepotSelector::DepotList depots;
        EXPECT_FALSE(selector.deserializeDepotsSelectively(depots));
        EXPECT_EQ(1u, log.countContaining(c.logLine));
        // Needed for the next case, which fetches its product manifest before it reaches the
        // clear() further up; a fault left in place could make that fetch fail instead.
        m_emulator.faults().clear();

        const auto reports = Reports(reportsBefore + 1);
        ASSERT_EQ(reportsBefore + 1, reports.size());
        EXPECT_NE(std::string::npos, reports.back().problemMessage.find(c.reportKind)) << reports.back().problemMessage;
    }
}
