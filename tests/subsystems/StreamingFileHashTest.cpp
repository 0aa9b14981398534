#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "subsystems/StreamingFileHash.h"

using namespace OrvaneClient;

namespace {

std::string Md5(const std::string& content)
{
    Poco::MD5Engine engine;
    engine.update(content.data(), content.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Distinct bytes everywhere, so a part fed at the wrong place changes the hash.
std::string Content(size_t size)
{
    std::string text;
    while (text.size() < size) text += std::to_string(text.size()) + ",";
    text.resize(size);
    return text;
}

}  // namespace

TEST(StreamingFileHashTest, PartsInAnyNearOrderGiveTheFileHashAndBrokenStreamsGiveUp)
{
    const size_t part = 100;
    const std::string content = Content(5 * part + 37);  // six parts, the last one short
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
        {"first part after five others", {slice(1), slice(2), slice(3), slice(4), slice(5), slice(0)}, false, true},
        {"a part missing", {slice(0), slice(1), slice(3), slice(4), slice(5)}, false, false},
        {"a part fed twice", {slice(0), slice(1), slice(1)}, false, true},
        {"a part held twice", {slice(0), slice(2), slice(2)}, false, true},
        {"bytes past the end", {slice(0), {5 * part + 30, content.substr(0, 10)}}, false, true},
        {"overlapping held part", {slice(0), {part + 50, content.substr(part + 50, 80)}, slice(1)}, false, true},
    };
    for (const Case& c : cases) {
        // Parts given as bytes to copy, and as strings handed over (kept, not copied, when held).
        for (const bool handedOver : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (handedOver ? ", handed over" : ", copied"));
            StreamingFileHash stream(content.size());
            for (const auto& piece : c.parts) {
                if (handedOver) {
                    std::string bytes = piece.second;
                    stream.add(piece.first, std::move(bytes));
                } else {
                    stream.add(piece.first, piece.second.data(), piece.second.size());
                }
            }
            EXPECT_EQ(c.complete, stream.complete());
            EXPECT_EQ(c.failed, stream.failed());
            if (c.complete) {
                EXPECT_EQ(Md5(content), stream.hash());
            }
        }
    }
}

TEST(StreamingFileHashTest, AnEmptyFileIsCompleteAtOnce)
{
    StreamingFileHash stream(0);
    EXPECT_TRUE(stream.complete());
    EXPECT_EQ(Md5(""), stream.hash());
}
