/*
 * Drives the replacement of a product folder through preparation, commit, abandonment and
 * recovery, judging each step by what is left on disk. New contents gather in a build folder, a
 * file named complete marks them as whole, and the old folder is set aside under a retired name
 * during the exchange. The first test lays these folders out by hand to imitate an interruption;
 * the second makes the calls in their normal order, starting with Prepare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/File.h>

#include "serialization/ProductFolderSwap.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

bool Exists(const std::string& path) { return Poco::File(path).exists(); }

}  // namespace

// Every state a swap can be cut short in is finished or rolled back by Recover(): the live folder
// ends up holding either the old contents or the complete new ones.
TEST(ProductFolderSwapTest, RecoverFinishesOrDropsAnInterruptedSwap)
{
    struct Case {
        const char* name;
        bool live, build, marker, retired;
        const char* expected;  // contents of live/data afterwards
    };
    // With live and build both present the marker decides: without it "old" stays, with it "new"
    // wins. In the fourth row "old" stands for contents already swapped in, so the "older" text of
    // the retired folder must not come back.
    const Case cases[] = {
        {"build still being written", true, true, false, false, "old"},
        {"build complete, not swapped", true, true, true, false, "new"},
        {"old folder retired, build not moved in", false, true, true, true, "new"},
        {"swapped, retired folder left", true, false, false, true, "old"},
        {"nothing to do", true, false, false, false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string live = dir.file("P");
        const std::string build = ProductFolderSwap::BuildFolder(live);
        const std::string retired = ProductFolderSwap::RetiredFolder(live);
        if (c.live) WriteFile(live + "/data", "old");
        if (c.build) WriteFile(build + "/data", "new");
        if (c.marker) WriteFile(build + "/complete", "");
        if (c.retired) WriteFile(retired + "/data", "older");

        std::string error;
        ASSERT_TRUE(ProductFolderSwap::Recover(live, error)) << error;
        EXPECT_EQ(ReadFile(live + "/data"), c.expected);
        EXPECT_FALSE(Exists(build));
        EXPECT_FALSE(Exists(retired));
        // The marker sits inside the build folder, so it has to be gone once that folder has
        // become the live one.
        EXPECT_FALSE(Exists(live + "/complete"));
    }
}

TEST(ProductFolderSwapTest, CommitReplacesTheFolderAndAbandonLeavesIt)
{
    TempDir dir;
    const std::string live = dir.file("P");
    WriteFile(live + "/data", "old");
    // A file the build does not have shows whether Commit replaces the folder whole or merges into
    // it.
    WriteFile(live + "/only-old", "x");
    std::string error;

    ASSERT_TRUE(ProductFolderSwap::Prepare(live, error)) << error;
    WriteFile(ProductFolderSwap::BuildFolder(live) + "/data", "half");
    ProductFolderSwap::Abandon(live);
    EXPECT_EQ(ReadFile(live + "/data"), "old");
    EXPECT_FALSE(Exists(ProductFolderSwap::BuildFolder(live)));

    // A second round on the same folder: Abandon must leave nothing behind that keeps Prepare from
    // succeeding.
    ASSERT_TRUE(ProductFolderSwap::Prepare(live, error)) << error;
    WriteFile(ProductFolderSwap::BuildFolder(live) + "/data", "new");
    ASSERT_TRUE(ProductFolderSwap::Commit(live, error)) << error;
    EXPECT_EQ(ReadFile(live + "/data"), "new");
    EXPECT_FALSE(Exists(live + "/only-old"));

    ASSERT_TRUE(ProductFolderSwap::RemoveAll(live, error)) << error;
    EXPECT_FALSE(Exists(live));
}
