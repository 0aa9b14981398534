/*
 * Checks the caseless comparison of StringUtils against a table of string pairs: case is ignored
 * for ASCII letters alone, while length and embedded zero bytes count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/StringUtils.h"

using OrvaneClient::StringUtils;

TEST(StringUtilsTest, StringsMatchCaseInsensitiveComparesAsciiLettersWithoutCase)
{
    struct Case {
        std::string a;
        std::string b;
        bool match;
    };
    // The explicit length 3 keeps the bytes after \0, which a plain literal would lose. 0xff and
    // 0xdf differ by just 0x20, like 'a' and 'A', so folding by that bit alone would match them.
    const std::vector<Case> cases = {
        {"EN", "en", true},
        {"en-US", "EN-us", true},
        {"", "", true},
        {"en", "en ", false},
        {"en", "", false},
        {"abc", "abd", false},
        {"Neutral", "neutral", true},
        {std::string("a\0B", 3), std::string("A\0b", 3), true},
        {std::string("a\0b", 3), "a", false},
        // Bytes above 127 are compared as they are: no case folding beyond ASCII.
        {"\xc3\xa9", "\xc3\xa9", true},
        {"\xc3\xa9", "\xc3\x89", false},  // UTF-8 e-acute against E-acute
        {"A\xe9", "a\xe9", true},
        {"\xe9", "\xc9", false},  // Latin-1 e-acute against E-acute
        {"\xff", "\xdf", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::StringsMatchCaseInsensitive(c.a, c.b), c.match) << "'" << c.a << "' vs '" << c.b << "'";
        // Swapped, so that the shorter string also comes first.
        EXPECT_EQ(StringUtils::StringsMatchCaseInsensitive(c.b, c.a), c.match) << "'" << c.b << "' vs '" << c.a << "'";
    }
}
