// Operations confined to a root folder: links met on the way are refused with an error naming
// them and nothing outside the root changes; links as the last component are replaced or removed
// themselves; missing folders are made where the operation makes them; a move across file systems
// never leaves its target missing or partial, even when the copy fails or the process dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "subsystems/RootedFolder.h"
#include "support/FolderSnapshot.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;
using OrvaneTest::WriteFile;

namespace {

// Uses lstat, so a dangling link counts as existing. Any lstat failure reads as absent.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// False for a link even when it points to a regular file, which is how the cases tell a replaced
// link from one that was written through.
bool IsPlainFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Returns 0 when the item can't be examined, which looks the same as a file with no permission
// bits. For a link it gives the link's own mode, not the target's.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A root folder and a sentinel folder beside it that nothing may change.
class RootedFolderTest : public ::testing::Test {
protected:
    // The explicit mode on keep.txt makes it 0644 under any umask, the value the link cases
    // compare against after each operation.
    RootedFolderTest()
    {
        Poco::File(root()).createDirectories();
        WriteFile(outside("keep.txt"), "outside data");
        Poco::File(outside("folder")).createDirectories();
        WriteFile(outside("folder/inner.txt"), "inner");
        ::chmod(outside("keep.txt").c_str(), 0644);
    }

    std::string root() const { return dir.file("root"); }
    std::string inRoot(const std::string& relative) const { return dir.file("root/" + relative); }
    std::string outside(const std::string& relative) const { return dir.file("outside/" + relative); }
    // Makes the parent folders first and doesn't look at the target, so it can create dangling
    // links. A failed ASSERT here leaves this helper but not the calling test.
    void link(const std::string& target, const std::string& relative) const
    {
        Poco::File(Poco::Path(inRoot(relative)).parent()).createDirectories();
        ASSERT_EQ(::symlink(target.c_str(), inRoot(relative).c_str()), 0) << relative;
    }

    OrvaneTest::TempDir dir;
};

}  // namespace

