// Localized texts: every language code maps to the neutral code, so a name keeps one text; the
// text falls back to the neutral one and then to the "<not localized>" marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/LocString.h"

using namespace OrvaneClient;

TEST(LocStringTest, EveryCodeParsesToNeutralAndPrintsAsNeutral)
{
    // An empty text and an unknown code such as "zz-ZZ" are not errors; they parse like the rest.
    for (const char* text : {"en", "fr", "Neutral", "", "zz-ZZ"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LC_Neutral, LocString::ParseLocalizationCode(text));
    }
    EXPECT_EQ("Neutral", LocString::LocalizationCodeToString(LC_Neutral));
    EXPECT_EQ("Neutral", LocString::LocalizationCodeToString(static_cast<ELocalizationCode>(7)));
}

TEST(LocStringTest, TextFollowsTheLastStringAddedForTheCode)
{
    LocString name;
    EXPECT_EQ("<not localized>", name.getText());
    EXPECT_TRUE(name.empty());
    // Both codes parse to the neutral one, so the second text replaces the first instead of
    // standing beside it, and the iteration below finds a single pair.
    name.addString(LocString::ParseLocalizationCode("en"), "Night Levels");
    name.addString(LocString::ParseLocalizationCode("fr"), "Niveaux de nuit");
    EXPECT_EQ("Niveaux de nuit", name.getText());

    std::vector<std::pair<ELocalizationCode, std::string>> pairs(name.begin(), name.end());
    ASSERT_EQ(1u, pairs.size());
    EXPECT_EQ(LC_Neutral, pairs[0].first);
}

TEST(LocStringTest, CurrentCodeFallsBackToNeutral)
{
    // Parsing yields just the neutral code, so a second code has to be made by a cast.
    const ELocalizationCode other = static_cast<ELocalizationCode>(3);
    LocString name;
    name.addString(LC_Neutral, "Neutral text");
    name.addString(other, "Other text");

    // The current code is static and shared by all texts. It is looked up when getText runs, so a
    // name filled earlier follows the change.
    LocString::SetLocalizationCode(other);
    EXPECT_EQ(other, LocString::CurrentLocCode());
    EXPECT_EQ("Other text", name.getText());

    LocString neutralOnly;
    neutralOnly.addString(LC_Neutral, "Only neutral");
    EXPECT_EQ("Only neutral", neutralOnly.getText());

    // Its text sits under code 5 while the current code is 3, and there is no neutral text to fall
    // back to, so the marker appears.
    LocString otherOnly;
    otherOnly.addString(static_cast<ELocalizationCode>(5), "Unreachable");
    EXPECT_EQ("<not localized>", otherOnly.getText());

    // Puts the shared code back, as later tests in the same process would otherwise read their
    // texts under code 3.
    LocString::SetLocalizationCode(LC_Neutral);
    EXPECT_EQ("Neutral text", name.getText());
}
