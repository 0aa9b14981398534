// Language lists: codes are kept once each in first-seen order, compared exactly, and the
// selectable list drops only the exact "Neutral" entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/LanguageList.h"

using namespace OrvaneClient;

namespace {

// Keeps the list's own order, so comparing the result checks order as well as content.
std::vector<std::string> Codes(const LanguageList& list)
{
    std::vector<std::string> codes;
    for (const LanguageInfo& info : list) codes.push_back(info.code);
    return codes;
}

}  // namespace

TEST(LanguageListTest, AddUniqueKeepsFirstSeenOrderAndExactCodes)
{
    LanguageList list;
    EXPECT_TRUE(list.add_unique(LanguageInfo("en")));
    EXPECT_TRUE(list.add_unique(LanguageInfo("de")));
    // A repeated code is refused through the return value, and the list keeps its first entry in
    // place.
    EXPECT_FALSE(list.add_unique(LanguageInfo("en")));
    EXPECT_TRUE(list.add_unique(LanguageInfo("EN")));  // codes are compared exactly
    EXPECT_EQ((std::vector<std::string>{"en", "de", "EN"}), Codes(list));
}

TEST(LanguageListTest, AvailableLanguagesDropOnlyNeutral)
{
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // Lower-case "neutral" stays because the comparison is exact. A list holding nothing but
    // "Neutral" ends up empty, and an empty list is accepted as it is.
    const std::vector<Case> cases = {
        {{"Neutral", "en", "de"}, {"en", "de"}},
        {{"en", "de"}, {"en", "de"}},
        {{"neutral", "Neutral"}, {"neutral"}},
        {{"Neutral"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        LanguageList list;
        for (const std::string& code : c.in) list.add_unique(LanguageInfo(code));
        SCOPED_TRACE(::testing::PrintToString(c.in));
        // The list is changed in place, so the result is read from the same object that was passed
        // in.
        LanguageList::CreateAvailableLanguagesList(list);
        EXPECT_EQ(c.out, Codes(list));
    }
    EXPECT_STREQ("Neutral", LanguageInfo::NeutralLanguageString);
}
