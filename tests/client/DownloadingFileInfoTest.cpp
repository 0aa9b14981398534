/*
 * Checks the record kept for one downloading file: how it is split into parts, when the marks of
 * written parts survive a new definition, and what each state change does to marks, hash and size.
 * A record is built either from a remote definition, which lays out its parts at once, or from
 * stored fields, which leaves it without parts until setRemoteDefinition supplies a definition.
 * The tests compare both ways and the moves between them, often starting from the same
 * half-written three-part file. Each test builds its own records, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/DownloadingFileInfo.h"
#include "common/Utilities.h"
#include "support/LogCapture.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// 64 bits wide on purpose: 65535 * MiB, used further down, is 68718428160 and would not fit into
// 32 bits.
const uint64_t MiB = 1048576;

// An empty part list stands for a file whose parts follow from its size. The hash is the same for
// every definition made here, so two of them with equal paths differ only in size and parts.
RemoteFileDefinition::Ptr Definition(uint64_t size, std::vector<uint32_t> partSizes = {}, uint32_t partSize = 1048576,
                                     const std::string& path = "bin/game.bin")
{
    return new RemoteFileDefinition(FileInformation(FT_GameFile, path, "0123456789abcdef0123456789abcdef", size),
                                    RemoteFileLocation("https://cdn.invalid/blob", 0), partSize, std::move(partSizes));
}

// A record in the middle of a download: parts 0 and 2 written, part 1 not yet.
DownloadingFileInfo::Ptr HalfDownloaded()
{
    // 3 MiB without listed parts gives three parts of 1 MiB each. The gap at part 1 lets a test
    // see that marks stay at their positions and not just that their number is right.
    DownloadingFileInfo::Ptr file(new DownloadingFileInfo(Definition(3 * MiB), "/dl", DFS_Downloading));
    file->getParts().markPart(0);
    file->getParts().markPart(2);
    return file;
}

}  // namespace

// Listed part sizes are taken as they are, even when they do not add up to the file size. Without
// them the file is cut into 1 MiB parts with the remainder last: MiB + 1 bytes give 1048576 and 1.
// The definition's own part size plays no role, so 10000 bytes with a part size of 4096 stay a
// single part.
TEST(DownloadingFileInfoTest, PartsAreLaidOutFromTheDefinition)
{
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<uint32_t> listed;
        uint32_t manifestPartSize;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"empty file", 0, {}, 1048576, {}},
        {"one byte", 1, {}, 1048576, {1}},
        {"exactly one part", MiB, {}, 1048576, {1048576}},
        {"one byte over", MiB + 1, {}, 1048576, {1048576, 1}},
        {"three whole parts", 3 * MiB, {}, 1048576, {1048576, 1048576, 1048576}},
        {"manifest part size is not used", 10000, {}, 4096, {10000}},
        {"listed sizes win over the size", 5, {10, 20, 30}, 1048576, {10, 20, 30}},
        {"listed sizes of an empty file", 0, {7}, 1048576, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadingFileInfo file(Definition(c.size, c.listed, c.manifestPartSize), "/tmp/dl", DFS_NeedsDownloading);
        EXPECT_EQ(file.getPartSizes(), c.expected);
        EXPECT_EQ(file.getParts().getPartsCount(), c.expected.size());
        EXPECT_EQ(file.getParts().getMarkedPartsCount(), 0u);
        // The listed sizes do not change the file size: {10, 20, 30} adds up to 60, but the record
        // still says 5.
        EXPECT_EQ(file.getFileInfo().getSize(), c.size);
        EXPECT_EQ(file.getState(), DFS_NeedsDownloading);
    }
}

TEST(DownloadingFileInfoTest, ARecordFromADefinitionKnowsWhereItIsDownloaded)
{
    const RemoteFileDefinition::Ptr definition = Definition(5, {}, 1048576, "data/level 1.pak");
    // This constructor gets the download folder and appends the definition's path itself; the one
    // for stored records takes the finished full path.
    DownloadingFileInfo file(definition, "/home/u/dl", DFS_NeedsDownloading);
    EXPECT_EQ(file.getFullPath(), Utilities::AppendPath("/home/u/dl", "data/level 1.pak"));
    EXPECT_EQ(file.getFullPath(), "/home/u/dl/data/level 1.pak");
    EXPECT_EQ(file.getFileInfo().getPath(), "data/level 1.pak");
    EXPECT_EQ(file.getFileInfo().getType(), FT_GameFile);
    EXPECT_EQ(file.getFileInfo().getPathHash(), Utilities::Hash64bit("data/level 1.pak"));
    // The hash is only known once the download is verified.
    EXPECT_EQ(file.getFileInfo().getHash(), "");
    // Compares the pointers: the record holds on to the very definition it was given, not a copy.
    EXPECT_EQ(file.getRemoteDefinition().get(), definition.get());
}

TEST(DownloadingFileInfoTest, ARecordReadBackHasNoDefinitionAndNoParts)
{
    DownloadingFileInfo file(FT_SupportFile, "s/setup.exe", DFS_Hashing, "/dl/s/setup.exe");
    file.setHash("ffffffffffffffffffffffffffffffff");
    file.setSize(12);
    EXPECT_TRUE(file.getRemoteDefinition().isNull());
    EXPECT_EQ(file.getParts().getPartsCount(), 0);
    EXPECT_TRUE(file.getPartSizes().empty());
    EXPECT_EQ(file.getState(), DFS_Hashing);
    EXPECT_EQ(file.getFullPath(), "/dl/s/setup.exe");
    EXPECT_EQ(file.getFileInfo().getType(), FT_SupportFile);
    EXPECT_EQ(file.getFileInfo().getHash(), "ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(file.getFileInfo().getSize(), 12u);
    EXPECT_EQ(file.getFileInfo().getPathHash(), Utilities::Hash64bit("s/setup.exe"));

    // Matching it later takes the definition's size and lays the parts out.
    ASSERT_TRUE(file.setRemoteDefinition(Definition(2 * MiB + 3)));
    EXPECT_EQ(file.getFileInfo().getSize(), 2 * MiB + 3);
    EXPECT_EQ(file.getPartSizes(), (std::vector<uint32_t>{1048576, 1048576, 3}));
    // A null definition is refused and leaves the layout alone, so the three parts from before are
    // still there.
    EXPECT_FALSE(file.setRemoteDefinition(RemoteFileDefinition::Ptr()));
    EXPECT_EQ(file.getParts().getPartsCount(), 3);
}

// Marks say which parts are already on disk, so they may only stay when every part still covers
// the same bytes. That needs the same file size and the same size for each part; it makes no
// difference whether the parts were listed or derived from the size.
TEST(DownloadingFileInfoTest, SettingTheDefinitionAgainKeepsWrittenPartsOnlyForTheSameLayout)
{
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<uint32_t> partSizes;
        uint32_t marked;  // written parts still marked afterwards
    };
    // The list 2097152, 1048576, 0 adds up to 3 MiB in three parts, just like the old layout.
    // Neither the total nor the count shows the difference, so the single sizes have to be
    // compared.
    const std::vector<Case> cases = {
        {"same size, same 1 MiB parts", 3 * MiB, {}, 2},
        {"same size, the same parts listed", 3 * MiB, {1048576, 1048576, 1048576}, 2},
        {"one byte more", 3 * MiB + 1, {}, 0},
        {"same size, other part sizes", 3 * MiB, {2097152, 1048576, 0}, 0},
        {"same size, fewer parts", 3 * MiB, {2097152, 1048576}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadingFileInfo::Ptr file = HalfDownloaded();
        ASSERT_EQ(file->getParts().getMarkedPartsCount(), 2u);
        ASSERT_TRUE(file->setRemoteDefinition(Definition(c.size, c.partSizes)));
        EXPECT_EQ(file->getParts().getMarkedPartsCount(), c.marked);
        EXPECT_EQ(file->getParts().getPartState(0), c.marked != 0);
        EXPECT_EQ(file->getParts().getPartState(2), c.marked != 0);
    }

    // A definition that became empty leaves no stale parts behind.
    DownloadingFileInfo::Ptr file = HalfDownloaded();
    ASSERT_TRUE(file->setRemoteDefinition(Definition(0)));
    EXPECT_EQ(file->getParts().getPartsCount(), 0);
    EXPECT_TRUE(file->getPartSizes().empty());
}

// A restored record has no part sizes to compare, so the file size and the number of parts decide.
// In the case of 3 MiB - 1 the count is still three, and the size alone makes the marks go. The
// zip parts add up to 8800000 bytes for a 13 MiB file and are still accepted, because their sum is
// not compared.
TEST(DownloadingFileInfoTest, ARecordReadBackKeepsItsMarksWhenTheDefinitionHasItsSizeAndPartCount)
{
    struct Case {
        const char* name;
        uint64_t storedSize;
        uint16_t storedParts;
        uint64_t definitionSize;
        std::vector<uint32_t> partSizes;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"plain file, same size", 3 * MiB, 3, 3 * MiB, {}, true},
        {"zip parts, same size and count", 13 * MiB, 3, 13 * MiB, {4000000, 4100000, 700000}, true},
        {"size changed", 3 * MiB, 3, 3 * MiB - 1, {}, false},
        {"part count changed", 13 * MiB, 3, 13 * MiB, {4000000, 4100000}, false},
        {"nothing stored", 0, 0, 3 * MiB, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As the product databases restore it: size and marks, no definition, no part sizes.
        DownloadingFileInfo file(FT_GameFile, "bin/game.bin", DFS_Downloading, "/dl/bin/game.bin");
        file.setSize(c.storedSize);
        file.getParts().setPartInfo(c.storedParts);
        // The case with nothing stored has no part 1 to mark.
        if (c.storedParts > 1) file.getParts().markPart(1);
        ASSERT_TRUE(file.setRemoteDefinition(Definition(c.definitionSize, c.partSizes)));
        EXPECT_EQ(file.getParts().getPartState(1), c.kept);
        EXPECT_EQ(file.getParts().getMarkedPartsCount(), c.kept ? 1u : 0u);
        EXPECT_EQ(file.getParts().getPartsCount(), c.partSizes.empty() ? FileParts::PartCountForSize(c.definitionSize)
                                                                        : c.partSizes.size());
    }
}

// The number of parts is kept in 16 bits, so 65535 is the most a file can have. 65535 MiB just
// fits, and one more byte would need part 65536. Such a file gets no parts at all, fails
// permanently and logs one line, whether its parts are derived or listed.
TEST(DownloadingFileInfoTest, AFileTooLargeToCountItsPartsFailsPermanently)
{
    struct Case {
        const char* name;
        uint64_t size;
        size_t listed;
        bool fits;
        uint16_t parts;
    };
    const Case cases[] = {
        {"65535 fixed parts", 65535 * MiB, 0, true, 65535},
        {"65536 fixed parts", 65535 * MiB + 1, 0, false, 0},
        {"far beyond", 1ULL << 50, 0, false, 0},
        {"65535 listed parts", 1, 65535, true, 65535},
        {"65536 listed parts", 1, 65536, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // With `listed` at 0 the vector is empty and the fixed 1 MiB layout applies; otherwise it
        // holds that many parts of one byte.
        DownloadingFileInfo file(Definition(c.size, std::vector<uint32_t>(c.listed, 1)), "/dl", DFS_NeedsDownloading);
        EXPECT_EQ(file.getParts().getPartsCount(), c.parts);
        EXPECT_EQ(file.getPartSizes().size(), c.parts);
        EXPECT_EQ(file.getState(), c.fits ? DFS_NeedsDownloading : DFS_FailedPermanently);
        EXPECT_EQ(log.countStartingWith("File bin/game.bin cannot be laid out in parts"), c.fits ? 0u : 1u);
    }
}

TEST(DownloadingFileInfoTest, LayoutHelpersRefuseWhatTheyCannotLayOut)
{
    DownloadingFileInfo::Ptr file = HalfDownloaded();
    // A refused part size does not keep the earlier layout: the three parts are gone afterwards.
    EXPECT_FALSE(file->createPartsOfSize(0));
    EXPECT_EQ(file->getParts().getPartsCount(), 0);
    EXPECT_TRUE(file->createPartsOfSize(1000000));
    // The 3145728 bytes are cut into three parts of 1000000, with 145728 left for the last one.
    EXPECT_EQ(file->getPartSizes(), (std::vector<uint32_t>{1000000, 1000000, 1000000, 145728}));
    // Explicit sizes are not checked against the file: 4 and 4 are accepted for 3 MiB.
    EXPECT_TRUE(file->createParts({4, 4}));
    EXPECT_EQ(file->getParts().getPartsCount(), 2);
    EXPECT_EQ(file->getPartSizes(), (std::vector<uint32_t>{4, 4}));
}

// The marks survive as long as the written data is still of use, that is through downloading,
// hashing and a successful check. A mismatch drops marks and hash but keeps the size, a permanent
// failure drops only the marks, and a deleted file loses its size as well.
TEST(DownloadingFileInfoTest, StateChanges)
{
    struct Case {
        const char* name;
        void (*apply)(DownloadingFileInfo&);
        DownloadingFileState state;
        bool marksKept;
        const char* hash;
        uint64_t size;
        int32_t mismatches;
    };
    const char* const earlier = "00000000000000000000000000000000";
    const Case cases[] = {
        {"download started", [](DownloadingFileInfo& f) { f.downloadStarted(); }, DFS_Downloading, true, earlier,
         3 * MiB, 0},
        {"hashing started", [](DownloadingFileInfo& f) { f.hashingStarted(); }, DFS_Hashing, true, earlier, 3 * MiB, 0},
        {"hashing ok", [](DownloadingFileInfo& f) { f.hashingCompleteOK("feedfacefeedfacefeedfacefeedface"); },
         DFS_DownloadedAndVerified, true, "feedfacefeedfacefeedfacefeedface", 3 * MiB, 0},
        {"hash mismatch", [](DownloadingFileInfo& f) { f.hashingMismatch(); }, DFS_NeedsDownloading, false, "", 3 * MiB,
         1},
        {"failed permanently", [](DownloadingFileInfo& f) { f.downloadingFailedPermanently(); }, DFS_FailedPermanently,
         false, earlier, 3 * MiB, 0},
        {"file deleted", [](DownloadingFileInfo& f) { f.fileDeleted(); }, DFS_NeedsDownloading, false, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadingFileInfo::Ptr file = HalfDownloaded();
        // Set before the change so that a kept, a replaced and a cleared hash can be told apart.
        file->setHash(earlier);
        c.apply(*file);
        EXPECT_EQ(file->getState(), c.state);
        EXPECT_EQ(file->getParts().getMarkedPartsCount(), c.marksKept ? 2u : 0u);
        // The layout itself survives: only the marks go.
        EXPECT_EQ(file->getParts().getPartsCount(), 3);
        EXPECT_EQ(file->getFileInfo().getHash(), c.hash);
        EXPECT_EQ(file->getFileInfo().getSize(), c.size);
        EXPECT_EQ(file->getHashMismatchCount(), c.mismatches);
    }
}

// Hash mismatches are counted for the whole file, failed downloads for each part.
TEST(DownloadingFileInfoTest, MismatchesAndPartFailuresAreCounted)
{
    DownloadingFileInfo::Ptr file = HalfDownloaded();
    file->hashingMismatch();
    file->hashingMismatch();
    EXPECT_EQ(file->getHashMismatchCount(), 2);

    file->partDownloadFailed(2);
    file->partDownloadFailed(2);
    file->partDownloadFailed(0);
    EXPECT_EQ(file->getDownloadErrorCount(2), 2);
    EXPECT_EQ(file->getDownloadErrorCount(0), 1);
    EXPECT_EQ(file->getDownloadErrorCount(1), 0);
    // An index far beyond the three parts reads as zero failures.
    EXPECT_EQ(file->getDownloadErrorCount(60000), 0);
}

// Type and state appear as the numbers of their enum values, here 992 and 2004, so renumbering
// either enum changes this text.
TEST(DownloadingFileInfoTest, DebugTextNamesTypeHashSizeAndState)
{
    DownloadingFileInfo file(FT_RedistFile, "__redist/x/a.dll", DFS_DownloadedAndVerified, "/dl/__redist/x/a.dll");
    file.setHash("abc");
    file.setSize(4096);
    EXPECT_EQ(file.getDebugInfoString(), "type: 992 hash: abc size: 4096 state: 2004");
}
