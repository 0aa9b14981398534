/*
 * Feeds zip archives to a DecompressOneFile and compares the bytes it writes and the errors it
 * reports with what each archive should give. Archives come from the zip tool or are written by
 * hand, and Text supplies contents whose bytes differ from place to place. Inflate runs one
 * archive through in-memory streams, with an ErrorLog attached to the EError event before
 * decompress() and detached after it, and hands both results back as an Outcome. Tests that need a
 * preset write position, a refused constructor or a throwing decompress() build the decompressor
 * themselves.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include "utils/DecompressOneFile.h"
#include "utils/ZipFixtures.h"

using namespace OrvaneClient;
using OrvaneTest::ZipEntry;
using OrvaneTest::ZipMethod;

namespace {

// Compressible, but not so regular that a wrong offset or a repeated block goes unnoticed.
std::string Text(size_t size, char seed)
{
    std::string text;
    // Each round adds a letter from a cycle of seven, the counter and a space: seed 'a' gives "a0
    // b1 c2 d3 e4 f5 g6 a7 b8".
    for (size_t i = 0; text.size() < size; ++i) text += std::string(1, static_cast<char>(seed + i % 7)) + std::to_string(i) + ' ';
    // The loop may overshoot by part of a token, so the text is cut to exactly `size` bytes.
    text.resize(size);
    return text;
}

// Records the errors the decompressor reports.
struct ErrorLog {
    std::vector<std::pair<std::string, std::string>> entries;  // entry name, message
    void onError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& error)
    {
        entries.emplace_back(error.first.getFileName(), error.second);
    }
};

struct Outcome {
    std::string output;
    ErrorLog errors;
};

// Inflates `archive` into a stream that already holds `prefix`, positioned after it.
Outcome Inflate(const std::string& archive, const std::string& prefix = "")
{
    Outcome outcome;
    std::istringstream input(archive);
    std::ostringstream output;
    // Writing the prefix moves the put position behind it. Passing it to the stream's constructor
    // would leave that position at 0, and the inflated bytes would overwrite it.
    output << prefix;
    DecompressOneFile decompressor(input, output);
    decompressor.EError += Poco::delegate(&outcome.errors, &ErrorLog::onError);
    decompressor.decompress();
    // Poco compares delegates by target object and method, so this newly made one removes the one
    // added above.
    decompressor.EError -= Poco::delegate(&outcome.errors, &ErrorLog::onError);
    EXPECT_TRUE(decompressor.mapping().empty());
    outcome.output = output.str();
    return outcome;
}

}  // namespace

TEST(DecompressOneFileTest, WritesEveryEntryOfArchivesMadeByTheZipTool)
{
    OrvaneTest::TempDir dir;
    const std::string big = Text(200000, 'a');  // several copy buffers, deflated for real
    const std::string small = Text(300, 'k');
    struct Case {
        const char* name;
        std::string archive;
        std::string expected;
    };
    // Entries are expected back to back in archive order with nothing between them: the two-entry
    // case gives 200000 + 300 bytes. The empty entry must add nothing and still report no error.
    const std::vector<Case> cases = {
        {"stored", OrvaneTest::ZipWithTool(dir, {{{"stored.bin", big}, ZipMethod::Stored}}), big},
        {"deflated", OrvaneTest::ZipWithTool(dir, {{{"deflated.bin", big}, ZipMethod::Deflated}}), big},
        {"streamed with data descriptor", OrvaneTest::StreamedZipWithTool(dir, big), big},
        {"two entries, deflated then stored",
         OrvaneTest::ZipWithTool(dir, {{{"one.bin", big}, ZipMethod::Deflated}, {{"two.bin", small}, ZipMethod::Stored}}),
         big + small},
        {"empty entry", OrvaneTest::ZipWithTool(dir, {{{"empty.bin", ""}, ZipMethod::Deflated}}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.archive.empty()) << "the zip tool failed";
        const Outcome outcome = Inflate(c.archive, "prefix:");
        EXPECT_EQ(outcome.output, "prefix:" + c.expected);
        EXPECT_TRUE(outcome.errors.entries.empty());
    }
}

TEST(DecompressOneFileTest, WritesAtTheOutputsPositionLeavingTheRestIntact)
{
    OrvaneTest::TempDir dir;
    const std::string part = Text(5000, 'p');
    const std::string archive = OrvaneTest::ZipWithTool(dir, {{{"part.bin", part}, ZipMethod::Deflated}});
    ASSERT_FALSE(archive.empty());

    const std::string before(12000, '.');
    std::istringstream input(archive);
    // A stringstream built from a string starts writing at 0, so the seek is what puts the 5000
    // bytes at 3000 to 7999. The 3000 dots before and the 4000 after must survive.
    std::stringstream output(before);
    output.seekp(3000);
    DecompressOneFile(input, output).decompress();

    std::string expected = before;
    expected.replace(3000, part.size(), part);
    EXPECT_EQ(output.str(), expected);
}

TEST(DecompressOneFileTest, SkipsEntriesWithParentReferencesAndGoesOn)
{
    struct Case {
        std::string name;
        bool skipped;
    };
    // Two dots in a row anywhere in the name are enough to skip an entry, so "a..b" goes too
    // although it names no parent folder. A single leading dot or a subfolder is accepted.
    const std::vector<Case> cases = {
        {"a/../b", true}, {"../outside", true}, {"..", true}, {"a..b", true}, {"dir/file.bin", false}, {".hidden", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tested entry sits between two good ones, so the output also shows that reading
        // resumes at the right header after a skip.
        const std::string archive =
            OrvaneTest::HandWrittenStoredZip({{"first.bin", "one|"}, {c.name, "evil|"}, {"last.bin", "two"}});
        Outcome outcome;
        ASSERT_NO_THROW(outcome = Inflate(archive));
        if (c.skipped) {
            EXPECT_EQ(outcome.output, "one|two");
            ASSERT_EQ(outcome.errors.entries.size(), 1u);
            EXPECT_EQ(outcome.errors.entries[0].first, c.name);
            EXPECT_NE(outcome.errors.entries[0].second.find("Illegal entry name " + c.name + " containing .."),
                      std::string::npos)
                << outcome.errors.entries[0].second;
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(outcome.errors.entries[0].second.rfind("Exception: ", 0), 0u);
        } else {
            EXPECT_EQ(outcome.output, "one|evil|two");
            EXPECT_TRUE(outcome.errors.entries.empty());
        }
    }
}

TEST(DecompressOneFileTest, EntryFailingItsCrcIsReportedAndTheNextOneStillWritten)
{
    // The last argument picks the entry to damage by its index from 0: 1 is "bad.bin", the one
    // expected in the error log.
    const std::string archive =
        OrvaneTest::HandWrittenStoredZip({{"good.bin", "good|"}, {"bad.bin", "damaged"}, {"after.bin", "after"}}, 1);
    Outcome outcome;
    ASSERT_NO_THROW(outcome = Inflate(archive));
    ASSERT_EQ(outcome.errors.entries.size(), 1u);
    EXPECT_EQ(outcome.errors.entries[0].first, "bad.bin");
    EXPECT_NE(outcome.errors.entries[0].second.find("CRC"), std::string::npos) << outcome.errors.entries[0].second;
    // Only both ends of the output are checked. Whether the damaged entry's own bytes appear
    // between them is left open.
    EXPECT_EQ(outcome.output.rfind("good|", 0), 0u) << outcome.output;
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - 5), "after") << outcome.output;
}

TEST(DecompressOneFileTest, DamagedArchivesWriteNothingFalseAndOnlyAnUnreadableHeaderThrows)
{
    OrvaneTest::TempDir dir;
    const std::string content = Text(40000, 'q');
    const std::string good = OrvaneTest::ZipWithTool(dir, {{{"part.bin", content}, ZipMethod::Deflated}});
    ASSERT_FALSE(good.empty());
    std::string unknownMethod = OrvaneTest::HandWrittenStoredZip({{"part.bin", "data"}});
    // The method field follows the signature (4 bytes), the version (2) and the flags (2), hence
    // offset 8. Values are little-endian, so this changes the low byte.
    unknownMethod[8] = 99;  // compression method of the first local header

    // Damage the parser passes over shows as missing output (the whole file's MD5 check catches
    // it later); only a header the parser itself cannot read ends the decompression.
    struct Case {
        const char* name;
        std::string archive;
        size_t errorEvents;
        bool throws;
    };
    const std::vector<Case> cases = {
        {"not an archive", "this is plain text, not a zip archive at all", 0, false},
        {"empty", "", 0, false},
        {"cut in the middle", good.substr(0, good.size() / 2), 1, false},
        {"unknown compression method", unknownMethod, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorLog errors;
        std::istringstream input(c.archive);
        std::ostringstream output;
        if (c.archive.empty()) {
            // An empty stream is already at its end, which the constructor does not accept.
            input.peek();
            // The peek above sets eofbit, which makes good() false. Without it, a fresh stream
            // over an empty string would still count as good.
            EXPECT_THROW(DecompressOneFile(input, output), Poco::AssertionViolationException);
            continue;
        }
        DecompressOneFile decompressor(input, output);
        decompressor.EError += Poco::delegate(&errors, &ErrorLog::onError);
        // An unknown method leaves decompress() as an exception and raises no EError event, so its
        // expected event count is 0.
        if (c.throws) {
            EXPECT_THROW(decompressor.decompress(), Poco::Exception);
        } else {
            EXPECT_NO_THROW(decompressor.decompress());
        }
        decompressor.EError -= Poco::delegate(&errors, &ErrorLog::onError);
        EXPECT_EQ(errors.entries.size(), c.errorEvents);
        // Whatever was written is a beginning of the content, never foreign bytes.
        EXPECT_LT(output.str().size(), content.size());
        // The content starts with "q0 r1", so even the four bytes "data" of the unknown-method
        // archive would fail here. Empty output passes as a beginning of length 0.
        EXPECT_EQ(content.compare(0, output.str().size(), output.str()), 0);
    }
}

TEST(DecompressOneFileTest, RefusesAnInputStreamThatIsNotGood)
{
    std::istringstream input("PK");
    // The bytes are still readable, so it is the stream's state alone that makes the constructor
    // refuse.
    input.setstate(std::ios::failbit);
    std::ostringstream output;
    EXPECT_THROW(DecompressOneFile(input, output), Poco::AssertionViolationException);
}
