// File identities: the path hash follows the path through every constructor and setPath, and
// the two matching rules compare exactly what they promise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/FileInformation.h"
#include "common/Utilities.h"

using namespace OrvaneClient;

// Each constructor takes more arguments than the one before, and whatever an argument does not
// supply must come out as an empty hash, size 0 and cleared flags.
TEST(FileInformationTest, ConstructorsFillDefaultsAndHashThePath)
{
    const FileInformation bare(FT_SupportFile, "setup/run.sh");
    EXPECT_EQ(FT_SupportFile, bare.getType());
    EXPECT_EQ("", bare.hash);
    EXPECT_EQ(0u, bare.size);
    EXPECT_FALSE(bare.isHidden());
    EXPECT_FALSE(bare.isExecutable());
    EXPECT_EQ(Utilities::Hash64bit("setup/run.sh"), bare.getPathHash());

    const FileInformation sized(FT_GameFile, "bin/game", "abc", 42);
    EXPECT_EQ("abc", sized.getHash());
    EXPECT_EQ(42u, sized.getSize());
    EXPECT_FALSE(sized.hidden || sized.executable);

    FileInformation full(FT_RedistFile, "__redist/r/a.dll", "def", 7, true, true);
    EXPECT_TRUE(full.isHidden());
    EXPECT_TRUE(full.isExecutable());
    EXPECT_EQ(Utilities::Hash64bit("__redist/r/a.dll"), full.pathHash);

    // The stored hash has to be recomputed along with the path. Comparing it with the old path's
    // hash as well shows that the two paths really hash differently, so a stale value could not
    // pass.
    full.setPath("__redist/r/b.dll");
    EXPECT_EQ("__redist/r/b.dll", full.getPath());
    EXPECT_EQ(Utilities::Hash64bit("__redist/r/b.dll"), full.pathHash);
    EXPECT_NE(Utilities::Hash64bit("__redist/r/a.dll"), full.pathHash);
}

TEST(FileInformationTest, MatchingComparesTypePathSizeAndOptionallyHash)
{
    const FileInformation base(FT_GameFile, "bin/game", "0123abcd", 10, false, false);
    struct Case {
        const char* name;
        FileInformation other;
        bool fully;
        bool exceptHash;
    };
    // Rows vary one property of the base at a time, except that the flags row sets both flags,
    // which neither rule looks at. Hashes are compared as text: "0123ABCD" against "0123abcd"
    // fails the full match but passes the one that leaves the hash out. Size 11 against 10 fails
    // both rules.
    const std::vector<Case> cases = {
        {"identical", FileInformation(FT_GameFile, "bin/game", "0123abcd", 10), true, true},
        {"flags differ", FileInformation(FT_GameFile, "bin/game", "0123abcd", 10, true, true), true, true},
        {"hash differs", FileInformation(FT_GameFile, "bin/game", "ffff", 10), false, true},
        {"hash case differs", FileInformation(FT_GameFile, "bin/game", "0123ABCD", 10), false, true},
        {"size differs", FileInformation(FT_GameFile, "bin/game", "0123abcd", 11), false, false},
        {"path case differs", FileInformation(FT_GameFile, "bin/Game", "0123abcd", 10), false, false},
        {"type differs", FileInformation(FT_SupportFile, "bin/game", "0123abcd", 10), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fully, base.matchesFully(c.other));
        EXPECT_EQ(c.exceptHash, base.matchesExceptHash(c.other));
    }
}
