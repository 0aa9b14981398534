#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "support/TempDir.h"
#include "utils/BoundedStringSink.h"
#include "utils/DecompressOneFile.h"
#include "utils/ZipFixtures.h"

using namespace OrvaneClient;
using OrvaneTest::ZipEntry;
using OrvaneTest::ZipMethod;

TEST(BoundedStringSinkTest, KeepsContentUpToItsLimitAndOneByteMoreThenRefuses)
{
    struct Case {
        const char* name;
        size_t limit;
        std::string written;
        std::string kept;
        bool exceeded;
    } cases[] = {
        {"nothing", 4, "", "", false},
        {"less than the limit", 4, "abc", "abc", false},
        {"exactly the limit", 4, "abcd", "abcd", false},
        {"one byte more", 4, "abcde", "abcde", true},
        {"far more", 4, "abcdefghijklmnop", "abcde", true},
        {"a zero limit", 0, "xyz", "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool byCharacter : {false, true}) {
            SCOPED_TRACE(byCharacter ? "put one by one" : "written at once");
            BoundedStringSink sink(c.limit);
            std::ostream out(&sink);
            if (byCharacter) {
                for (const char ch : c.written) out.put(ch);
            } else {
                out.write(c.written.data(), static_cast<std::streamsize>(c.written.size()));
            }
            // The stream says so when the sink refused bytes.
            EXPECT_EQ(out.good(), c.written.size() <= c.limit + 1);
            EXPECT_EQ(sink.exceeded(), c.exceeded);
            EXPECT_EQ(sink.take(), c.kept);
        }
    }
}

// An archive that inflates to far more than the part it claims to be is cut at the limit instead
// of being held whole.
TEST(BoundedStringSinkTest, AnArchiveInflatingPastTheLimitIsCut)
{
    OrvaneTest::TempDir work;
    const std::string content(64 * 1024 * 1024, '\0');
    const std::string archive = OrvaneTest::ZipWithTool(work, {{ZipEntry{"part0", content}, ZipMethod::Deflated}});
    ASSERT_FALSE(archive.empty());
    ASSERT_LT(archive.size(), 1024u * 1024u) << "zeros deflate to a small archive";

    const size_t limit = 1024 * 1024;
    std::istringstream input(archive);
    BoundedStringSink sink(limit);
    std::ostream output(&sink);
    DecompressOneFile decompressor(input, output);
    try {
        decompressor.decompress();
    } catch (const std::exception&) {
        // Giving up on an output that refuses bytes is as good as finishing; what matters is below.
    }
    EXPECT_TRUE(sink.exceeded());
    const std::string kept = sink.take();
    EXPECT_EQ(kept.size(), limit + 1);
    EXPECT_EQ(kept, content.substr(0, limit + 1));
}
