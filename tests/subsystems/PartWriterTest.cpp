#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store-emulator/ZipWriter.h"
#include "subsystems/CalculateHashFeedback.h"
#include "subsystems/PartWriter.h"
#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"
#include "utils/ZipPartReader.h"

using namespace OrvaneClient;
using OrvaneTest::DistinctContent;
using OrvaneTest::Md5;

namespace {

std::string ZipPart(const std::string& content)
{
    std::string archive;
    std::string error;
    EXPECT_TRUE(OrvaneEmulator::ZipWriter::SingleEntryArchive("part0", content, archive, error)) << error;
    return archive;
}

// Part `index` of a file cut into parts of `unit` bytes.
std::unique_ptr<DownloadFilePartInfo> Part(const std::string& path, uint16_t index, size_t unit,
                                           const std::string& content, bool compressed)
{
    auto part = std::make_unique<DownloadFilePartInfo>();
    part->path = path;
    part->index = index;
    part->writeOffset = static_cast<uint64_t>(index) * unit;
    part->outputSize = static_cast<uint32_t>(std::min(unit, content.size() - part->writeOffset));
    part->compressed = compressed;
    return part;
}

}  // namespace

// Parts answered in any near order, some damaged on the way, end as the file's bytes, and the
// file's hash comes from the stream once every byte of the file went through it.
TEST(PartWriterTest, PartsInAnyNearOrderMakeTheFileAndItsHash)
{
    // Parts longer than one inflated piece, the last one short.
    const size_t unit = 2 * ZipPartReader::kPieceSize + 1000;
    const std::string content = DistinctContent(2 * unit + 5000);
    struct Step {
        uint16_t index;
        bool damaged;  // its CRC is wrong: the part is refused after its pieces were written
    };
    struct Case {
        const char* name;
        bool compressed;
        std::vector<Step> steps;
        bool streamed;  // the hash comes from the stream, not from the disk
    };
    const std::vector<Case> cases = {
        {"zip parts in order", true, {{0, false}, {1, false}, {2, false}}, true},
        {"zip parts answered swapped", true, {{1, false}, {0, false}, {2, false}}, true},
        {"the last zip part first", true, {{2, false}, {1, false}, {0, false}}, true},
        {"plain parts answered swapped", false, {{1, false}, {0, false}, {2, false}}, true},
        // A damaged part's bytes reach the file, never the stream, in its turn or ahead of it.
        {"a damaged zip part in its turn, fetched again", true, {{0, false}, {1, true}, {1, false}, {2, false}}, true},
        {"a damaged zip part ahead of its turn, fetched again", true, {{1, true}, {0, false}, {1, false}, {2, false}},
         true},
        {"a plain part missing", false, {{0, false}, {2, false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneTest::TempDir dir;
        PartWriter writer(dir.path());
        writer.startStreaming("game/file.bin", content.size());
        ASSERT_EQ(0, ::mkdir(dir.file("game").c_str(), 0755));
        for (const Step& step : c.steps) {
            const auto part = Part("game/file.bin", step.index, unit, content, c.compressed);
            const std::string bytes = content.substr(part->writeOffset, part->outputSize);
            std::string answer = c.compressed ? ZipPart(bytes) : bytes;
            if (step.damaged) answer[14] ^= 0x55;  // the entry's CRC
            EXPECT_EQ(step.damaged ? PartWriter::Outcome::Damaged : PartWriter::Outcome::Written,
                      writer.write(*part, answer))
                << "part " << step.index;
        }
        if (c.streamed) {
            EXPECT_EQ(content, OrvaneTest::ReadFile(dir.file("game/file.bin")));
        }
        const std::optional<std::string> hash = writer.finishStreaming("game/file.bin");
        EXPECT_EQ(c.streamed, hash.has_value());
        if (hash) {
            EXPECT_EQ(Md5(content), *hash);
        }
    }
}

// A finished stream's hash comes back through the delivery, from the hashing thread or, for a
// file of one plain part, from the bytes in hand; when the parts did not all go through the
// stream once and in order, the delivery carries the file hashed from disk instead.
TEST(PartWriterTest, AFinishedStreamDeliversTheHashFromTheStreamOrFromTheDisk)
{
    const std::string content = DistinctContent(3000);
    struct Case {
        const char* name;
        size_t unit;                  // the parts' size
        bool compressed;
        std::vector<uint16_t> parts;  // written in this order
        bool streamed;
    };
    const std::vector<Case> cases = {
        {"a file of one plain part", 3000, false, {0}, true},
        {"one plain part written twice", 3000, false, {0, 0}, false},
        {"plain parts, swapped", 1000, false, {1, 0, 2}, true},
        {"a file of one zip part", 3000, true, {0}, true},
        {"a plain part written twice", 1000, false, {0, 1, 1, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneTest::TempDir dir;
        OrvaneTest::LogCapture log;
        std::promise<std::unique_ptr<OperationFeedback>> delivered;
        {
            PartWriter writer(dir.path());
            writer.startStreaming("file.bin", content.size());
            for (const uint16_t index : c.parts) {
                const auto part = Part("file.bin", index, c.unit, content, c.compressed);
                const std::string bytes = content.substr(part->writeOffset, part->outputSize);
                ASSERT_EQ(PartWriter::Outcome::Written, writer.write(*part, c.compressed ? ZipPart(bytes) : bytes));
            }
            EXPECT_TRUE(writer.finishStreaming("file.bin", dir.file("file.bin"),
                                               [&](std::unique_ptr<OperationFeedback> feedback) {
                                                   delivered.set_value(std::move(feedback));
                                               }));
            // Not streamed any longer: the caller hashes it from disk itself.
            EXPECT_FALSE(writer.finishStreaming("file.bin", dir.file("file.bin"), [](auto) {}));
            std::future<std::unique_ptr<OperationFeedback>> result = delivered.get_future();
            ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(30)));
            const std::unique_ptr<OperationFeedback> delivery = result.get();
            const auto* feedback = dynamic_cast<const CalculateHashFeedback*>(delivery.get());
            ASSERT_NE(nullptr, feedback);
            EXPECT_EQ("file.bin", feedback->path());
            EXPECT_EQ(0, feedback->error());
            EXPECT_EQ(Md5(content), feedback->hash());
        }
        EXPECT_EQ(c.streamed ? 1u : 0u, log.count("File file.bin hashed while downloading"));
    }
}

TEST(PartWriterTest, AFileThatCannotBeWrittenFailsThePartAndNothingGoesThroughALink)
{
    OrvaneTest::TempDir dir;
    OrvaneTest::TempDir elsewhere;
    const std::string content = DistinctContent(1000);
    ASSERT_EQ(0, ::symlink(elsewhere.file("victim").c_str(), dir.file("file.bin").c_str()));
    PartWriter writer(dir.path());
    writer.startStreaming("file.bin", content.size());
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "zip part" : "plain part");
        const auto part = Part("file.bin", 0, content.size(), content, compressed);
        EXPECT_EQ(PartWriter::Outcome::WriteFailed, writer.write(*part, compressed ? ZipPart(content) : content));
    }
    EXPECT_NE(0, ::access(elsewhere.file("victim").c_str(), F_OK)) << "written through the link";
    EXPECT_FALSE(writer.finishStreaming("file.bin").has_value());
}

// A zip part goes into its file in pieces: writing 6 MiB zip parts takes no more memory than
// writing the same bytes as plain parts (which need no inflating), rather than a buffer of the
// whole inflated part.
TEST(PartWriterTest, AZipPartIsInflatedIntoItsFileWithoutHoldingItWhole)
{
    const size_t unit = 6u << 20;
    const std::string content = DistinctContent(3 * unit);
    std::vector<std::string> zipAnswers;
    std::vector<std::string> plainAnswers;
    for (size_t at = 0; at < content.size(); at += unit) {
        plainAnswers.push_back(content.substr(at, unit));
        zipAnswers.push_back(ZipPart(plainAnswers.back()));
    }
    OrvaneTest::TempDir dir;
    long growth[2] = {-1, -1};
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "zip parts" : "plain parts");
        const std::vector<std::string>& answers = compressed ? zipAnswers : plainAnswers;
        const OrvaneTest::ChildOutcome outcome = OrvaneTest::RunInChild([&]() {
            PartWriter writer(dir.path());
            writer.startStreaming("file.bin", content.size());
            std::string outcomes;
            for (uint16_t index = 0; index < answers.size(); ++index) {
                const auto part = Part("file.bin", index, unit, content, compressed);
                outcomes += writer.write(*part, answers[index]) == PartWriter::Outcome::Written ? "w" : "x";
            }
            return outcomes + " " + writer.finishStreaming("file.bin").value_or("no hash");
        });
        ASSERT_EQ(0, outcome.exitStatus);
        EXPECT_EQ("www " + Md5(content), std::string(outcome.report));
        EXPECT_EQ(content, OrvaneTest::ReadFile(dir.file("file.bin")));
        ASSERT_EQ(0, ::unlink(dir.file("file.bin").c_str()));
        growth[compressed] = outcome.peakGrowthKiB;
    }
    EXPECT_GE(growth[0], 0);
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow of every page touched blurs the difference; other builds measure it.
    EXPECT_LT(growth[1], growth[0] + 2 * 1024) << "KiB, against " << growth[0] << " KiB for plain parts";
#endif
    std::printf("[ measured ] three 6 MiB parts written: peak memory grew by %ld KiB as plain parts, %ld KiB as zip parts\n",
                growth[0], growth[1]);
}
