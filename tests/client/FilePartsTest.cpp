/*
 * Checks a set of file parts stored as bits in 32-bit words: its sizing, marking, restoring from
 * raw words and comparison. A set starts with no parts, so the tests call setPartInfo first and
 * then mark parts by index or write whole words. The count of marked parts, the state of single
 * parts and the raw words are read back and must agree. Much of the checking sits at word edges,
 * where the storage has room for more bits than there are parts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/FileParts.h"

using namespace OrvaneClient;

namespace {

// "1010" style picture of the first `count` parts, for readable failures.
std::string Picture(const FileParts& parts)
{
    // Goes by part index, not by word, so spare bits in the last word do not show up in the text.
    std::string text;
    for (uint32_t i = 0; i < parts.getPartsCount(); ++i) text += parts.getPartState(i) ? '1' : '0';
    return text;
}

}  // namespace

TEST(FilePartsTest, WordCountIsPartsOver32PlusOne)
{
    struct Case {
        uint16_t parts;
        uint32_t words;
    };
    // The rule is parts / 32 + 1, so a multiple of 32 gets one word more than it needs: 32 parts
    // give 2 words, and 0 parts still give 1. The largest 16-bit count, 65535, gives 2047 + 1 =
    // 2048.
    const Case cases[] = {{0, 1}, {1, 1}, {31, 1}, {32, 2}, {63, 2}, {64, 3}, {319, 10}, {320, 11}, {65535, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE("parts " + std::to_string(c.parts));
        FileParts parts;
        parts.setPartInfo(c.parts);
        EXPECT_EQ(parts.getPartsCount(), c.parts);
        EXPECT_EQ(parts.getElementsCount(), c.words);
        EXPECT_EQ(parts.getElements().size(), c.words);
        EXPECT_EQ(FileParts::WordCountFor(c.parts), c.words);
        EXPECT_EQ(parts.getMarkedPartsCount(), 0u);
    }
    // Without a setPartInfo call the set already has the one word that goes with zero parts.
    FileParts fresh;
    EXPECT_EQ(fresh.getPartsCount(), 0);
    EXPECT_EQ(fresh.getElementsCount(), 1u);
}

TEST(FilePartsTest, PartIsBitIndexMod32OfWordIndexDiv32)
{
    struct Case {
        uint32_t part;
        uint32_t word;
        uint32_t value;
    };
    // Part 99 lies in word 99 / 32 = 3 at bit 99 % 32 = 3, so that word reads 1 << 3 = 8.
    const Case cases[] = {{0, 0, 1u}, {31, 0, 0x80000000u}, {32, 1, 1u}, {33, 1, 2u}, {99, 3, 8u}};
    for (const auto& c : cases) {
        SCOPED_TRACE("part " + std::to_string(c.part));
        FileParts parts;
        parts.setPartInfo(100);
        ASSERT_TRUE(parts.markPart(c.part));
        // Looks at all four words of the 100-part set, so a bit set in a second place would show
        // as well.
        for (uint32_t w = 0; w < parts.getElementsCount(); ++w) {
            EXPECT_EQ(parts.getElements()[w], w == c.word ? c.value : 0u) << "word " << w;
        }
        EXPECT_TRUE(parts.getPartState(c.part));
        EXPECT_EQ(parts.getMarkedPartsCount(), 1u);
        ASSERT_TRUE(parts.unmarkPart(c.part));
        EXPECT_FALSE(parts.getPartState(c.part));
        EXPECT_EQ(parts.getMarkedPartsCount(), 0u);
    }
}

TEST(FilePartsTest, MarkingTwiceCountsOnceAndClearKeepsTheCount)
{
    FileParts parts;
    parts.setPartInfo(70);
    // Part 1 is marked twice, so four calls must leave a count of 3.
    for (uint32_t i : {0u, 1u, 69u, 1u}) parts.markPart(i);
    EXPECT_EQ(parts.getMarkedPartsCount(), 3u);
    EXPECT_EQ(Picture(parts), "11" + std::string(67, '0') + "1");
    EXPECT_FALSE(parts.allPartsMarked());

    // Clearing drops the marks but not the size: 70 parts still need 70 / 32 + 1 = 3 words, and
    // marking can go on without another setPartInfo.
    parts.clear();
    EXPECT_EQ(parts.getPartsCount(), 70);
    EXPECT_EQ(parts.getMarkedPartsCount(), 0u);
    EXPECT_EQ(parts.getElementsCount(), 3u);

    for (uint32_t i = 0; i < 70; ++i) parts.markPart(i);
    EXPECT_TRUE(parts.allPartsMarked());
}

TEST(FilePartsTest, SetPartInfoClearsMarksWhetherOrNotTheWordCountChanges)
{
    // Starting from 20 parts in one word, 10 and 0 keep the word count while 40 raises it to two.
    // The old mark on part 3 must vanish either way, even where the storage need not be resized.
    for (uint16_t next : {uint16_t(10), uint16_t(40), uint16_t(0)}) {
        SCOPED_TRACE("resize to " + std::to_string(next));
        FileParts parts;
        parts.setPartInfo(20);
        parts.markPart(3);
        parts.setPartInfo(next);
        EXPECT_EQ(parts.getMarkedPartsCount(), 0u);
        for (uint32_t w = 0; w < parts.getElementsCount(); ++w) EXPECT_EQ(parts.getElements()[w], 0u);
    }
}

TEST(FilePartsTest, IndexesOutsideTheSetAreRefusedWithoutTouchingIt)
{
    // Indexes and words come back from stored databases; a damaged row must not write past the set.
    FileParts parts;
    // With 33 parts there are two words, so index 33 falls on an existing bit that is no part,
    // while 64 falls past the storage. Both kinds must be refused.
    parts.setPartInfo(33);
    EXPECT_FALSE(parts.markPart(33));
    EXPECT_FALSE(parts.markPart(64));
    EXPECT_FALSE(parts.markPart(0xFFFFFFFFu));
    EXPECT_FALSE(parts.unmarkPart(40));
    EXPECT_FALSE(parts.getPartState(33));
    EXPECT_FALSE(parts.setPartElement(2, 0xFFFFFFFFu));
    EXPECT_EQ(parts.getMarkedPartsCount(), 0u);
    EXPECT_EQ(parts.getElements(), (std::vector<uint32_t>{0u, 0u}));

    // A set without parts still owns one word, so bit 0 exists but must not be markable.
    FileParts empty;
    EXPECT_FALSE(empty.markPart(0));
    EXPECT_EQ(empty.getMarkedPartsCount(), 0u);
}

TEST(FilePartsTest, RestoredWordsCountOnlyBitsThatArePartsAndCompareThatWay)
{
    // A stored last word may carry bits past the part count; they are not parts.
    FileParts restored;
    restored.setPartInfo(33);
    // 0x5 has bits 0 and 2 set, which are two parts. In the second word just bit 0 is a part,
    // number 32, so all 32 set bits there add one and the total is 3.
    ASSERT_TRUE(restored.setPartElement(0, 0x00000005u));
    ASSERT_TRUE(restored.setPartElement(1, 0xFFFFFFFFu));
    EXPECT_EQ(restored.getMarkedPartsCount(), 3u);
    EXPECT_TRUE(restored.getPartState(0));
    EXPECT_TRUE(restored.getPartState(2));
    EXPECT_TRUE(restored.getPartState(32));

    FileParts marked;
    marked.setPartInfo(33);
    for (uint32_t i : {0u, 2u, 32u}) marked.markPart(i);
    // Restoring and marking must lead to equal sets, although the second word was written as all
    // ones here and as a single mark there.
    EXPECT_TRUE(restored == marked);
    EXPECT_FALSE(restored != marked);
}

TEST(FilePartsTest, EqualityNeedsSameCountsAndSameParts)
{
    FileParts base;
    base.setPartInfo(40);
    base.markPart(5);

    struct Case {
        const char* name;
        uint16_t count;
        std::vector<uint32_t> marks;
        bool equal;
    };
    // The base has 40 parts in two words. A count of 41 also takes two words with the same mark,
    // so comparing words alone would wrongly call them equal; 64 takes three words.
    const Case cases[] = {
        {"same", 40, {5}, true},
        {"other part", 40, {6}, false},
        {"extra part", 40, {5, 39}, false},
        {"no parts", 40, {}, false},
        {"same words, other count", 41, {5}, false},
        {"other word count", 64, {5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileParts other;
        other.setPartInfo(c.count);
        for (uint32_t i : c.marks) other.markPart(i);
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(other == base, c.equal);
    }
}

TEST(FilePartsTest, PartCountForSizeRoundsUpToWholeParts)
{
    struct Case {
        uint64_t size;
        uint64_t parts;
    };
    // A part covers 1048576 bytes, and one byte more starts a second part. The last row gives
    // 65536, which would wrap to 0 in a 16-bit count, so the result has to be wider than that.
    const Case cases[] = {{0, 0}, {1, 1}, {1048576, 1}, {1048577, 2}, {3 * 1048576ULL, 3},
                          {65535ULL * 1048576, 65535}, {65535ULL * 1048576 + 1, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        EXPECT_EQ(FileParts::PartCountForSize(c.size), c.parts);
    }
}
