#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>

#include "subsystems/FileUsage.h"
#include "support/FileHolder.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::FileHolder;

namespace {

// An executable copy of a program that just waits, standing in for a game binary.
std::string CopyWaitingProgram(const OrvaneTest::TempDir& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    Poco::File("/bin/sleep").copyTo(path);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(FileUsageTest, FileUsedByARunningProcessIsInUseUntilItExits)
{
    for (const FileHolder::Use use : {FileHolder::Use::Open, FileHolder::Use::Mapped, FileHolder::Use::Program}) {
        SCOPED_TRACE(FileHolder::name(use));
        OrvaneTest::TempDir dir;
        const std::string used = CopyWaitingProgram(dir, "game.bin");
        const std::string unused = CopyWaitingProgram(dir, "other.bin");
        const std::string throughLink = dir.file("link-to-game");
        ASSERT_EQ(::symlink(used.c_str(), throughLink.c_str()), 0);

        FileHolder holder(use, used);
        ASSERT_EQ(holder.failed(), "");

        EXPECT_TRUE(FileUsage::isFileInUse(used));
        EXPECT_FALSE(FileUsage::isFileInUse(unused));
        // The file is known by what it is, not by the name it was asked for under.
        EXPECT_TRUE(FileUsage::isFileInUse(throughLink));
        EXPECT_EQ(FileUsage::findFilesInUse({unused, dir.file("missing.bin"), used}),
                  (std::vector<std::string>{used}));

        holder.stop();
        EXPECT_FALSE(FileUsage::isFileInUse(used));
        EXPECT_TRUE(FileUsage::findFilesInUse({used, unused}).empty());
    }
}

TEST(FileUsageTest, MissingPathsAndFoldersAreNeverInUse)
{
    OrvaneTest::TempDir dir;
    // This process has its working folder open in a sense, but a folder is not a file to replace.
    EXPECT_TRUE(FileUsage::findFilesInUse({dir.file("missing"), dir.path(), ""}).empty());
}