TEST_F(RootedFolderTest, LinksOnTheWayAreRefusedAndNamedWhileNothingOutsideChanges)
{
    // One row of the table: layout prepares the root, operation runs on a fresh RootedFolder, and
    // check looks at what is left. Both layout and check may be null, and the loop tests for that
    // before calling them.
    struct Case {
        const char* name;
        std::function<void()> layout;
        std::function<bool(RootedFolder&, Status&)> operation;
        const char* namedLink;  // the link the error must name; null when the operation succeeds
        std::function<void()> check;
    };
    const std::string out = dir.file("outside");
    // The lambdas capture the fixture and out by reference, which works because both outlive the
    // loop. In the case of a link below a link, a points to the root itself, so following a/a/up
    // would put up straight into the root; that is where its check looks.
    const std::vector<Case> cases = {
        {"new file below a link", [&] { link(out, "a"); },
         [](RootedFolder& f, Status& s) { return f.createNewFile("a/b/new.bin", 10, &s); }, "/root/a",
         [&] { EXPECT_FALSE(Exists(outside("b"))); }},
        {"new file below a link two folders down", [&] { Poco::File(inRoot("x")).createDirectories(); link(out, "x/y"); },
         [](RootedFolder& f, Status& s) { return f.createNewFile("x/y/keep.txt", 3, &s); }, "/root/x/y", nullptr},
        {"new file at a link's name replaces the link", [&] { link(out + "/keep.txt", "file.bin"); },
         [](RootedFolder& f, Status& s) { return f.createNewFile("file.bin", 4, &s); }, nullptr,
         [&] {
             // A regular file with four zero bytes means the link itself gave way. Had it been
             // followed, keep.txt would have changed and the snapshot comparison would fail as
             // well.
             EXPECT_TRUE(IsPlainFile(inRoot("file.bin")));
             EXPECT_EQ(ReadFile(inRoot("file.bin")), std::string(4, '\0'));
         }},
        {"new file at a dangling link's name", [&] { link(out + "/created-through.txt", "file.bin"); },
         [](RootedFolder& f, Status& s) { return f.createNewFile("file.bin", 0, &s); }, nullptr,
         [&] { EXPECT_TRUE(IsPlainFile(inRoot("file.bin"))); }},
        {"writing at a link's name", [&] { link(out + "/keep.txt", "file.bin"); },
         [](RootedFolder& f, Status& s) { return f.writeToFile("file.bin", 0, "XXXX", 4, &s); }, nullptr, nullptr},
        {"reading below a link", [&] { link(out, "a"); },
         [](RootedFolder& f, Status& s) {
             // The bytes are not inspected; the case is about the refusal and the link it names.
             char bytes[4];
             return f.readFromFile("a/keep.txt", 0, bytes, sizeof bytes, &s);
         },
         "/root/a", nullptr},
        {"deleting below a link", [&] { link(out, "a"); },
         [](RootedFolder& f, Status& s) { return f.deleteFile("a/keep.txt", &s); }, "/root/a", nullptr},
        {"deleting a folder below a link", [&] { link(out, "a"); },
         [](RootedFolder& f, Status& s) { return f.deleteDir("a/folder", false, &s); }, "/root/a", nullptr},
        {"deleting a folder that is a link leaves it", [&] { link(out + "/folder", "f"); },
         [](RootedFolder& f, Status& s) { return f.deleteDir("f", false, &s); }, nullptr,
         [&] { EXPECT_TRUE(IsLink(inRoot("f"))); }},
        {"removing a link removes the link only", [&] { link(out + "/folder", "f"); },
         [](RootedFolder& f, Status& s) { return f.removeItem("f", &s); }, nullptr,
         [&] { EXPECT_FALSE(Exists(inRoot("f"))); }},
        {"making a folder below a link", [&] { link(out, "a"); },
         [](RootedFolder& f, Status& s) { return f.createDir("a/sub", &s); }, "/root/a",
         [&] { EXPECT_FALSE(Exists(outside("sub"))); }},
        {"a link below a link", [&] { link(".", "a"); },
         [](RootedFolder& f, Status& s) { return f.createSymbolicLink("..", "a/a/up", &s); }, "/root/a",
         [&] { EXPECT_FALSE(Exists(inRoot("up"))); }},
        {"a link replacing a file", [&] { WriteFile(inRoot("l"), "old"); },
         [](RootedFolder& f, Status& s) { return f.createSymbolicLink("target", "l", &s); }, nullptr,
         [&] { EXPECT_TRUE(IsLink(inRoot("l"))); }},
        {"a link replacing a link", [&] { link(out, "l"); },
         [](RootedFolder& f, Status& s) { return f.createSymbolicLink("target", "l", &s); }, nullptr,
         [&] { EXPECT_TRUE(IsLink(inRoot("l"))); }},
        {"making a linked file executable", [&] { link(out + "/keep.txt", "run.sh"); },
         [](RootedFolder& f, Status& s) { return f.makeExecutable("run.sh", &s); }, nullptr, nullptr},
        {"moving below a link", [&] { WriteFile(inRoot("src/new.bin"), "new"); link(out, "a"); },
         [](RootedFolder& f, Status& s) { return f.moveFileFrom(f, "src/new.bin", "a/keep.txt", &s); }, "/root/a",
         [&] { EXPECT_EQ(ReadFile(inRoot("src/new.bin")), "new"); }},
        {"moving onto a link replaces the link", [&] { WriteFile(inRoot("src/new.bin"), "new"); link(out + "/keep.txt", "t"); },
         [](RootedFolder& f, Status& s) { return f.moveFileFrom(f, "src/new.bin", "t", &s); }, nullptr,
         [&] {
             // The moved file takes the link's place, and keep.txt, which the link pointed to,
             // must keep its contents.
             EXPECT_TRUE(IsPlainFile(inRoot("t")));
             EXPECT_EQ(ReadFile(inRoot("t")), "new");
         }},
        {"moving a link is refused", [&] { link(out + "/keep.txt", "src"); },
         [](RootedFolder& f, Status& s) { return f.moveFileFrom(f, "src", "t", &s); }, nullptr,
         [&] { EXPECT_FALSE(Exists(inRoot("t"))); }},
        {"a climbing path", nullptr, [](RootedFolder& f, Status& s) { return f.createNewFile("../outside/new", 1, &s); },
         nullptr, [&] { EXPECT_FALSE(Exists(outside("new"))); }},
        {"an absolute path", nullptr,
         [&](RootedFolder& f, Status& s) { return f.createNewFile(outside("new"), 1, &s); }, nullptr,
         [&] { EXPECT_FALSE(Exists(outside("new"))); }},
    };
    // The cases that fail without naming a link.
    const std::vector<std::string> failingWithoutLink = {"writing at a link's name", "making a linked file executable",
                                                         "moving a link is refused", "a climbing path",
                                                         "an absolute path"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed without following the links the previous case left.
        ASSERT_EQ(std::system(("rm -rf '" + root() + "'").c_str()), 0);
        // Each case starts from an empty root, so no link or file from an earlier row can affect
        // it.
        Poco::File(root()).createDirectories();
        if (c.layout) c.layout();
        // Taken after the layout and before the operation, so any difference found later comes
        // from the operation alone.
        const auto before = OrvaneTest::FolderSnapshot(dir.file("outside"));
        RootedFolder folder(root());
        Status status;
        const bool done = c.operation(folder, status);
        // Failure is expected if the row names a link or its name is in the list above. For
        // example, "reading below a link" names /root/a, "a climbing path" is listed, and
        // "removing a link removes the link only" is neither and must succeed. Renaming a listed
        // row means changing the list too.
        const bool expectFailure =
            c.namedLink || std::find(failingWithoutLink.begin(), failingWithoutLink.end(), c.name) != failingWithoutLink.end();
        EXPECT_EQ(done, !expectFailure) << status.message();
        // The return value and the status must agree, on success and on failure alike.
        EXPECT_EQ(done, status.ok());
        if (c.namedLink) {
            // Rows give the link relative to the temporary folder, so /root/a is compared as the
            // full path of the link inside it.
            EXPECT_EQ(status.path(), dir.path() + c.namedLink) << status.message();
            EXPECT_NE(status.message().find("symbolic link"), std::string::npos) << status.message();
        }
        EXPECT_EQ(OrvaneTest::FolderSnapshot(dir.file("outside")), before);
        // The mode gets its own check because of the run.sh case: adding execute bits through that
        // link would alter keep.txt without touching its contents.
        EXPECT_EQ(ModeOf(outside("keep.txt")), 0644u);
        if (c.check) c.check();
    }
}

