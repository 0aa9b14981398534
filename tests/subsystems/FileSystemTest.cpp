/*
 * Runs the FileSystem functions against the real file system, then checks the outcome with system
 * calls, ReadFile and the captured log. Nearly every test builds its files in a TempDir, and many
 * loop over a table of cases with SCOPED_TRACE naming the current one. Where a loop creates files
 * for its cases, an index usually goes into the path, so what one case leaves behind cannot affect
 * the next. Log counts add up over a whole test, so the order of calls and counts matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "../utils/ZipFixtures.h"
#include "subsystems/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;
using OrvaneTest::WriteFile;

namespace {

// Uses lstat, so a symbolic link to a folder is not a directory here. A path that cannot be
// examined gives false.
bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Looks at the path itself and does not follow it: a link counts as existing even when its target
// is gone.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A folder below /proc cannot be created by anyone, root included.
const std::string kUncreatableParent = "/proc/orvane-test-no-such-folder";

}  // namespace

// A file that already has the wanted size keeps its content. Any other size starts over: "abc"
// recreated at 8 bytes becomes eight zeros, not "abc" followed by five.
TEST(FileSystemTest, CreateNewFileKeepsAFileOfTheSizeAndRecreatesAnythingElseWithZeros)
{
    OrvaneTest::TempDir dir;
    enum class Before { Nothing, File, Folder };
    struct Case {
        const char* name;
        Before before;
        std::string content;  // of the file there before
        uint64_t size;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"new, empty", Before::Nothing, "", 0, ""},
        {"new, sized", Before::Nothing, "", 5000, std::string(5000, '\0')},
        {"same size kept", Before::File, "abcdef", 6, "abcdef"},
        {"smaller recreated", Before::File, "abc", 8, std::string(8, '\0')},
        {"larger recreated", Before::File, "abcdefghij", 4, std::string(4, '\0')},
        {"emptied", Before::File, "abc", 0, ""},
        {"folder replaced", Before::Folder, "", 3, std::string(3, '\0')},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two folder levels are missing in the cases with nothing there before, so createNewFile
        // has to make them itself.
        const std::string path = dir.file("case" + std::to_string(index++) + "/nested/file.bin");
        if (c.before == Before::File) WriteFile(path, c.content);
        // Writing below the path turns the path itself into a folder, and one with content, so an
        // rmdir alone could not clear it.
        if (c.before == Before::Folder) WriteFile(path + "/inside.txt", "x");

        ASSERT_TRUE(FileSystem::createNewFile(path, c.size));
        EXPECT_EQ(ReadFile(path), c.expected);
        // No case uses 99, so a match below proves that getFileSize really stored a value.
        uint64_t size = 99;
        EXPECT_TRUE(FileSystem::getFileSize(path, size));
        EXPECT_EQ(size, c.size);
    }
}

TEST(FileSystemTest, CreateNewFileHandlesSizesBeyondFourGigabytes)
{
    OrvaneTest::TempDir dir;
    const std::string path = dir.file("big.bin");
    // The cast comes before the shift because 5 << 30 does not fit in a 32-bit int. The size is
    // 5368709123; cut down to 32 bits it would read back as 1073741827, so truncation on either
    // the create or the query side shows.
    const uint64_t size = (uint64_t(5) << 30) + 3;  // sparse: takes no real space
    ASSERT_TRUE(FileSystem::createNewFile(path, size));
    uint64_t found = 0;
    EXPECT_TRUE(FileSystem::getFileSize(path, found));
    EXPECT_EQ(found, size);
    EXPECT_TRUE(FileSystem::deleteFile(path));
}

TEST(FileSystemTest, CreateNewFileFailsWhenItsFolderCannotBeMade)
{
    EXPECT_FALSE(FileSystem::createNewFile(kUncreatableParent + "/file.bin", 10));
}

// deleteDir returns true in all these cases, even where the path stays. Its result therefore does
// not tell whether a folder was removed; only looking at the path afterwards does.
TEST(FileSystemTest, DeleteDirRemovesOnlyFoldersAndRespectsOnlyIfEmpty)
{
    OrvaneTest::TempDir dir;
    enum class Setup { EmptyFolder, FolderWithFile, NestedFolders, Missing, RegularFile, LinkToFolder };
    struct Case {
        const char* name;
        Setup setup;
        bool onlyIfEmpty;
        // Whether lstat still finds the path after the call. For the link case this means the link
        // itself, not the folder it points to.
        bool remains;
    };
    const std::vector<Case> cases = {
        {"empty folder, only if empty", Setup::EmptyFolder, true, false},
        {"folder with a file, only if empty", Setup::FolderWithFile, true, true},
        {"folder with a file", Setup::FolderWithFile, false, false},
        {"nested folders", Setup::NestedFolders, false, false},
        {"nested folders, only if empty", Setup::NestedFolders, true, true},
        {"missing", Setup::Missing, false, false},
        {"regular file", Setup::RegularFile, false, true},
        {"link to a folder", Setup::LinkToFolder, false, true},
    };
    // Target of the link case. It lies beside the case folders, so its file can only vanish if a
    // deletion follows the link.
    const std::string outside = dir.file("outside");
    WriteFile(outside + "/keep.txt", "keep");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case" + std::to_string(index++));
        // Each setup starts from a path that does not exist yet. WriteFile is given paths below it
        // to bring the folders into being, while Missing leaves it absent.
        switch (c.setup) {
        case Setup::EmptyFolder: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
        case Setup::FolderWithFile: WriteFile(path + "/one.txt", "1"); break;
        case Setup::NestedFolders: WriteFile(path + "/a/b/c.txt", "c"); break;
        case Setup::Missing: break;
        case Setup::RegularFile: WriteFile(path, "file"); break;
        case Setup::LinkToFolder: ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); break;
        }
        EXPECT_TRUE(FileSystem::deleteDir(path, c.onlyIfEmpty));
        EXPECT_EQ(Exists(path), c.remains);
        // A refused deletion must be complete: the folder being there is not enough, its file has
        // to be untouched as well.
        if (c.setup == Setup::FolderWithFile && c.remains) {
            EXPECT_EQ(ReadFile(path + "/one.txt"), "1");
        }
    }
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
}

TEST(FileSystemTest, DeleteDirDoesNotFollowLinksInsideTheFolder)
{
    OrvaneTest::TempDir dir;
    const std::string outside = dir.file("outside");
    WriteFile(outside + "/keep.txt", "keep");
    const std::string doomed = dir.file("doomed");
    WriteFile(doomed + "/own.txt", "own");
    // The link sits inside the folder to be deleted, so the recursive walk meets it. It must be
    // removed as an entry; descending into it would delete keep.txt outside.
    ASSERT_EQ(::symlink(outside.c_str(), (doomed + "/link").c_str()), 0);

    EXPECT_TRUE(FileSystem::deleteDir(doomed, false));
    EXPECT_FALSE(Exists(doomed));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
}

TEST(FileSystemTest, DeleteFileRemovesFilesOnly)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    const std::string file = dir.file("file.txt");
    WriteFile(file, "x");
    const std::string folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    EXPECT_TRUE(FileSystem::deleteFile(file));
    EXPECT_FALSE(Exists(file));
    // Checked before the failing calls, so that the single line counted below must come from the
    // second deletion.
    EXPECT_EQ(log.countContaining("Could not delete file"), 0u);

    // The file is already gone, so deleting it again is a failure. This differs from deleteDir,
    // which accepts a missing path.
    EXPECT_FALSE(FileSystem::deleteFile(file));
    EXPECT_EQ(log.countContaining("Could not delete file '" + file + "'. No such file or directory"), 1u);
    EXPECT_FALSE(FileSystem::deleteFile(folder));
    EXPECT_TRUE(IsDirectory(folder));
}

TEST(FileSystemTest, CreateDirMakesMissingParentsAndAcceptsAnExistingFolder)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    const std::string nested = dir.file("a/b/c");
    EXPECT_TRUE(FileSystem::createDir(nested));
    EXPECT_TRUE(IsDirectory(nested));
    // Repeating the call on a folder that exists is a success, so callers need not check first.
    EXPECT_TRUE(FileSystem::createDir(nested));

    const std::string file = dir.file("plain");
    WriteFile(file, "data");
    // A regular file at the path is not accepted as an existing folder, and it is not replaced
    // either.
    EXPECT_FALSE(FileSystem::createDir(file));
    EXPECT_EQ(ReadFile(file), "data");
    EXPECT_EQ(log.countContaining("Could not create directory'" + file + "'."), 1u);
    EXPECT_TRUE(FileSystem::setHidden(file));
}

// The source is gone afterwards and the target holds exactly its content, whether the target was
// absent, a file or a folder with content.
TEST(FileSystemTest, MoveFileReplacesTheTargetAndCreatesItsFolder)
{
    OrvaneTest::TempDir dir;
    enum class Target { Missing, File, Folder };
    struct Case {
        const char* name;
        Target target;
    };
    const std::vector<Case> cases = {
        {"into a new folder", Target::Missing},
        {"onto a file", Target::File},
        {"onto a folder", Target::Folder},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = dir.file("downloads/" + std::to_string(index) + ".part");
        // The index is raised only here, after its use in the source path, so both paths of a case
        // carry the same number.
        const std::string to = dir.file("install/" + std::to_string(index++) + "/game/data.pak");
        WriteFile(from, "new content");
        // The old content is longer on purpose: writing over it in place without truncating would
        // leave its tail behind and fail the comparison.
        if (c.target == Target::File) WriteFile(to, "old content, longer than the new one");
        // A plain rename cannot put a file over a folder, so moveFile has to clear the folder,
        // inner file included.
        if (c.target == Target::Folder) WriteFile(to + "/inner.txt", "old");

        ASSERT_TRUE(FileSystem::moveFile(from, to));
        EXPECT_EQ(ReadFile(to), "new content");
        EXPECT_FALSE(Exists(from));
    }
}

TEST(FileSystemTest, MoveFileFailuresLeaveTheSourceAndTarget)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    const std::string from = dir.file("from.bin");
    WriteFile(from, "payload");

    // The target's folder cannot be made: false, and no line of moveFile's own.
    EXPECT_FALSE(FileSystem::moveFile(from, kUncreatableParent + "/to.bin"));
    EXPECT_EQ(ReadFile(from), "payload");
    EXPECT_EQ(log.countContaining("Could not move file"), 0u);

    // A missing source leaves an existing target in place.
    const std::string target = dir.file("target.bin");
    // The target must not be cleared until the source is known to be movable, or a failed move
    // would cost the installed file.
    WriteFile(target, "installed");
    EXPECT_FALSE(FileSystem::moveFile(dir.file("missing.bin"), target));
    EXPECT_EQ(ReadFile(target), "installed");
    EXPECT_EQ(log.countContaining("Could not move file '" + dir.file("missing.bin") + "' to '" + target + "'"), 1u);

    // Moving a file onto itself keeps it.
    EXPECT_TRUE(FileSystem::moveFile(from, from));
    // Source and target are the same file here, so removing the target ahead of the move would
    // have destroyed the payload.
    EXPECT_EQ(ReadFile(from), "payload");
}

// Each write is a separate call that names the path again, so the bytes of earlier calls must
// survive later ones.
TEST(FileSystemTest, WriteToFileWritesAtOffsetsWithoutTruncating)
{
    OrvaneTest::TempDir dir;
    struct Write {
        uint64_t offset;
        std::string data;
    };
    struct Case {
        const char* name;
        uint64_t preallocated;  // 0: no file before
        std::vector<Write> writes;
        std::string expected;
    };
    // Expected strings with zeros inside need an explicit length, as a literal would otherwise end
    // at the first zero. "hello" fills 0 to 4 and "world" starts at 10, giving 5 + 5 + 5 = 15
    // bytes; the preallocated case has 4 + 2 + 8 + 2 = 16. Out of order, "second" at 6 first
    // leaves a six-byte gap, which "first!" then fills exactly.
    const std::vector<Case> cases = {
        {"creates a missing file", 0, {{0, "hello"}}, "hello"},
        {"past the end leaves a zero gap", 0, {{0, "hello"}, {10, "world"}}, std::string("hello\0\0\0\0\0world", 15)},
        {"inside a preallocated file", 16, {{4, "AB"}, {14, "YZ"}}, std::string("\0\0\0\0AB\0\0\0\0\0\0\0\0YZ", 16)},
        {"out of order", 0, {{6, "second"}, {0, "first!"}}, "first!second"},
        {"overwrites", 0, {{0, "aaaaaa"}, {2, "bb"}}, "aabbaa"},
        {"empty write", 8, {{3, ""}}, std::string(8, '\0')},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("file" + std::to_string(index++));
        // With 0 the file is left absent, so the first writeToFile call has to create it.
        if (c.preallocated) {
            ASSERT_TRUE(FileSystem::createNewFile(path, c.preallocated));
        }
        for (const auto& write : c.writes) {
            EXPECT_TRUE(FileSystem::writeToFile(path, write.offset, write.data.data(), write.data.size()));
        }
        EXPECT_EQ(ReadFile(path), c.expected);
    }
}

TEST(FileSystemTest, WriteToFileFailsForAPathThatCannotBeOpened)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    // Unlike createNewFile and moveFile, writeToFile does not make missing parent folders; it
    // fails with the system's error.
    const std::string inMissingFolder = dir.file("no-folder/file.bin");
    EXPECT_FALSE(FileSystem::writeToFile(inMissingFolder, 0, "x", 1));
    // An existing folder cannot be opened for writing, so this fails at the open as well.
    EXPECT_FALSE(FileSystem::writeToFile(dir.path(), 0, "x", 1));
    EXPECT_EQ(log.countContaining("Could not write to file '" + inMissingFolder + "'. No such file or directory"), 1u);
    EXPECT_EQ(log.countContaining("Could not write to file '" + dir.path() + "'."), 1u);
}

TEST(FileSystemTest, UncompressBufferToFileInflatesAtTheOffset)
{
    OrvaneTest::TempDir dir;
    // One repeated letter deflates to far fewer bytes than 3000, so copying the archive's bytes
    // without inflating them could not pass.
    const std::string part(3000, 'z');
    const std::string archive = OrvaneTest::ZipWithTool(dir, {{{"part.bin", part}, OrvaneTest::ZipMethod::Deflated}});
    // Stops here if no archive could be made, since the checks below would then say nothing about
    // inflating.
    ASSERT_FALSE(archive.empty());

    const std::string target = dir.file("target.bin");
    ASSERT_TRUE(FileSystem::createNewFile(target, 5000));
    std::istringstream input(archive);
    ASSERT_TRUE(FileSystem::uncompressBufferToFile(input, target, 1000));
    // 1000 + 3000 + 1000 makes the preallocated 5000 bytes. The zeros on both sides show that
    // nothing outside the part was touched and the file was not truncated.
    const std::string expected = std::string(1000, '\0') + part + std::string(1000, '\0');
    EXPECT_EQ(ReadFile(target), expected);

    // A missing file is created; the part lands at its offset.
    const std::string fresh = dir.file("fresh.bin");
    std::istringstream again(archive);
    ASSERT_TRUE(FileSystem::uncompressBufferToFile(again, fresh, 10));
    // Nothing existed before offset 10, so the gap reads as zeros and the file is 3010 bytes long.
    EXPECT_EQ(ReadFile(fresh), std::string(10, '\0') + part);
}

TEST(FileSystemTest, UncompressBufferToFileReportsArchivesAndFilesItCannotUse)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    std::string unknownMethod = OrvaneTest::HandWrittenStoredZip({{"part.bin", "data"}});
    // In a zip local header the method follows the 4-byte signature, the 2-byte version and the
    // 2-byte flags, hence index 8. The archive is otherwise well formed, so the method is the
    // reason it is refused.
    unknownMethod[8] = 99;  // compression method of the local header

    const std::string target = dir.file("target.bin");
    std::istringstream unreadable(unknownMethod);
    EXPECT_FALSE(FileSystem::uncompressBufferToFile(unreadable, target, 0));
    // Has to be counted before the next call, which fails for the same target and logs the same
    // text again.
    EXPECT_EQ(log.countContaining("Could not uncompress buffer to file file '" + target + "'."), 1u);

    std::istringstream failed("PK");
    // Sets the failure before any read, so the call must notice a stream that was already unusable
    // when handed over.
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(FileSystem::uncompressBufferToFile(failed, target, 0));

    // A valid archive this time, so the missing folder is the only thing that can make the call
    // fail.
    const std::string valid = OrvaneTest::HandWrittenStoredZip({{"part.bin", "data"}});
    std::istringstream input(valid);
    const std::string inMissingFolder = dir.file("no-folder/target.bin");
    EXPECT_FALSE(FileSystem::uncompressBufferToFile(input, inMissingFolder, 0));
    EXPECT_EQ(log.countContaining("Could not uncompress buffer to file file '" + inMissingFolder + "'."), 1u);
    // The total of three covers the failed stream too, which has no count of its own above.
    EXPECT_EQ(log.countContaining("Could not uncompress buffer to file file"), 3u);
}

TEST(FileSystemTest, GetFileSizeOnlyForFiles)
{
    OrvaneTest::TempDir dir;
    WriteFile(dir.file("sized.bin"), std::string(1234, 'x'));
    WriteFile(dir.file("empty.bin"), "");
    struct Case {
        std::string path;
        bool found;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {dir.file("sized.bin"), true, 1234},
        {dir.file("empty.bin"), true, 0},
        {dir.path(), false, 77},
        {dir.file("missing.bin"), false, 77},
    };
    for (const auto& c : cases) {
        // 77 is no file's size here. Where the call returns false it must still be 77: on failure
        // the caller's variable is left as it was.
        uint64_t size = 77;
        EXPECT_EQ(FileSystem::getFileSize(c.path, size), c.found) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
    }
}

// Every failure hands its caller the path and the operating system's reason, not only a false.
TEST(FileSystemTest, FailuresReportThePathAndTheSystemError)
{
    OrvaneTest::TempDir dir;
    WriteFile(dir.file("file.bin"), "data");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
    WriteFile(dir.file("folder/inside.bin"), "x");
    const std::string missing = dir.file("missing/file.bin");
    // Holds no archive at all, yet its case expects ENOENT for the output path. The unusable
    // target must be reported, not the empty input.
    std::istringstream noArchive("");

    struct Case {
        const char* name;
        // Takes the status pointer as a parameter so that the same call can run once with a status
        // and once with null.
        std::function<bool(Status*)> call;
        // The path the status should name, which is not always the one passed in: when a parent
        // folder cannot be made, the parent is named.
        std::string path;
        // 0 stands for a failure without a system error, as when a link would replace a folder.
        // The check for the error text is then skipped.
        int errorNumber;
    };
    // The lambdas capture by reference, so the folder, the paths and the stream they use must
    // outlive this table. The two cases below a regular file differ: createDir on "file.bin/sub"
    // reports that path with ENOTDIR, while a link at "file.bin/l" reports the parent "file.bin"
    // with EEXIST.
    const std::vector<Case> cases = {
        {"create below an uncreatable folder",
         [&](Status* s) { return FileSystem::createNewFile(kUncreatableParent + "/file.bin", 10, s); },
         kUncreatableParent, ENOENT},
        {"delete a missing file", [&](Status* s) { return FileSystem::deleteFile(missing, s); }, missing, ENOENT},
        {"delete a folder as a file", [&](Status* s) { return FileSystem::deleteFile(dir.file("folder"), s); },
         dir.file("folder"), EISDIR},
        {"folder below a file", [&](Status* s) { return FileSystem::createDir(dir.file("file.bin/sub"), s); },
         dir.file("file.bin/sub"), ENOTDIR},
        {"write into a missing folder",
         [&](Status* s) { return FileSystem::writeToFile(missing, 0, "abc", 3, s); }, missing, ENOENT},
        {"write to a folder", [&](Status* s) { return FileSystem::writeToFile(dir.file("folder"), 0, "abc", 3, s); },
         dir.file("folder"), EISDIR},
        {"inflate into a missing folder",
         [&](Status* s) { return FileSystem::uncompressBufferToFile(noArchive, missing, 0, s); }, missing, ENOENT},
        {"move a missing file",
         [&](Status* s) { return FileSystem::moveFile(missing, dir.file("target.bin"), s); }, missing, ENOENT},
        {"move below an uncreatable folder",
         [&](Status* s) { return FileSystem::moveFile(dir.file("file.bin"), kUncreatableParent + "/t.bin", s); },
         kUncreatableParent, ENOENT},
        {"link below a file", [&](Status* s) { return FileSystem::createSymbolicLink("x", dir.file("file.bin/l"), s); },
         dir.file("file.bin"), EEXIST},
        {"link over a folder", [&](Status* s) { return FileSystem::createSymbolicLink("x", dir.file("folder"), s); },
         dir.file("folder"), 0},
        {"executable of a missing file", [&](Status* s) { return FileSystem::makeExecutable(missing, s); }, missing,
         ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        noArchive.clear();
        Status status;
        EXPECT_FALSE(c.call(&status));
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.path(), c.path);
        EXPECT_EQ(status.errorNumber(), c.errorNumber) << status.message();
        // The quotes are part of the search, so the message must contain the exact path and not
        // just a longer one that includes it.
        EXPECT_NE(status.message().find("'" + c.path + "'"), std::string::npos) << status.message();
        if (c.errorNumber != 0) {
            EXPECT_NE(status.message().find(std::strerror(c.errorNumber)), std::string::npos) << status.message();
        }
        // Callers that pass no status still get their answer.
        EXPECT_FALSE(c.call(nullptr));
    }
    // Every case has run twice by now, among them a move of file.bin and calls aimed at the
    // folder. None of these failures may have changed the existing content.
    EXPECT_EQ(ReadFile(dir.file("file.bin")), "data");
    EXPECT_EQ(ReadFile(dir.file("folder/inside.bin")), "x");
}

TEST(FileSystemTest, SuccessesReportOkAndLinksAreReplaced)
{
    OrvaneTest::TempDir dir;
    // Starts out as an error, so a success has to reset the status; leaving it alone would fail
    // the checks below.
    Status status = Status::Error("stale", "stale", "stale");
    ASSERT_TRUE(FileSystem::createNewFile(dir.file("a/file.bin"), 3, &status));
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(status.message().empty());

    ASSERT_TRUE(FileSystem::createSymbolicLink("file.bin", dir.file("a/link"), &status));
    // The symlink system call refuses a path that is taken, so the earlier link must be removed
    // first. The new target does not exist, which is allowed: a link only stores text.
    ASSERT_TRUE(FileSystem::createSymbolicLink("elsewhere.bin", dir.file("a/link"), &status)) << status.message();
    // readlink writes no terminating zero. The zeroed buffer and the one byte held back from the
    // size supply it.
    char target[64] = {};
    ASSERT_GT(::readlink(dir.file("a/link").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "elsewhere.bin");
    // The folders b and c are made by the call. The target is resolved from the link's own folder:
    // two levels up from b/c, then a/file.bin, whose three zeros are read below.
    ASSERT_TRUE(FileSystem::createSymbolicLink("../../a/file.bin", dir.file("b/c/link"), &status)) << status.message();
    EXPECT_EQ(ReadFile(dir.file("b/c/link")), std::string(3, '\0'));
}

// Execute bits follow the read bits, within what the umask allows: never runnable (or writable)
// by accounts the user's umask keeps out.
TEST(FileSystemTest, MakeExecutableAddsExecuteBesideReadWithinTheUmask)
{
    struct Case {
        mode_t umask;
        mode_t before;
        mode_t after;
    };
    // Each read bit shifted right by two gives the execute bit beside it, and the umask then
    // removes some. For 0644, 0444 becomes 0111: umask 022 keeps all of it, giving 0755, while 077
    // keeps only 0100, giving 0744. Mode 0200 has no read bit and so gains nothing.
    const std::vector<Case> cases = {
        {022, 0644, 0755}, {077, 0644, 0744}, {077, 0600, 0700}, {027, 0640, 0750},
        {022, 0600, 0700}, {022, 0755, 0755}, {0, 0666, 0777}, {022, 0200, 0200},
    };
    OrvaneTest::TempDir dir;
    const std::string file = dir.file("game");
    WriteFile(file, "#!/bin/sh\n");
    for (const Case& c : cases) {
        // to_string prints decimal, so umask 022 with mode 0644 shows up as "umask 18 mode 420".
        SCOPED_TRACE("umask " + std::to_string(c.umask) + " mode " + std::to_string(c.before));
        OrvaneTest::UmaskScope mask(c.umask);
        // chmod ignores the umask, so the starting mode is exact, whatever the previous case left
        // on this shared file.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        Status status;
        EXPECT_TRUE(FileSystem::makeExecutable(file, &status)) << status.message();
        EXPECT_EQ(OrvaneTest::ModeOf(file.c_str()), c.after);
    }
}

TEST(FileSystemTest, NewFilesAndFoldersFollowTheUmask)
{
    OrvaneTest::TempDir dir;
    // The casts give the list the element type mode_t; plain literals would make it a list of int.
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        OrvaneTest::UmaskScope scope(mask);
        // The mask goes into the folder name, in decimal, so each round creates everything anew:
        // u18, then u63. Existing entries would keep their old modes.
        const std::string base = dir.file("u" + std::to_string(mask));
        ASSERT_TRUE(FileSystem::createDir(base + "/folder"));
        ASSERT_TRUE(FileSystem::createNewFile(base + "/deep/new.bin", 4));
        // Relies on the createDir call above having made the base folder, as writeToFile makes
        // none.
        ASSERT_TRUE(FileSystem::writeToFile(base + "/written.bin", 0, "abc", 3));
        EXPECT_EQ(OrvaneTest::ModeOf((base + "/folder").c_str()), 0777 & ~mask);
        // This folder was made only on the way to new.bin, so parents created implicitly must
        // follow the umask too. With 022, folders get 0755 and files 0644; with 077, 0700 and
        // 0600.
        EXPECT_EQ(OrvaneTest::ModeOf((base + "/deep").c_str()), 0777 & ~mask);
        EXPECT_EQ(OrvaneTest::ModeOf((base + "/deep/new.bin").c_str()), 0666 & ~mask);
        EXPECT_EQ(OrvaneTest::ModeOf((base + "/written.bin").c_str()), 0666 & ~mask);
    }
}
