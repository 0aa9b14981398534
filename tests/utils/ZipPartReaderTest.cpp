/*
 * Checks ZipPartReader on parts held in memory that come from several writers or are damaged on
 * purpose. The helpers build a part, patch header fields at fixed offsets and inflate it two ways:
 * into one string, and through a sink that records the pieces. Tests of good and damaged parts
 * compare the two, so both entry points must give the same bytes or name the same problem. The
 * last test runs the reader and then DecompressOneFile in child processes, to measure how much
 * memory a forged record size costs.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <zlib.h>

#include "store-emulator/ZipWriter.h"
#include "support/PeakMemory.h"
#include "utils/BoundedStringSink.h"
#include "utils/DecompressOneFile.h"
#include "utils/ZipFixtures.h"
#include "utils/ZipPartReader.h"

using namespace OrvaneClient;
using OrvaneTest::ChildOutcome;
using OrvaneTest::RunInChild;
using OrvaneTest::ZipMethod;

namespace {

// 6 MiB, the output size allowed for the parts that the reader has to refuse in the memory test.
constexpr uint32_t kPartUnit = 6291456;

// Compressible, but not so regular that a wrong offset or a repeated block goes unnoticed.
std::string Text(size_t size, char seed)
{
    std::string text;
    // Each step adds one of seven letters, the step's number and a space: seed 'a' gives "a0 b1
    // c2" and so on, with 'a' again at 7. The last step may overshoot, so resize cuts the text to
    // the exact size.
    for (size_t i = 0; text.size() < size; ++i) text += std::string(1, static_cast<char>(seed + i % 7)) + std::to_string(i) + ' ';
    text.resize(size);
    return text;
}

// A part as the store makes it.
std::string StorePart(const std::string& content)
{
    std::string archive;
    std::string error;
    // EXPECT, because ASSERT needs a function returning void; on failure the caller goes on with
    // whatever the archive holds.
    EXPECT_TRUE(OrvaneEmulator::ZipWriter::SingleEntryArchive("part0", content, archive, error)) << error;
    return archive;
}

// Overwrites two bytes in place, low byte first, unlike the appending helper of the same name in
// ZipFixtures.h. The caller must keep at + 1 inside the string.
void Put16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t Get32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    // Goes from the highest byte down, so the bytes 50 4b 03 04 give 0x04034b50. The cast to
    // unsigned char stops a byte above 0x7f from being sign-extended over the others.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string Le64(uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return bytes;
}

// Offsets in a local entry header.
constexpr size_t kFlags = 6, kMethod = 8, kCrc = 14, kCompressedSize = 18, kInflatedSize = 22, kNameLength = 26,
                 kHeaderSize = 30;

// One local entry of raw deflate data and nothing after it, as a writer that deflates even empty
// content makes it.
std::string DeflatedByHand(const std::string& name, const std::string& content)
{
    z_stream stream{};
    // Negative window bits make zlib write raw deflate data, without the zlib header and checksum,
    // which is the form a zip entry holds.
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
    // reach Z_STREAM_END; afterwards the string is cut to the bytes really written.
    std::string data(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&data[0]);
    stream.avail_out = static_cast<uInt>(data.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    data.resize(stream.total_out);
    deflateEnd(&stream);
    // Fields not set below stay zero, among them the flags and the extra field length, so the data
    // begins right after the name.
    std::string part(kHeaderSize, '\0');
    Put32(part, 0, 0x04034b50);
    Put16(part, 4, 20);
    Put16(part, kMethod, 8);
    Put32(part, kCrc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                  static_cast<uInt>(content.size()))));
    Put32(part, kCompressedSize, static_cast<uint32_t>(data.size()));
    Put32(part, kInflatedSize, static_cast<uint32_t>(content.size()));
    Put16(part, kNameLength, static_cast<uint16_t>(name.size()));
    return part + name + data;
}

struct Inflated {
    bool ok = false;
    std::string content;
    std::string problem;
};

Inflated Inflate(const std::string& part, uint32_t outputSize)
{
    Inflated result;
    result.ok = ZipPartReader::Inflate(part.data(), part.size(), outputSize, result.content, result.problem);
    return result;
}

// The same part inflated in pieces, as the part writer takes them.
struct Pieces {
    ZipPartReader::Result result = ZipPartReader::Result::Damaged;
    std::string content;
    std::string problem;
    size_t count = 0;
    size_t largest = 0;
};

Pieces InflateInPieces(const std::string& part, uint32_t outputSize, size_t stopAfter = SIZE_MAX)
{
    Pieces pieces;
    const ZipPartReader::Sink sink = [&](const char* data, size_t size) {
        // stopAfter is the number of pieces the sink accepts: with 2, the third call returns false
        // before anything is appended or counted. The default SIZE_MAX is never reached in
        // practice.
        if (pieces.count == stopAfter) return false;
        pieces.content.append(data, size);
        ++pieces.count;
        pieces.largest = std::max(pieces.largest, size);
        return true;
    };
    pieces.result = ZipPartReader::InflateTo(part.data(), part.size(), outputSize, sink, pieces.problem);
    return pieces;
}

}  // namespace

TEST(ZipPartReaderTest, InflatesPartsAsTheirWritersMakeThem)
{
    OrvaneTest::TempDir dir;
    const std::string content = Text(300000, 'a');
    const std::string small = Text(777, 'k');
    struct Case {
        const char* name;
        std::string part;
        std::string expected;
    };
    // The last row holds a second entry, "more", whose content must not reach the output: the
    // result is the first entry alone.
    const std::vector<Case> cases = {
        {"deflated by the store", StorePart(content), content},
        {"empty content from the store", StorePart(""), ""},
        {"deflated by the zip tool", OrvaneTest::ZipWithTool(dir, {{{"part.bin", content}, ZipMethod::Deflated}}), content},
        {"stored by the zip tool", OrvaneTest::ZipWithTool(dir, {{{"part.bin", small}, ZipMethod::Stored}}), small},
        // Written through a pipe: sizes zero in the header, zip64 extra field, data descriptor.
        {"streamed with a data descriptor", OrvaneTest::StreamedZipWithTool(dir, content), content},
        {"deflated by hand, nothing after it", DeflatedByHand("part0", small), small},
        {"empty content deflated by hand", DeflatedByHand("part0", ""), ""},
        {"stored by hand, directory records after it", OrvaneTest::HandWrittenStoredZip({{"p", small}, {"q", "more"}}),
         small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.part.empty()) << "the writer failed";
        const Inflated result = Inflate(c.part, static_cast<uint32_t>(c.expected.size()));
        EXPECT_TRUE(result.ok) << result.problem;
        EXPECT_EQ(result.content, c.expected);
        // In pieces: the same bytes in order, none larger than a piece, and more than one for
        // content longer than a piece.
        const Pieces pieces = InflateInPieces(c.part, static_cast<uint32_t>(c.expected.size()));
        EXPECT_EQ(ZipPartReader::Result::Inflated, pieces.result) << pieces.problem;
        EXPECT_EQ(pieces.content, c.expected);
        EXPECT_LE(pieces.largest, ZipPartReader::kPieceSize);
        // The division rounds up: full pieces, then a shorter one for the rest. Empty content
        // gives (kPieceSize - 1) / kPieceSize = 0, so the sink must not be called for it at all.
        EXPECT_EQ((c.expected.size() + ZipPartReader::kPieceSize - 1) / ZipPartReader::kPieceSize, pieces.count);
    }
}

TEST(ZipPartReaderTest, ASinkThatStopsEndsTheInflatingAtOnce)
{
    OrvaneTest::TempDir dir;
    // Needs four pieces, the last of 100 bytes, so a sink that stops after two leaves work undone
    // with either method.
    const std::string content = Text(3 * ZipPartReader::kPieceSize + 100, 's');
    const std::string deflated = StorePart(content);
    const std::string stored = OrvaneTest::HandWrittenStoredZip({{"part0", content}});
    for (const std::string* part : {&deflated, &stored}) {
        SCOPED_TRACE(part == &deflated ? "deflated" : "stored");
        const Pieces pieces = InflateInPieces(*part, static_cast<uint32_t>(content.size()), 2);
        // A sink that refuses is not damage: the result has its own value and no problem text is
        // set, while the two accepted pieces remain a true beginning of the content.
        EXPECT_EQ(ZipPartReader::Result::SinkFailed, pieces.result);
        EXPECT_EQ(2u, pieces.count);
        EXPECT_EQ(content.substr(0, pieces.content.size()), pieces.content);
        EXPECT_TRUE(pieces.problem.empty()) << pieces.problem;
    }
}

TEST(ZipPartReaderTest, RefusesPartsWhoseStructureDisagreesWithTheirDeclaredSizes)
{
    OrvaneTest::TempDir dir;
    const std::string content = Text(200000, 'd');
    const uint32_t size = static_cast<uint32_t>(content.size());
    const std::string good = StorePart(content);
    // The untouched part has to inflate, or the changed copies below would prove nothing.
    ASSERT_TRUE(Inflate(good, size).ok);
    const std::string stored = OrvaneTest::HandWrittenStoredZip({{"part0", content}});
    const std::string streamed = OrvaneTest::StreamedZipWithTool(dir, content);
    ASSERT_FALSE(streamed.empty());
    const size_t dataStart = kHeaderSize + 5;  // "part0", no extra field in the store's parts
    // The 32 bits at offset 28 hold the extra field length in their lower half; with an extra
    // field, dataStart would miss the deflate data.
    ASSERT_EQ(0, Get32(good, 28) & 0xffff) << "the store's parts were expected without extra fields";
    const uint32_t compressed = Get32(good, kCompressedSize);

    // Takes the bytes by value, so a row changes a copy and the good, stored and streamed parts
    // stay intact.
    auto changed = [](std::string bytes, const std::function<void(std::string&)>& change) {
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string part;
        uint32_t outputSize;
        const char* problem;  // a fragment of the problem the reader names
    };
    // Rows are built so that the check they name is the one that trips. With size - 10 in both the
    // header and outputSize the declared sizes agree, and the surplus shows only while inflating;
    // with the compressed size halved, the input runs out first instead.
    const std::vector<Case> cases = {
        {"not an archive", "plain text that is no zip archive at all, longer than a header", size,
         "does not begin with a zip entry header"},
        {"cut inside its header", good.substr(0, 20), size, "does not begin with a zip entry header"},
        {"a name and extra field longer than the part", changed(good, [](std::string& b) {
             // Name and extra field together claim 131070 bytes, which with the 30 of the header
             // end past the part.
             Put16(b, kNameLength, 0xffff);
             Put16(b, kNameLength + 2, 0xffff);
         }),
         size, "runs past the end of the part"},
        {"an entry name with ..", OrvaneTest::HandWrittenStoredZip({{"../part0", content}}), size, "contains .."},
        {"encrypted", changed(good, [](std::string& b) { Put16(b, kFlags, 1); }), size, "encrypted"},
        {"an unknown method", changed(good, [](std::string& b) { Put16(b, kMethod, 99); }), size,
         "compression method 99"},
        {"more content than the manifest gives the part", good, size - 1, "declares 200000 inflated bytes, the part 199999"},
        {"a header claiming 2 GiB", changed(good, [](std::string& b) { Put32(b, kInflatedSize, 0x80000000u); }), size,
         "declares 2147483648 inflated bytes"},
        {"compressed data past the part's end",
         changed(good, [&](std::string& b) { Put32(b, kCompressedSize, static_cast<uint32_t>(b.size())); }), size,
         "compressed bytes, the part holds"},
        {"stored sizes that differ", changed(stored, [&](std::string& b) { Put32(b, kCompressedSize, size - 1); }), size,
         "stored entry declares"},
        {"a wrong CRC", changed(good, [](std::string& b) { b[kCrc] ^= 0x55; }), size, "CRC"},
        {"damaged deflate data", changed(good, [&](std::string& b) { b[dataStart] = static_cast<char>(0xff); }), size,
         "damaged"},
        {"deflate data longer than its declared content",
         changed(good, [&](std::string& b) { Put32(b, kInflatedSize, size - 10); }), size - 10, "inflates to more than"},
        {"deflate data cut by its declared size",
         changed(good, [&](std::string& b) { Put32(b, kCompressedSize, compressed / 2); }), size, "ends early"},
        {"a zip64 size without its extra field",
         changed(good, [](std::string& b) { Put32(b, kInflatedSize, 0xffffffffu); }), size, "zip64 sizes are missing"},
        {"a data descriptor that disagrees", changed(streamed, [](std::string& b) {
             // If the signature were not found, the part would stay valid and the row would fail
             // at EXPECT_FALSE rather than pass by accident. The CRC follows the 4 signature
             // bytes.
             const size_t descriptor = b.find(std::string("PK\x07\x08", 4));
             if (descriptor != std::string::npos) b[descriptor + 4] ^= 0x01;  // its CRC
         }),
         size, "data descriptor does not match"},
        {"no room left for the data descriptor", streamed.substr(0, streamed.size() / 2), size, "ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Inflated result = Inflate(c.part, c.outputSize);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
        EXPECT_TRUE(result.content.empty());
        const Pieces pieces = InflateInPieces(c.part, c.outputSize);
        EXPECT_EQ(ZipPartReader::Result::Damaged, pieces.result);
        EXPECT_EQ(result.problem, pieces.problem);
        // Damage may show after pieces have reached the sink, as with a wrong CRC, so the content
        // need not be empty here, just no longer than the output size.
        EXPECT_LE(pieces.content.size(), c.outputSize);
    }
}

TEST(ZipPartReaderTest, PartsDeclaringHugeArchiveRecordsFailCleanlyInLittleMemory)
{
    // What a hostile store can put in a part: a zip64 end record declaring 1.3 TB (15 bytes), or
    // one declaring 2 GiB or 512 MiB (16 bytes); also after a real entry, where a reader that
    // walks on meets it. Each runs in a child so its peak memory is its own.
    const std::string content = Text(100000, 'h');
    const std::string entry = StorePart(content);
    struct Case {
        const char* name;
        std::string part;
        bool readerInflates;
    };
    const std::vector<Case> cases = {
        {"15 bytes declaring 1.3 TB", std::string("PK\x06\x06", 4) + Le64(1300000000000ull) + std::string(3, '\0'), false},
        {"16 bytes declaring 2 GiB", std::string("PK\x06\x06", 4) + Le64((2ull << 30) + 44) + std::string(4, '\0'), false},
        {"16 bytes declaring 512 MiB", std::string("PK\x06\x06", 4) + Le64((512ull << 20) + 44) + std::string(4, '\0'),
         false},
        {"an entry, then a record declaring 2 GiB",
         entry + std::string("PK\x06\x06", 4) + Le64((2ull << 30) + 44) + std::string(4, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t outputSize = c.readerInflates ? static_cast<uint32_t>(content.size()) : kPartUnit;
        const ChildOutcome outcome = RunInChild([&]() {
            // The part reader of the downloader, then the general decompression of its other
            // callers, into a sink bounded like the downloader's was.
            const Inflated read = Inflate(c.part, outputSize);
            Poco::MemoryInputStream input(c.part.data(), c.part.size());
            BoundedStringSink sink(outputSize);
            std::ostream output(&sink);
            std::string threw = "none";
            // Poco::Exception derives from std::exception, so it has to be caught first. Either
            // handler replaces "none", which makes the comparison of the report fail.
            try {
                DecompressOneFile(input, output).decompress();
            } catch (const Poco::Exception& e) {
                threw = "zip error";
            } catch (const std::exception& e) {
                threw = std::string("other: ") + e.what();
            }
            // The child hands its findings back as one string, since its variables are lost with
            // the process: the reader's verdict and size, the exception, and the bytes in the
            // sink.
            return std::string(read.ok ? "inflated " : "refused ") + std::to_string(read.content.size()) + "|" + threw +
                   "|" + std::to_string(sink.take().size());
        });
        ASSERT_EQ(0, outcome.exitStatus);
        const std::string expected = c.readerInflates ? "inflated 100000|none|100000" : "refused 0|none|0";
        EXPECT_EQ(expected, outcome.report);
        EXPECT_GE(outcome.peakGrowthKiB, 0);
        // 64 MiB lies well above the 6 MiB output size and well below 512 MiB, the smallest size
        // declared, so memory taken on the record's word would exceed it.
        EXPECT_LT(outcome.peakGrowthKiB, 64 * 1024) << "KiB";
        std::printf("[ measured ] %s: peak memory grew by %ld KiB\n", c.name, outcome.peakGrowthKiB);
    }

    // The measure sees memory that is really taken: 128 MiB touched in the child shows.
    const ChildOutcome control = RunInChild([]() {
        // Filling the block writes to each of its pages, so they are really taken; reading its
        // last byte afterwards keeps the block in use.
        std::string block(128u << 20, 'x');
        return std::to_string(block[block.size() - 1]);
    });
    ASSERT_EQ(0, control.exitStatus);
    // 128 MiB is twice the bound used above, so a growth past that bound would have been seen.
    EXPECT_GE(control.peakGrowthKiB, 128 * 1024);
}
