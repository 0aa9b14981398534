// Product identifications: the debug text every log line shows, revision lookups, and the
// presentation data that copies an identification with the product's view of itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ProductPresentationData.h"

using namespace OrvaneClient;

TEST(ProductIdentificationTest, DebugTextListsRevisionsSeparatedByBlanks)
{
    // Pairs an identification with the exact text expected from it, quotes and blanks included.
    struct Case {
        ProductIdentification id;
        const char* text;
    };
    // The largest 64-bit value shows that the timestamp is printed unsigned and in full. Two
    // revisions are joined by one blank, a single one has no trailing blank, and an empty list or
    // language still prints its pair of quotes.
    const std::vector<Case> cases = {
        {ProductIdentification("1700000001", 1400000000, {"1700000001", "1700000002"}, "en"),
         "gid '1700000001' (language 'en' manifestTimestamp '1400000000' revisions '1700000001 1700000002')"},
        {ProductIdentification("7", 18446744073709551615u, {"7"}, ""),
         "gid '7' (language '' manifestTimestamp '18446744073709551615' revisions '7')"},
        {ProductIdentification("7", 0, {}, "de"), "gid '7' (language 'de' manifestTimestamp '0' revisions '')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, c.id.getDebugIdentificationString());
    }
}

TEST(ProductIdentificationTest, RevisionListLooksUpIdentifiersExactly)
{
    // The failing lookups are a prefix of both entries and an entry with a leading zero added.
    // Identifiers are therefore compared as whole text, neither by prefix nor as numbers. An empty
    // list does not contain the empty identifier either.
    const tRevisionList revisions{"1700000001", "1700000002"};
    EXPECT_TRUE(revisions.containsGID("1700000002"));
    EXPECT_FALSE(revisions.containsGID("170000000"));
    EXPECT_FALSE(revisions.containsGID("01700000001"));
    EXPECT_FALSE(tRevisionList().containsGID(""));
}

// Builds the data from local objects, empties those objects, and then reads the data again.
TEST(ProductIdentificationTest, PresentationDataIsADeepCopy)
{
    MiniManifestContents contents("1", "/games/sample");
    contents.name = "Sample Game";
    PlayTaskStruct play("bin", "Sample Game");
    play.taskType = PTT_FileTask;
    play.path = "bin/game";
    play.isPrimary = true;
    contents.playTasks.push_back(play);
    LanguageList languages;
    languages.add_unique(LanguageInfo("en"));
    std::vector<AvailableGameIDInfo> gameIDs{AvailableGameIDInfo("1", true)};

    ProductPresentationData::Ptr data(new ProductPresentationData(ProductIdentification("1", 5, {"1"}, "en"), contents,
                                                                  PS_Installed, languages, gameIDs));
    // If the data only referred to its sources, clearing them here would make the sizes checked
    // below zero.
    contents.playTasks.clear();
    languages.clear();
    gameIDs.clear();

    EXPECT_EQ("gid '1' (language 'en' manifestTimestamp '5' revisions '1')", data->getDebugIdentificationString());
    EXPECT_EQ(PS_Installed, data->productState);
    EXPECT_EQ("Sample Game", data->miniManifestContents.name);
    // ASSERT guards the element access below, which would be undefined on an empty list.
    ASSERT_EQ(1u, data->miniManifestContents.playTasks.size());
    EXPECT_EQ("bin/game", data->miniManifestContents.playTasks[0].path);
    ASSERT_EQ(1u, data->availableLanguages.size());
    ASSERT_EQ(1u, data->availableGameIDs.size());
    // No icon was set on the contents, so the copy has none.
    EXPECT_FALSE(data->miniManifestContents.iconImage);
}