TEST_F(RootedFolderTest, MissingFoldersAreMadeWhereTheOperationMakesThem)
{
    // Neither not nor yet exists at this point, and constructing the folder object must not make
    // them; the check after the failed and empty deletions confirms it.
    RootedFolder folder(root() + "/not/yet");
    Status status;
    // Reading and deleting never make anything.
    struct stat info {};
    EXPECT_FALSE(folder.statItem("a/b", info, &status));
    EXPECT_EQ(status.errorNumber(), ENOENT);
    // Deleting a missing folder or item succeeds because it is already gone, whereas deleteFile
    // below reports a missing file as a failure.
    EXPECT_TRUE(folder.deleteDir("a/b", true, &status)) << status.message();
    EXPECT_TRUE(folder.removeItem("a/b", &status)) << status.message();
    EXPECT_FALSE(folder.deleteFile("a/b", &status));
    EXPECT_FALSE(Exists(root() + "/not"));

    // A new file makes its folders, the root's too, and keeps a file of its size untouched.
    ASSERT_TRUE(folder.createNewFile("a/b/c.bin", 5, &status)) << status.message();
    EXPECT_EQ(ReadFile(root() + "/not/yet/a/b/c.bin"), std::string(5, '\0'));
    // Three bytes at offset 1 of a five-byte file leave the first and last byte zero, a pattern
    // the later calls use to tell kept contents from new ones.
    ASSERT_TRUE(folder.writeToFile("a/b/c.bin", 1, "xyz", 3, &status)) << status.message();
    // What was written reads back; bytes past the end or a link at the name do not.
    char back[3] = {};
    ASSERT_TRUE(folder.readFromFile("a/b/c.bin", 1, back, 3, &status)) << status.message();
    EXPECT_EQ(std::string(back, 3), "xyz");
    // Offset 3 plus 3 bytes would end at 6 in a file of 5, so the read fails rather than returning
    // the two bytes that exist.
    EXPECT_FALSE(folder.readFromFile("a/b/c.bin", 3, back, 3, &status));
    EXPECT_NE(status.message().find("the file ends before the bytes asked for"), std::string::npos) << status.message();
    // The link points to a readable file in the same folder, so the refusal that follows is due to
    // the link and not to its target.
    ASSERT_EQ(::symlink("c.bin", (root() + "/not/yet/a/b/l.bin").c_str()), 0);
    EXPECT_FALSE(folder.readFromFile("a/b/l.bin", 1, back, 3, &status));
    EXPECT_EQ(status.errorNumber(), ELOOP);
    ASSERT_TRUE(folder.createNewFile("a/b/c.bin", 5, &status));
    // The length is passed explicitly because the literal starts with a zero byte, and without it
    // the string would be empty.
    EXPECT_EQ(ReadFile(root() + "/not/yet/a/b/c.bin"), std::string("\0xyz\0", 5));
    // A different size discards the old contents. Merely shortening the file would have left a
    // zero byte followed by x, but two zero bytes are expected.
    ASSERT_TRUE(folder.createNewFile("a/b/c.bin", 2, &status));
    EXPECT_EQ(ReadFile(root() + "/not/yet/a/b/c.bin"), std::string(2, '\0'));

    // A plain file where a folder should be: replaced for a file's folders, an error for a folder.
    WriteFile(root() + "/not/yet/plain", "file of an earlier version");
    EXPECT_FALSE(folder.createDir("plain/sub", &status));
    EXPECT_TRUE(IsPlainFile(root() + "/not/yet/plain"));
    // Handles the components before the last one, so plain gives way to a folder and sub is made
    // inside it. The same obstacle made createDir fail above and leave the file alone.
    EXPECT_TRUE(folder.createParentFolders("plain/sub/x.bin", &status)) << status.message();
    EXPECT_TRUE(Exists(root() + "/not/yet/plain/sub"));

    // "." and empty components are skipped.
    EXPECT_TRUE(folder.createDir("./d//e/.", &status)) << status.message();
    EXPECT_TRUE(Exists(root() + "/not/yet/d/e"));
    // At this point d still holds the empty folder e, and both go.
    EXPECT_TRUE(folder.deleteDir("d", false, &status));
    EXPECT_FALSE(Exists(root() + "/not/yet/d"));

    // Removing everything does not follow a link inside.
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), (root() + "/not/yet/out").c_str()), 0);
    // Removes the root folder itself along with its contents. The link to outside is deleted as an
    // entry, which the two sentinel files confirm.
    EXPECT_TRUE(folder.removeAll(&status)) << status.message();
    EXPECT_FALSE(Exists(root() + "/not/yet"));
    EXPECT_EQ(ReadFile(outside("keep.txt")), "outside data");
    EXPECT_EQ(ReadFile(outside("folder/inner.txt")), "inner");
}

