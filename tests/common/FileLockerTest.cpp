/*
 * Checks how FileLocker holds paths by means of placeholder files and permission bits on a real
 * file system. Locking a missing path creates an empty file, locking an existing one sets bit
 * 0004, and a link is held without being changed; release deletes the placeholder or clears the
 * bit. The locker keeps a record of what it holds, and isLocked, repeated releases and the
 * destructor follow from it. The tests compare modes and content on disk around these calls, and
 * some also match the log lines written on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/FileLocker.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Follows links, unlike Exists. On failure all bits are set, which equals no real mode of at most
// 07777 but would pass a single-bit test, so check that the file exists before testing one bit.
mode_t Permissions(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return static_cast<mode_t>(-1);
    return status.st_mode & 07777;
}

// chmod makes the mode exact whatever the umask. A failed ASSERT here returns from this helper,
// not from the test that called it.
void WriteFileWithMode(const std::string& path, const std::string& contents, mode_t mode)
{
    WriteFile(path, contents);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace

TEST(FileLockerTest, MissingPathGetsAPlaceholderThatReleaseDeletes)
{
    TempDir dir;
    const std::string target = dir.file("install/bin/game.bin");
    {
        FileLocker locker;
        ASSERT_TRUE(locker.performLock(target));
        EXPECT_TRUE(locker.isLocked());
        ASSERT_TRUE(Exists(target));
        EXPECT_EQ(ReadFile(target), "");
        // A placeholder carries the same 0004 mark as an existing file that is held.
        EXPECT_TRUE(Permissions(target) & S_IROTH);

        EXPECT_TRUE(locker.releaseLock(target));
        EXPECT_FALSE(locker.isLocked());
        EXPECT_FALSE(Exists(target));
        EXPECT_FALSE(locker.releaseLock(target));  // no longer held
    }
    // The folders made for the placeholder stay for the file that replaces it.
    EXPECT_TRUE(Exists(dir.file("install/bin")));
}

TEST(FileLockerTest, ExistingFileKeepsItsContentAndEndsWithBit0004Cleared)
{
    // Covers modes with and without 0004. 0600 goes to 0604 and back to 0600, but 0644 stays 0644
    // while held and ends as 0640: release clears the bit even if it was set before the lock.
    const mode_t modes[] = {0600, 0640, 0644, 0604, 0755};
    for (const mode_t mode : modes) {
        TempDir dir;
        const std::string target = dir.file("existing.dat");
        WriteFileWithMode(target, "payload", mode);

        FileLocker locker;
        ASSERT_TRUE(locker.performLock(target)) << std::oct << mode;
        EXPECT_EQ(Permissions(target), mode | S_IROTH) << std::oct << mode;

        ASSERT_TRUE(locker.releaseLock(target)) << std::oct << mode;
        EXPECT_EQ(Permissions(target), mode & ~S_IROTH) << std::oct << mode;
        EXPECT_EQ(ReadFile(target), "payload") << std::oct << mode;
    }
}

TEST(FileLockerTest, LockingTwiceHoldsOnceAndTheDestructorReleases)
{
    TempDir dir;
    const std::string placeholder = dir.file("new.bin");
    const std::string existing = dir.file("old.bin");
    WriteFileWithMode(existing, "x", 0644);
    {
        FileLocker locker(std::vector<std::string>{placeholder, existing});
        ASSERT_TRUE(locker.isLocked());
        // Locks are not counted: this second call succeeds, yet the one release below is enough to
        // delete the placeholder.
        EXPECT_TRUE(locker.performLock(placeholder));
        EXPECT_TRUE(locker.releaseLock(placeholder));
        EXPECT_FALSE(Exists(placeholder));
        EXPECT_FALSE(locker.releaseLock(placeholder));
        EXPECT_TRUE(locker.isLocked());  // the existing file is still held

        // Takes the path again after the first locker let it go. At the closing brace this locker
        // is destroyed first and deletes its placeholder, then the other one releases the existing
        // file.
        FileLocker single(placeholder);
        EXPECT_TRUE(single.isLocked());
        EXPECT_TRUE(Exists(placeholder));
    }
    EXPECT_FALSE(Exists(placeholder));
    EXPECT_EQ(Permissions(existing), 0640u);
    EXPECT_EQ(ReadFile(existing), "x");
}

TEST(FileLockerTest, FailedListLockReleasesEverythingAndNamesTheFailedPath)
{
    TempDir dir;
    // Declared before the locker, so it is destroyed after it and also outlives the lines its
    // destructor may write.
    LogCapture log;
    const std::string earlier = dir.file("earlier-placeholder.bin");
    const std::string existing = dir.file("existing.bin");
    const std::string placeholder = dir.file("sub/placeholder.bin");
    WriteFile(dir.file("plain.txt"), "a file, so nothing can be created below it");
    // A path below a regular file fails for every user, root included, which a folder without
    // write permission would not.
    const std::string impossible = dir.file("plain.txt/cannot/be.created");
    const std::string after = dir.file("after.bin");
    WriteFileWithMode(existing, "keep me", 0644);

    FileLocker locker;
    // Held through a separate, earlier call, to show that a failed list gives up older locks as
    // well as its own.
    ASSERT_TRUE(locker.performLock(earlier));
    // The impossible path stands third, so there are two paths before it to roll back and one
    // after it that must not be left on disk.
    EXPECT_FALSE(locker.performLock(std::vector<std::string>{existing, placeholder, impossible, after}));

    EXPECT_EQ(locker.getFailedFile(), impossible);
    EXPECT_FALSE(locker.isLocked());
    EXPECT_FALSE(Exists(earlier));
    EXPECT_FALSE(Exists(placeholder));
    EXPECT_FALSE(Exists(after));
    // The rollback has the same effect as a normal release: 0644 ends as 0640, not as the mode it
    // had before.
    EXPECT_EQ(Permissions(existing), 0640u);
    EXPECT_EQ(ReadFile(existing), "keep me");

    EXPECT_EQ(log.count("Locking files, before move..."), 1u);
    EXPECT_TRUE(log.contains("FileLocker: File '" + impossible + "' does not exist, and could not be created.",
                        Poco::Message::PRIO_ERROR));
    EXPECT_EQ(log.countContaining("Could not create file '" + impossible + "'. FileException: "), 1u);
}

TEST(FileLockerTest, ReleaseGoesOnPastAFileThatVanished)
{
    TempDir dir;
    const std::string vanished = dir.file("vanished.bin");
    const std::string placeholder = dir.file("placeholder.bin");
    FileLocker locker(std::vector<std::string>{vanished, placeholder});
    ASSERT_TRUE(locker.isLocked());
    ASSERT_EQ(::unlink(vanished.c_str()), 0);

    // One failure makes the whole result false, even though the other path was released.
    EXPECT_FALSE(locker.releaseLocks());
    // The other placeholder is not left behind; only the path that failed stays held.
    EXPECT_FALSE(Exists(placeholder));
    EXPECT_TRUE(locker.isLocked());
    // False because the placeholder was already dropped from the record, not because deleting it
    // failed.
    EXPECT_FALSE(locker.releaseLock(placeholder));
}

TEST(FileLockerTest, UnusablePathsFailWithTheirLogLines)
{
    TempDir dir;
    LogCapture log;
    FileLocker locker;

    // An empty path ends in an exception that performLock turns into false and one log line, where
    // the path after the colon is empty.
    EXPECT_FALSE(locker.performLock(""));
    EXPECT_EQ(log.countContaining("FileLocker: Exception during performLock() for file : "), 1u);

    WriteFile(dir.file("plain.txt"), "x");
    const std::string belowFile = dir.file("plain.txt/child");
    EXPECT_FALSE(locker.performLock(belowFile));
    EXPECT_TRUE(log.contains("FileLocker: File '" + belowFile + "' does not exist, and could not be created.",
                        Poco::Message::PRIO_ERROR));
    EXPECT_FALSE(locker.isLocked());
}

TEST(FileLockerTest, LowLevelHelpers)
{
    TempDir dir;
    const std::string file = dir.file("helpers/file.bin");
    EXPECT_TRUE(FileLocker::createFileInternal(file));
    EXPECT_TRUE(Exists(file));
    // The mode of a newly created file depends on the umask, so it is fixed here before the bits
    // are compared.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    // The flag these two helpers change is bit 0004: 0600 becomes 0604 and then 0600 again, and
    // the owner's write bit stays set throughout.
    EXPECT_TRUE(FileLocker::setReadOnlyFlag(file));
    EXPECT_EQ(Permissions(file), 0604u);
    EXPECT_TRUE(FileLocker::resetReadOnlyFlag(file));
    EXPECT_EQ(Permissions(file), 0600u);
    EXPECT_TRUE(FileLocker::testForExclusiveAccess(file));

    EXPECT_TRUE(FileLocker::deleteFileInternal(file));
    EXPECT_FALSE(Exists(file));
    // Once the file is gone, each of these helpers answers false instead of throwing.
    EXPECT_FALSE(FileLocker::deleteFileInternal(file));
    EXPECT_FALSE(FileLocker::setReadOnlyFlag(file));
    EXPECT_FALSE(FileLocker::resetReadOnlyFlag(file));
    EXPECT_FALSE(FileLocker::testForExclusiveAccess(file));
}

TEST(FileLockerTest, PlaceholderThatCannotBeDeletedIsForgottenBeforeTheRealFileArrives)
{
    TempDir dir;
    const std::string target = dir.file("game.bin");
    FileLocker locker;
    ASSERT_TRUE(locker.performLock(target));

    // Something replaced the placeholder with a folder that cannot be removed as a file.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    WriteFile(target + "/inside", "x");
    EXPECT_FALSE(locker.releaseLock(target));

    // The caller then moves the real file onto the path; releasing everything must keep it.
    ASSERT_EQ(::unlink((target + "/inside").c_str()), 0);
    ASSERT_EQ(::rmdir(target.c_str()), 0);
    WriteFile(target, "real content");
    // True because nothing is held any more. Had the failed release kept the path on record as a
    // placeholder, this call would delete the real file.
    EXPECT_TRUE(locker.releaseLocks());
    EXPECT_EQ(ReadFile(target), "real content");
}

TEST(FileLockerTest, LinkAtTheTargetIsHeldAsItIsWithoutTouchingWhatItPointsTo)
{
    // The move replaces a link at its target whole; the locker must neither follow it (changing
    // the mode of a file outside the game) nor delete it, dangling or not.
    struct Case {
        const char* name;
        bool dangling;
    };
    for (const Case& c : {Case{"link to a file elsewhere", false}, Case{"dangling link", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string elsewhere = dir.file("elsewhere/owned.txt");
        // In the dangling case the file is never made, so the link points at nothing. Mode 0640
        // lacks bit 0004, so a locker that followed the link would show up as 0644.
        if (!c.dangling) WriteFileWithMode(elsewhere, "someone else's", 0640);
        const std::string target = dir.file("game/game.bin");
        // Creates the game folder, without which symlink would fail.
        WriteFile(dir.file("game/other.bin"), "x");
        ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
        {
            FileLocker locker;
            EXPECT_TRUE(locker.performLock(target));
            EXPECT_TRUE(locker.isLocked());
            if (!c.dangling) EXPECT_EQ(Permissions(elsewhere), 0640u);
            EXPECT_TRUE(locker.releaseLock(target));
        }
        struct stat status {};
        // lstat looks at the link itself; stat would fail on the dangling one and describe the
        // other file otherwise.
        ASSERT_EQ(::lstat(target.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        // Creating a placeholder through the dangling link would have made this file appear.
        EXPECT_EQ(Exists(elsewhere), !c.dangling);
        if (!c.dangling) {
            EXPECT_EQ(Permissions(elsewhere), 0640u);
            EXPECT_EQ(ReadFile(elsewhere), "someone else's");
        }
    }
}
