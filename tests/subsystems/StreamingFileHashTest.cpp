#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subsystems/StreamingFileHash.h"
#include "support/TestBytes.h"

using namespace OrvaneClient;
using OrvaneTest::DistinctContent;
using OrvaneTest::Md5;

TEST(StreamingFileHashTest, PartsInAnyNearOrderGiveTheFileHashAndBrokenStreamsGiveUp)
{
    const size_t part = 100;
    const std::string content = DistinctContent(5 * part + 37);  // six parts, the last one short
    auto slice = [&](size_t index) { return std::make_pair(index * part, content.substr(index * part, part)); };
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, std::string>> parts;  // offset, bytes, in the order fed
        bool complete;
        bool failed;
    };
    const std::vector<Case> cases = {
        {"in order", {slice(0), slice(1), slice(2), slice(3), slice(4), slice(5)}, true, false},
        {"two in flight, answered swapped", {slice(1), slice(0), slice(3), slice(2), slice(5), slice(4)}, true, false},
        {"first part last, four held", {slice(1), slice(2), slice(3), slice(4), slice(0), slice(5)}, true, false},
        {"first part after five others", {slice(1), slice(2), slice(3), slice(4), slice(5), slice(0)}, true, false},
        {"a part missing", {slice(0), slice(1), slice(3), slice(4), slice(5)}, false, false},
        {"a part fed twice", {slice(0), slice(1), slice(1)}, false, true},
        {"a part held twice", {slice(0), slice(2), slice(2)}, false, true},
        {"bytes past the end", {slice(0), {5 * part + 30, content.substr(0, 10)}}, false, true},
        {"overlapping held part", {slice(0), {part + 50, content.substr(part + 50, 80)}, slice(1)}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file(content.size() + 64, '\0');
        StreamingFileHash stream(content.size(), [&file](uint64_t offset, char* out, size_t size) {
            if (offset + size > file.size()) return false;
            file.copy(out, size, offset);
            return true;
        });
        for (const auto& piece : c.parts) {
            // Written first, as the part writer does.
            if (piece.first + piece.second.size() <= file.size()) file.replace(piece.first, piece.second.size(), piece.second);
            stream.addWritten(piece.first, piece.second.size());
        }
        EXPECT_EQ(c.complete, stream.complete());
        EXPECT_EQ(c.failed, stream.failed());
        if (c.complete) {
            EXPECT_EQ(Md5(content), stream.hash());
        }
    }
}

// A part that arrives early costs no memory: its bytes come from the file once the part before it
// arrived, in pieces, and a file that cannot give them back ends the stream (the caller then
// hashes the file from disk).
TEST(StreamingFileHashTest, HeldPartsAreReadBackFromTheFileOrTheStreamGivesUp)
{
    const size_t part = 600 * 1024;  // more than one read-back piece
    const std::string content = DistinctContent(3 * part);
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "readable" : "read fails");
        size_t readBack = 0;
        StreamingFileHash stream(content.size(), [&](uint64_t offset, char* out, size_t size) {
            if (!readable) return false;
            content.copy(out, size, offset);
            readBack += size;
            return true;
        });
        EXPECT_TRUE(stream.addWritten(2 * part, part));
        EXPECT_TRUE(stream.addWritten(part, part));
        EXPECT_EQ(0u, readBack) << "parts that do not follow on yet are only noted";
        EXPECT_EQ(readable, stream.addWritten(0, part));
        EXPECT_EQ(readable, stream.complete());
        EXPECT_EQ(!readable, stream.failed());
        if (readable) {
            EXPECT_EQ(3 * part, readBack);
            EXPECT_EQ(Md5(content), stream.hash());
        }
    }
}

// Parts that are only noted may wait in large numbers for one held up (the other part in flight
// goes on meanwhile), up to a limit that still bounds what the stream keeps account of.
TEST(StreamingFileHashTest, ManyPartsMayWaitToBeReadBackForOneHeldUp)
{
    const size_t part = 16;
    for (const size_t waiting : {StreamingFileHash::kMaxNotedParts, StreamingFileHash::kMaxNotedParts + 1}) {
        SCOPED_TRACE(std::to_string(waiting) + " parts waiting");
        const std::string content = DistinctContent((waiting + 1) * part);
        StreamingFileHash stream(content.size(), [&](uint64_t offset, char* out, size_t size) {
            content.copy(out, size, offset);
            return true;
        });
        for (size_t i = 1; i <= waiting; ++i) stream.addWritten(i * part, part);
        stream.addWritten(0, part);
        const bool withinLimit = waiting <= StreamingFileHash::kMaxNotedParts;
        EXPECT_EQ(withinLimit, stream.complete());
        EXPECT_EQ(!withinLimit, stream.failed());
        if (withinLimit) {
            EXPECT_EQ(Md5(content), stream.hash());
        }
    }
}

TEST(StreamingFileHashTest, AnEmptyFileIsCompleteAtOnce)
{
    StreamingFileHash stream(0, [](uint64_t, char*, size_t) { return false; });
    EXPECT_TRUE(stream.complete());
    EXPECT_EQ(Md5(""), stream.hash());
}