namespace {

// A folder on /dev/shm, a file system other than the temporary folder's on most machines.
class ShmDir {
public:
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer. If it
    // fails, the path stays empty and the test using it has to check for that.
    ShmDir()
    {
        std::string pattern = "/dev/shm/orvane-test-XXXXXX";
        if (::mkdtemp(&pattern[0])) m_path = pattern;
    }
    // Exceptions from the removal are swallowed because one leaving a destructor would end the
    // process.
    ~ShmDir()
    {
        if (m_path.empty()) return;
        try {
            Poco::File(m_path).remove(true);
        } catch (...) {
        }
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Uses stat, which follows links, so it compares the devices the paths finally lead to. A path
// that can't be examined also gives false, so false alone doesn't prove there are two file
// systems.
bool SameDevice(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// Puts the copy seams back whatever the test did.
struct CopySeams {
    // Both settings are static on RootedFolder and would carry over into later tests in the same
    // process.
    ~CopySeams()
    {
        RootedFolder::setCopyObserverForTests(nullptr);
        RootedFolder::setAlwaysCopyForTests(false);
    }
};

// Comes to 3145745 bytes, three whole MiB and a tail of 17, so the content doesn't end on a MiB
// boundary.
const size_t kThreeChunks = 3 * 1024 * 1024 + 17;

}  // namespace

// An installed file ends 0666 narrowed by the umask, or 0777 narrowed by it when the manifest
// marks it executable: never runnable or writable by accounts the user's umask keeps out.
TEST(RootedFolderModeTest, InstalledFilesTakeTheUmaskWithOrWithoutExecuteBits)
{
    struct Case {
        mode_t umask;
        bool executable;
        mode_t mode;
    };
    // With umask 022, 0666 narrows to 0644 and 0777 to 0755. With 002 the group keeps its write
    // bit, giving 0664 and 0775.
    const std::vector<Case> cases = {
        {022, false, 0644}, {022, true, 0755}, {077, false, 0600},
        {077, true, 0700},  {002, false, 0664}, {002, true, 0775},
    };
    OrvaneTest::TempDir dir;
    RootedFolder folder(dir.path());
    for (const Case& c : cases) {
        // std::to_string prints decimal, so umask 022 with execute bits gives game-18-x. The names
        // differ from row to row, so no row meets a file made under another umask.
        const std::string name = "game-" + std::to_string(c.umask) + (c.executable ? "-x" : "");
        SCOPED_TRACE(name);
        // Has to be in force before createNewFile, since the mode of the new file depends on it.
        OrvaneTest::UmaskScope mask(c.umask);
        Status status;
        ASSERT_TRUE(folder.createNewFile(name, 3, &status)) << status.message();
        if (c.executable) {
            ASSERT_TRUE(folder.makeExecutable(name, &status)) << status.message();
        }
        EXPECT_EQ(OrvaneTest::ModeOf(dir.file(name).c_str()), c.mode);
        // The rule itself, as the umask the process reports would give it.
        EXPECT_EQ(RootedFolder::ExecutableMode(0666 & ~c.umask, c.umask), 0777 & ~c.umask);
    }
}

TEST_F(RootedFolderTest, MoveAcrossFileSystemsReplacesTheTargetWhole)
{
    ShmDir shm;
    // The empty path is tested first, as SameDevice would answer false for it and the test would
    // go on without a second file system.
    if (shm.path().empty() || SameDevice(shm.path(), root())) GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string content(kThreeChunks, 'n');
    WriteFile(shm.path() + "/downloads/data/world.pak", content);
    ::chmod((shm.path() + "/downloads/data/world.pak").c_str(), 0750);
    WriteFile(inRoot("data/world.pak"), "old world");

    RootedFolder downloads(shm.path() + "/downloads");
    RootedFolder library(root());
    Status status;
    // The move is called on the folder that receives the file, with the source folder passed in;
    // each relative path is resolved against its own root.
    ASSERT_TRUE(library.moveFileFrom(downloads, "data/world.pak", "data/world.pak", &status)) << status.message();
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print megabytes of content.
    EXPECT_TRUE(ReadFile(inRoot("data/world.pak")) == content);
    // The source's 0750 travels with the contents, although a copy between file systems creates a
    // new file.
    EXPECT_EQ(ModeOf(inRoot("data/world.pak")), 0750u);
    EXPECT_FALSE(Exists(shm.path() + "/downloads/data/world.pak"));
    // The temporary copy sits in the target's own folder, here data, and must be gone once the
    // move has succeeded.
    EXPECT_FALSE(Exists(inRoot(std::string("data/") + RootedFolder::temporaryMoveName())));
}

TEST_F(RootedFolderTest, ACopyThatFailsOrIsKilledMidwayLeavesTheLiveFileIntact)
{
    // Declared before any setting is changed, so its destructor resets them even when an ASSERT
    // leaves the test early.
    CopySeams restore;
    // The copy path as a move across file systems takes it, on any machine.
    RootedFolder::setAlwaysCopyForTests(true);
    const std::string content(kThreeChunks, 'n');
    WriteFile(dir.file("downloads/game.bin"), content);
    WriteFile(inRoot("game.bin"), "the installed game");
    const std::string temporary = inRoot(RootedFolder::temporaryMoveName());

    // A full disk after the first chunk.
    RootedFolder::setCopyObserverForTests([](uint64_t copied) { return copied < 1024 * 1024; });
    {
        RootedFolder downloads(dir.file("downloads"));
        RootedFolder library(root());
        Status status;
        // The observer set above returns false once 1 MiB has been copied, and the move reports
        // that as ENOSPC. The installed file, the source and the absence of the temporary file are
        // then checked, so a failed copy must clean up after itself.
        EXPECT_FALSE(library.moveFileFrom(downloads, "game.bin", "game.bin", &status));
        EXPECT_EQ(status.errorNumber(), ENOSPC) << status.message();
    }
    EXPECT_EQ(ReadFile(inRoot("game.bin")), "the installed game");
    EXPECT_TRUE(ReadFile(dir.file("downloads/game.bin")) == content);
    EXPECT_FALSE(Exists(temporary));

    // The process killed after the first chunk: nothing is cleaned up, yet the live file is whole.
    // Forked as it is: the child works on this test's own folders.
    ::testing::FLAGS_gtest_death_test_style = "fast";
    const std::string downloadsPath = dir.file("downloads");
    const std::string rootPath = root();
    // The statement runs in a forked child, where the new observer kills the process on its first
    // call. Reaching _Exit(0) would mean the copy never called it, and the expected signal would
    // be missing. The files are shared with the parent, which examines them afterwards.
    EXPECT_EXIT(
        {
            RootedFolder::setCopyObserverForTests([](uint64_t) {
                ::raise(SIGKILL);
                // Not reached, as SIGKILL can't be caught; it gives the lambda the bool result
                // that the observer needs.
                return true;
            });
            RootedFolder downloads(downloadsPath);
            RootedFolder library(rootPath);
            library.moveFileFrom(downloads, "game.bin", "game.bin");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(ReadFile(inRoot("game.bin")), "the installed game");
    EXPECT_TRUE(ReadFile(dir.file("downloads/game.bin")) == content);
    // Unlike the failure above, a kill lets no cleanup code run, so the partial copy remains. It
    // is harmless to the installed game because it has a name of its own.
    EXPECT_TRUE(Exists(temporary)) << "the copy was cut short beside the live file";

    // The next run replaces the leftover and completes the move.
    RootedFolder::setCopyObserverForTests(nullptr);
    // The child's observer vanished with the child, but the parent still had the one that stops at
    // 1 MiB, so it was cleared first. Copying stays forced, which sends this move through the same
    // path as the two that were cut short.
    RootedFolder downloads(downloadsPath);
    RootedFolder library(rootPath);
    Status status;
    ASSERT_TRUE(library.moveFileFrom(downloads, "game.bin", "game.bin", &status)) << status.message();
    // Full content at the target, no temporary file and no source together show that the leftover
    // neither blocked the move nor got mixed into the result.
    EXPECT_TRUE(ReadFile(inRoot("game.bin")) == content);
    EXPECT_FALSE(Exists(temporary));
    EXPECT_FALSE(Exists(dir.file("downloads/game.bin")));
}
