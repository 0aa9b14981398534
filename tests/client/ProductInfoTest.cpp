/*
 * Exercises the record kept for one product: its folders, state, files, directories, installers,
 * loaded sections and descriptive data. Most tests fill a fresh ProductInfo through its setters or
 * public fields and then read back what it derives, such as an installation path or the sync
 * progress. Others apply data from outside, a remote definition or mini manifest contents, and
 * check which of the product's own values give way. The presentation data comes last in that flow,
 * as a snapshot that later changes to the product must not reach.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ProductInfo.h"
#include "common/Utilities.h"
#include "support/LogCapture.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// Gives a definition with a size but no explicit list of parts, for tests that only need the total
// bytes.
RemoteFileDefinition::Ptr Definition(const std::string& path, uint64_t size)
{
    return new RemoteFileDefinition(FileInformation(FT_GameFile, path, "", size), RemoteFileLocation("u", 0));
}

// A downloading file of `parts` parts of 1 byte each, in `state`, with the first `marked` parts written.
DownloadingFileInfo::Ptr FileWithParts(const std::string& path, uint16_t parts, DownloadingFileState state,
                                       uint16_t marked)
{
    // Each part is 1 byte and the file size equals the number of parts, so a row's expected byte
    // count is simply the sum of its parts. The size and the part list must agree for that to
    // hold.
    DownloadingFileInfo::Ptr file(new DownloadingFileInfo(
        new RemoteFileDefinition(FileInformation(FT_GameFile, path, "", parts), RemoteFileLocation("u", 0), 1048576,
                                 std::vector<uint32_t>(parts, 1)),
        "/dl", state));
    // Marking starts at part 0, so `marked` must not exceed `parts`.
    for (uint16_t i = 0; i < marked; ++i) file->getParts().markPart(i);
    return file;
}

}  // namespace

// Backslashes are turned into slashes wherever they appear, also in a path that mixes both. A
// trailing separator is converted but not removed, as the support path shows.
TEST(ProductInfoTest, FoldersAreStoredWithForwardSlashes)
{
    ProductInfo product("1207658924");
    product.setLocalPath("C:\\Games\\My Game");
    product.setDownloadsPath("/home/u\\dl");
    product.setSupportPath("\\support\\x\\");
    EXPECT_EQ(product.getLocalPath(), "C:/Games/My Game");
    EXPECT_EQ(product.getDownloadsPath(), "/home/u/dl");
    EXPECT_EQ(product.getSupportPath(), "/support/x/");
    EXPECT_EQ(product.getGameId(), "1207658924");

    // The directory name is a public field, and getProductDir reads it back unchanged.
    product.installDirectory = "My Game";
    EXPECT_EQ(product.getProductDir(), "My Game");
}

// Support files go below the support folder; game, redistributable and reserved files go below the
// local one. The values 989, 994 and 0 give an empty path, so a caller has to expect an empty
// result for a type without a folder.
TEST(ProductInfoTest, PathForInstallationFollowsTheFileType)
{
    ProductInfo product("g");
    product.setLocalPath("/games/G");
    product.setSupportPath("/support/G");
    struct Case {
        int32_t type;
        const char* expected;
    };
    const Case cases[] = {
        {FT_GameFile, "/games/G/a/b"},     {FT_SupportFile, "/support/G/a/b"}, {FT_RedistFile, "/games/G/a/b"},
        {FT_Reserved, "/games/G/a/b"},     {989, ""},                          {994, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const FileInformation info(static_cast<FileType>(c.type), "a/b");
        EXPECT_EQ(product.getPathForInstallation(info), c.expected);
    }
    // Ties the result to the shared path helper, so both must join a folder and a relative path in
    // the same way.
    EXPECT_EQ(product.getPathForInstallation(FileInformation(FT_SupportFile, "a/b")),
              Utilities::AppendPath("/support/G", "a/b"));
}

TEST(ProductInfoTest, StateChangesAreLoggedOnlyWhenAskedAndDifferent)
{
    // One change of state, with the log line it must write, or null when it must write nothing.
    struct Case {
        const char* name;
        int32_t from;
        int32_t to;
        bool log;
        const char* line;
    };
    // Values without a name, such as 9 and -1, are logged as 'Unknown' on either side of the
    // change. Setting the same state again writes nothing even when logging is asked for.
    const Case cases[] = {
        {"same state", PS_Installed, PS_Installed, true, nullptr},
        {"installing to installed", PS_Installing, PS_Installed, true,
         "Product g state changed from 'Installing' to 'Installed'"},
        {"unknown value", PS_None, 9, true, "Product g state changed from 'None' to 'Unknown'"},
        {"from unknown", -1, PS_OfflineUnplayable, true, "Product g state changed from 'Unknown' to 'OfflineUnplayable'"},
        {"not asked", PS_Updating, PS_Offline, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductInfo product("g");
        // The starting state is set without logging and before the capture begins, so the setup
        // cannot add a line to the count.
        product.setProductState(static_cast<EProductState>(c.from), false);
        LogCapture log;
        product.setProductState(static_cast<EProductState>(c.to), c.log);
        // The state is stored whether or not the change is logged, and an unnamed value is kept as
        // it is.
        EXPECT_EQ(product.getProductState(), c.to);
        if (c.line) {
            EXPECT_EQ(log.count(c.line, Poco::Message::PRIO_INFORMATION), 1u);
            // Together with the count above, this shows that the expected line is the only one
            // written.
            EXPECT_EQ(log.lines().size(), 1u);
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(ProductInfoTest, SyncProgressCountsDoneParts)
{
    // Describes one file by its number of parts, its state and how many of its parts are marked as
    // written.
    struct FileCase {
        uint16_t parts;
        DownloadingFileState state;
        uint16_t marked;
    };
    struct Case {
        const char* name;
        std::vector<FileCase> files;
        float progress;
        uint64_t bytes;
    };
    // Progress is done parts divided by all parts. In the second row the verified file counts as 4
    // although nothing is marked, and the downloading one adds 1, giving 5 of 8. A file being
    // hashed also counts whole, so 4 of 8 gives 0.5. An empty file has no parts, and the result is
    // then 0, not a division by zero. The byte figure is the total size of the files, not the
    // amount already fetched.
    const Case cases[] = {
        {"nothing downloading", {}, 0.0f, 0},
        {"verified and one of four", {{4, DFS_DownloadedAndVerified, 0}, {4, DFS_Downloading, 1}}, 5.0f / 8, 8},
        {"hashing counts whole", {{4, DFS_Hashing, 0}, {4, DFS_NeedsDownloading, 0}}, 0.5f, 8},
        {"marks of a file not downloading do not count", {{4, DFS_NeedsDownloading, 3}, {4, DFS_FailedPermanently, 2}},
         0.0f, 8},
        {"only empty files", {{0, DFS_Downloading, 0}}, 0.0f, 0},
        {"all done", {{3, DFS_Downloading, 3}, {1, DFS_DownloadedAndVerified, 1}}, 1.0f, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductInfo product("g");
        int n = 0;
        for (const auto& f : c.files) {
            // The running number gives each file its own path; a repeated path would be refused
            // and the file would be missing from the sums.
            product.getFiles().addDownloadingFileInfo(FileWithParts("f" + std::to_string(n++), f.parts, f.state, f.marked));
        }
        // Starting from values that no row expects proves that both outputs are written, even when
        // nothing is downloading.
        float progress = -1;
        uint64_t bytes = 99;
        product.getSyncProgress(progress, bytes);
        EXPECT_FLOAT_EQ(progress, c.progress);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(ProductInfoTest, SyncProgressCountsBytesOnlyOfMatchedFiles)
{
    ProductInfo product("g");
    // Has a definition, so its 3145733 bytes count. No part is marked, so it adds nothing to the
    // progress.
    product.getFiles().addDownloadingFileInfo(new DownloadingFileInfo(Definition("a", 3 * 1048576 + 5), "/dl", DFS_Downloading));
    // Read back from a database and not matched yet: its size is known but not counted.
    DownloadingFileInfo::Ptr unmatched(new DownloadingFileInfo(FT_GameFile, "b", DFS_Downloading, "/dl/b"));
    // If this size were counted, the total would be 3146733.
    unmatched->setSize(1000);
    product.getFiles().addDownloadingFileInfo(unmatched);
    float progress = 0;
    uint64_t bytes = 0;
    product.getSyncProgress(progress, bytes);
    EXPECT_EQ(bytes, 3 * 1048576u + 5);
    EXPECT_FLOAT_EQ(progress, 0.0f);
}

// Setting a path that is already present replaces the entry where it stands, and a new path goes
// to the end. Callers that walk the directories can rely on this order.
TEST(ProductInfoTest, DirectoriesAreReplacedByPathOrAppendedInOrder)
{
    ProductInfo product("g");
    product.setDirInfo("a", DirInfo(new RemoteDirDefinition(false, "a"), DirInfo::STATE_PENDING, "/g/a"));
    product.setDirInfo("b", DirInfo(new RemoteDirDefinition(true, "b"), DirInfo::STATE_PENDING));
    // Replaces the first entry in place: "a" stays ahead of "b" and its state goes from 1 to 2.
    product.setDirInfo("a", DirInfo(new RemoteDirDefinition(false, "a"), DirInfo::STATE_DONE, "/g/a"));
    product.setDirInfo("c", DirInfo(new RemoteDirDefinition(false, "c"), DirInfo::STATE_PENDING));

    std::vector<std::string> order;
    for (auto it = product.dir_begin(); it != product.dir_end(); ++it) {
        order.push_back(it->getPath() + ":" + std::to_string(it->getState()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a:2", "b:1", "c:1"}));
    // ASSERT stops the test before the null pointer would be followed below.
    ASSERT_NE(product.findDirInfo("b"), nullptr);
    EXPECT_TRUE(product.findDirInfo("b")->isSupport());

    EXPECT_TRUE(product.removeDirInfo("b"));
    EXPECT_FALSE(product.removeDirInfo("b"));
    // "a" is still in the list at this point, so the refusal shows that paths are matched with
    // their case.
    EXPECT_FALSE(product.removeDirInfo("A"));
    ASSERT_EQ(product.getDirs().size(), 2u);
    // Removing the middle entry closes the gap, and "c" moves from index 2 to 1.
    EXPECT_EQ(product.getDirs()[1].getPath(), "c");
}

TEST(ProductInfoTest, DirectoryRemovalMarkIsItsOwnFlag)
{
    DirInfo dir(new RemoteDirDefinition(false, "x"), DirInfo::STATE_DONE, "/g/x");
    EXPECT_FALSE(dir.isMarkedForRemoval());
    dir.setRemovalMark(true);
    EXPECT_TRUE(dir.isMarkedForRemoval());
    // The mark must not disturb the state, since both are kept on the same object.
    EXPECT_EQ(dir.getState(), DirInfo::STATE_DONE);
    // Marking twice and clearing once leaves the directory unmarked, so the mark is a flag and not
    // a counter.
    dir.setRemovalMark(true);
    dir.setRemovalMark(false);
    EXPECT_FALSE(dir.isMarkedForRemoval());
    EXPECT_EQ(dir.getFullPath(), "/g/x");

    // A default directory has no definition behind it, yet its getters must still answer with an
    // empty path and false.
    DirInfo none;
    EXPECT_EQ(none.getPath(), "");
    EXPECT_FALSE(none.isSupport());
}

// Both lists are read back in the order of insertion. The support list is cleared as a whole, and
// the redistributables are unaffected by that because they live in their own list.
TEST(ProductInfoTest, SupportInstallersAndRedistributablesKeepTheirOrder)
{
    ProductInfo product("g");
    product.onInstallerExecuted(RemoteSupportInfo("g", "setup.exe", "/q"));
    product.onInstallerExecuted(RemoteSupportInfo("dlc", "dx.exe", ""));
    ASSERT_EQ(product.getLocalSupportList().size(), 2u);
    EXPECT_EQ(product.getLocalSupportList()[1], RemoteSupportInfo("dlc", "dx.exe", ""));
    product.clearLocalSupportList();
    EXPECT_TRUE(product.getLocalSupportList().empty());

    product.addRedistInfo(RedistInfo("vc.exe", "/q", true));
    product.addRedistInfo(RedistInfo("dx.exe", "", false));
    std::vector<std::string> order;
    for (auto it = product.redist_begin(); it != product.redist_end(); ++it) order.push_back(it->executable);
    EXPECT_EQ(order, (std::vector<std::string>{"vc.exe", "dx.exe"}));

    // Two redistributables are the same when executable and arguments match exactly, including
    // case. The third value is ignored: true and false still compare as the same.
    EXPECT_TRUE(RedistInfo("vc.exe", "/q", true).isSameRedist(RedistInfo("vc.exe", "/q", false)));
    EXPECT_FALSE(RedistInfo("vc.exe", "/q", true).isSameRedist(RedistInfo("vc.exe", "/p", true)));
    EXPECT_FALSE(RedistInfo("vc.exe", "/q", true).isSameRedist(RedistInfo("VC.exe", "/q", true)));
}

// Sections are bits combined into one number, so loading one leaves the others as they were.
TEST(ProductInfoTest, LoadedSectionsAccumulate)
{
    ProductInfo product("g");
    EXPECT_EQ(product.getLoadedData(), 0u);
    product.markSection(ProductInfo::SECTION_INDEX);
    EXPECT_TRUE(product.hasLoadedSection(ProductInfo::SECTION_INDEX));
    EXPECT_FALSE(product.hasLoadedSection(ProductInfo::SECTION_DATABASE));
    product.markSection(ProductInfo::SECTION_DATABASE);
    // Marking a section again changes nothing. The total is 3 because the bits are combined;
    // adding the value a second time would give more.
    product.markSection(ProductInfo::SECTION_INDEX);
    EXPECT_EQ(product.getLoadedData(), 3u);
}

TEST(ProductInfoTest, RemoteDefinitionGivesLanguageRevisionsTimestampAndGameList)
{
    // The product starts with values that differ from those in the definition, so each check can
    // tell a value that was taken over from one that was kept.
    ProductInfo product("g");
    product.setLanguage("de");
    product.setRevisions(tRevisionList{"g"});
    product.installDirectory = "Kept";
    product.languages.add_unique(LanguageInfo("de"));

    RemoteProductDefinition definition("g", tRevisionList{"g", "dlc1"}, "fr", false);
    definition.timestamp = 1400000000;
    definition.installDirectory = "Other";
    definition.gameIDs.push_back(AvailableGameIDInfo("g", true));
    // The third argument gives this entry a list of its own, so the comparison of the game lists
    // below covers more than identifiers and flags.
    definition.gameIDs.push_back(AvailableGameIDInfo("dlc1", false, {"g"}));
    definition.languages.add_unique(LanguageInfo("fr"));

    product.applyRemoteDefinition(definition);
    EXPECT_EQ(product.getLanguage(), "fr");
    EXPECT_EQ(product.getRevisions(), (tRevisionList{"g", "dlc1"}));
    EXPECT_EQ(product.getTimestamp(), 1400000000u);
    EXPECT_EQ(product.getGameIDs(), definition.gameIDs);
    // Only those four: the folder name and the language list stay the product's own.
    EXPECT_EQ(product.getProductDir(), "Kept");
    ASSERT_EQ(product.getLanguages().size(), 1u);
    EXPECT_EQ(product.getLanguages()[0].getCode(), "de");
}

// Contents read from disk may lack a language or revisions. An empty value there must not wipe
// what the product already knows, and each of the two is decided independently of the other.
TEST(ProductInfoTest, MiniManifestContentsOverrideLanguageAndRevisionsOnlyWhenTheyHaveThem)
{
    struct Case {
        const char* name;
        const char* language;
        tRevisionList revisions;
        const char* expectedLanguage;
        tRevisionList expectedRevisions;
    };
    const Case cases[] = {
        {"both", "fr", {"g", "dlc"}, "fr", {"g", "dlc"}},
        {"no language", "", {"g", "dlc"}, "en", {"g", "dlc"}},
        {"no game identifiers", "fr", {}, "fr", {"g"}},
        {"neither", "", {}, "en", {"g"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductInfo product("g");
        // These are the values that must survive wherever a row leaves the matching field empty.
        product.setLanguage("en");
        product.setRevisions(tRevisionList{"g"});
        MiniManifestContents::Ptr contents(new MiniManifestContents("g", "/games/g"));
        contents->language = c.language;
        contents->revisions = c.revisions;
        contents->name = "The Game";
        product.setMiniManifestContents(contents);
        EXPECT_EQ(product.getLanguage(), c.expectedLanguage);
        EXPECT_EQ(product.getRevisions(), c.expectedRevisions);
        EXPECT_EQ(product.getMiniManifestContents().name, "The Game");
        // A copy: later changes to the loader's contents do not reach the product.
        contents->name = "changed";
        EXPECT_EQ(product.getMiniManifestContents().name, "The Game");
    }
    // A null pointer is accepted and leaves the language as it was.
    ProductInfo product("g");
    product.setLanguage("en");
    product.setMiniManifestContents(MiniManifestContents::Ptr());
    EXPECT_EQ(product.getLanguage(), "en");
}

TEST(ProductInfoTest, PresentationDataIsASelfContainedCopy)
{
    ProductInfo product("g");
    product.setTimestamp(77);
    product.setRevisions(tRevisionList{"g", "dlc"});
    product.setLanguage("en");
    product.setProductState(PS_Installed, false);
    product.languages.add_unique(LanguageInfo("en"));
    product.gameIDs.push_back(AvailableGameIDInfo("g", true));
    MiniManifestContents::Ptr contents(new MiniManifestContents("g", "/games/g"));
    contents->name = "The Game";
    product.setMiniManifestContents(contents);
    // This identification differs from the product in timestamp, revisions and language. The
    // checks below therefore fail if the data is built from it instead of from the product's own
    // values.
    product.setRemoteIdentification(new ProductIdentification("g", 99, tRevisionList{"g"}, "fr"));

    const ProductPresentationData::Ptr data = product.constructProductPresentationData();
    // The pointer is tested first because the checks that follow read through it.
    ASSERT_FALSE(data.isNull());
    EXPECT_EQ(data->gid, "g");
    EXPECT_EQ(data->manifestTimestamp, 77u);
    EXPECT_EQ(data->revisions, (tRevisionList{"g", "dlc"}));
    EXPECT_EQ(data->language, "en");
    EXPECT_EQ(data->productState, PS_Installed);
    EXPECT_EQ(data->miniManifestContents.name, "The Game");
    ASSERT_EQ(data->availableLanguages.size(), 1u);
    EXPECT_EQ(data->availableGameIDs, product.getGameIDs());

    // Changes made after the snapshot must show in the product only.
    product.setProductState(PS_Updating, false);
    product.setLanguage("de");
    EXPECT_EQ(data->productState, PS_Installed);
    EXPECT_EQ(data->language, "en");
}

// Fixes the defaults that other code starts from. A new record counts as up to date until
// setUpToDateState says otherwise, and its remote identification is null, so readers have to test
// that pointer before using it.
TEST(ProductInfoTest, ARecordStartsEmpty)
{
    ProductInfo product("g");
    EXPECT_EQ(product.getProductState(), PS_None);
    EXPECT_EQ(product.getUpToDateState(), PUS_UpToDate);
    EXPECT_TRUE(product.getRemoteIdentification().isNull());
    EXPECT_TRUE(product.getFiles().installed().empty());
    EXPECT_TRUE(product.getLinks().installed().empty());
    EXPECT_TRUE(product.getDirs().empty());
    EXPECT_TRUE(product.getRedists().empty());
    product.setUpToDateState(PUS_NeedsUpdate);
    EXPECT_EQ(product.getUpToDateState(), PUS_NeedsUpdate);
}
