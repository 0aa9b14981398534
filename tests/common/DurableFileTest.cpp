/*
 * Runs DurableFile against real files: each test builds a small tree in its own TempDir, calls
 * Replace, Commit, SyncDirectory or SyncFile, then looks at the disk and the returned Status. Much
 * turns on the name from TemporaryPath: nothing may remain there after a successful Replace, and
 * the tests put leftovers, a link or a FIFO there beforehand to see how Replace copes. A failure
 * is judged by its errno number, the path it carries and the text of its message, so callers may
 * depend on these.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/DurableFile.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

using namespace OrvaneClient;
using OrvaneTest::ModeOf;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::UmaskScope;
using OrvaneTest::WriteFile;

namespace {

// Uses lstat, so a dangling link still counts as existing; stat would follow it and report nothing
// there.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

TEST(DurableFileTest, ReplaceSwapsInTheWholeNewContentAndLeavesNoTemporary)
{
    TempDir dir;
    const std::string path = dir.file("state.json");
    struct Case {
        const char* name;
        bool existed;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"new file", false, "{ \"a\": 1 }"},
        {"replaces a longer file", true, "{}"},
        {"empty content", true, ""},
        {"large content", true, std::string(3 * 1024 * 1024, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 100 old bytes on disk, writing "{}" over them without truncating would leave 98
        // stale bytes. The cases share one path, so the new-file case unlinks first and ignores
        // the result, as a missing file is what it wants.
        if (c.existed) WriteFile(path, std::string(100, 'o'));
        else ::unlink(path.c_str());
        const Status status = DurableFile::Replace(path, c.contents);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(ReadFile(path), c.contents);
        EXPECT_FALSE(Exists(DurableFile::TemporaryPath(path)));
    }
}

// Files follow the umask like any Unix program's; a secret asks for 0600 and never gets more,
// even from a wider temporary file an earlier crash left behind.
TEST(DurableFileTest, ModesFollowTheUmaskAndAreNeverWidened)
{
    TempDir dir;
    struct Case {
        const char* name;
        mode_t umask;
        mode_t asked;
        mode_t leftover;  // mode of a temporary file left by a crash; 0 for none
        mode_t expected;
    };
    // With no leftover the result is asked & ~umask: 0666 under 022 gives 0644. With one, the
    // expected mode is leftover & asked: 0666 & 0600 is 0600, and 0644 & 0666 stays 0644 because a
    // umask acts when a file is created, not when an existing one is reused.
    const std::vector<Case> cases = {
        {"shared state, umask 022", 022, 0666, 0, 0644},
        {"shared state, umask 077", 077, 0666, 0, 0600},
        {"secret, umask 0", 0, 0600, 0, 0600},
        {"secret over a wide leftover", 0, 0600, 0666, 0600},
        {"umask 077 over a wide leftover", 077, 0666, 0644, 0644},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("file" + std::to_string(index++));
        if (c.leftover != 0) {
            WriteFile(DurableFile::TemporaryPath(path), "half written");
            // chmod ignores the umask, so the leftover has exactly the mode in the table.
            ASSERT_EQ(::chmod(DurableFile::TemporaryPath(path).c_str(), c.leftover), 0);
        }
        UmaskScope mask(c.umask);
        const Status status = DurableFile::Replace(path, "secret", c.asked);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(ModeOf(path.c_str()), c.expected);
        EXPECT_EQ(ReadFile(path), "secret");
    }
}

TEST(DurableFileTest, FailuresNameThePathAndTheSystemErrorAndKeepTheOldFile)
{
    TempDir dir;
    const std::string victim = dir.file("victim.txt");
    WriteFile(victim, "not yours");
    const std::string linked = dir.file("linked.json");
    WriteFile(linked, "old");
    // If Replace followed this link, "new" would land in victim.txt. ELOOP is what open reports
    // when told not to follow a link.
    ASSERT_EQ(::symlink(victim.c_str(), DurableFile::TemporaryPath(linked).c_str()), 0);
    const std::string occupied = dir.file("occupied");
    // The file inside makes the target a non-empty folder, which rename cannot replace with a
    // file.
    WriteFile(occupied + "/inside.txt", "keep me");
    const std::string fifo = dir.file("fifo.json");
    // Nobody reads this FIFO, so a non-blocking open for writing fails with ENXIO; a blocking open
    // would hang the test.
    ASSERT_EQ(::mkfifo(DurableFile::TemporaryPath(fifo).c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string path;
        // The temporary name when opening it fails, but the target itself when the later rename
        // fails.
        std::string failedPath;
        std::vector<int> errorNumbers;  // any of these
    };
    const std::vector<Case> cases = {
        {"missing folder", dir.file("missing/state.json"), dir.file("missing/state.json.temporary"), {ENOENT}},
        {"link planted at the temporary name", linked, DurableFile::TemporaryPath(linked), {ELOOP}},
        {"folder in place of the target", occupied, occupied, {EISDIR, ENOTEMPTY, EEXIST}},
        {"FIFO planted at the temporary name", fifo, DurableFile::TemporaryPath(fifo), {ENXIO}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = DurableFile::Replace(c.path, "new");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.path(), c.failedPath) << status.message();
        EXPECT_NE(std::find(c.errorNumbers.begin(), c.errorNumbers.end(), status.errorNumber()), c.errorNumbers.end())
            << status.message();
        EXPECT_NE(status.message().find(std::strerror(status.errorNumber())), std::string::npos) << status.message();
    }
    EXPECT_EQ(ReadFile(victim), "not yours");
    EXPECT_EQ(ReadFile(linked), "old");
    EXPECT_EQ(ReadFile(occupied + "/inside.txt"), "keep me");
    // Here the failure comes after the temporary file was written, so Replace has to remove it on
    // the way out.
    EXPECT_FALSE(Exists(occupied + ".temporary"));
}

TEST(DurableFileTest, CommitAndSyncDirectoryReportWhatIsMissing)
{
    TempDir dir;
    // The source is what is missing, yet path() names the target; the source appears in the
    // message.
    Status status = DurableFile::Commit(dir.file("absent"), dir.file("target"));
    EXPECT_EQ(status.errorNumber(), ENOENT);
    EXPECT_EQ(status.path(), dir.file("target"));
    EXPECT_NE(status.message().find(dir.file("absent")), std::string::npos) << status.message();

    status = DurableFile::SyncDirectory(dir.file("no-folder"));
    EXPECT_EQ(status.errorNumber(), ENOENT);
    EXPECT_TRUE(DurableFile::SyncDirectory(dir.path()).ok());

    // A file flushed by name: missing is an error naming it; a link at the name is not followed.
    status = DurableFile::SyncFile(dir.file("no-file"));
    EXPECT_EQ(status.errorNumber(), ENOENT);
    EXPECT_EQ(status.path(), dir.file("no-file"));
    WriteFile(dir.file("written.bin"), "data");
    EXPECT_TRUE(DurableFile::SyncFile(dir.file("written.bin")).ok());
    // The relative link resolves inside the folder to a regular file, so ELOOP can come from
    // refusing the link, not from a dangling one.
    ASSERT_EQ(::symlink("written.bin", dir.file("link.bin").c_str()), 0);
    EXPECT_EQ(DurableFile::SyncFile(dir.file("link.bin")).errorNumber(), ELOOP);

    // A file written and synced by its owner (a database, a token store) is committed across
    // folders, and both folders are flushed.
    WriteFile(dir.file("a/new.db"), "rows");
    // Commit is given an existing destination folder, as rename needs one.
    ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0700), 0);
    status = DurableFile::Commit(dir.file("a/new.db"), dir.file("b/live.db"));
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(ReadFile(dir.file("b/live.db")), "rows");
    EXPECT_FALSE(Exists(dir.file("a/new.db")));
}
