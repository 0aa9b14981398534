// The updater's path rules: list paths, the walk that never follows a link, the zip member check,
// the progress arithmetic and the running-instance lock.
#include "updater/SafeTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>

#include "common/BundleInstanceLock.h"
#include "store-emulator/ZipWriter.h"
#include "support/TempDir.h"
#include "updater/UpdaterProgress.h"
#include "updater/ZipMemberCheck.h"

using namespace OrvaneClient;
using namespace OrvaneTest;

// Each row gives a list path, whether it is taken and how many names it splits into. Dots inside a
// name are no step upwards, so "/OrvaneClient.app/a..b/c" is accepted with three names.
TEST(SafeTreeTest, EntryPathsAreSplitOrRefused)
{
    struct Case {
        std::string path;
        bool accepted;
        // Compared for accepted paths only; in the refused rows the 0 is a filler.
        size_t components;
    };
    // The row with the zero byte passes its length of 4, because a string built from the plain
    // literal would end at that byte and test "/a" instead.
    const Case cases[] = {
        {"/OrvaneClient.app/Contents/MacOS/OrvaneClient", true, 4},
        {"/OrvaneClient.app/a..b/c", true, 3},
        {"/OrvaneClient.app", true, 1},
        {"//etc/passwd", false, 0},
        {"/OrvaneClient.app/../x", false, 0},
        {"/OrvaneClient.app/..", false, 0},
        {"/OrvaneClient.app/./x", false, 0},
        {"/OrvaneClient.app//x", false, 0},
        {"/OrvaneClient.app/x/", false, 0},
        {"OrvaneClient.app/x", false, 0},
        {"/", false, 0},
        {"", false, 0},
        {std::string("/a\0b", 4), false, 0},
    };
    for (const Case& c : cases) {
        // Both are fresh for each row, so a reason found after a refusal was written by that very
        // call.
        SafeTree::Components components;
        std::string reason;
        EXPECT_EQ(SafeTree::SplitEntryPath(c.path, components, reason), c.accepted) << c.path << ": " << reason;
        EXPECT_EQ(components.size(), c.accepted ? c.components : components.size()) << c.path;
        if (!c.accepted) {
            EXPECT_FALSE(reason.empty()) << c.path;
        }
    }
}

TEST(SafeTreeTest, WalkRefusesLinksAnywhereOnTheWayAndCreatesOnlyBelowTheRoot)
{
    TempDir root;
    TempDir outside;
    // This also leaves the folders a and a/b behind, which the two links below need.
    WriteFile(root.file("a/b/file"), "content");
    ASSERT_EQ(::symlink(outside.path().c_str(), root.file("a/linked").c_str()), 0);
    ASSERT_EQ(::symlink(root.file("a/b/file").c_str(), root.file("a/b/filelink").c_str()), 0);

    Status status;
    // The last arguments are those of the later call that creates a/new/deeper, so it is the link
    // that stops this walk and not a ban on creating. Following the link would have made the
    // folder c in the outside folder.
    EXPECT_FALSE(SafeTree::OpenFolder(root.path(), {"a", "linked", "c"}, 3, true, status).valid());
    EXPECT_NE(status.message().find("symbolic link"), std::string::npos) << status.message();
    EXPECT_FALSE(Poco::File(outside.path() + "/c").exists());

    // This link points to a file inside the root and is refused all the same: what counts is being
    // a link, not where it leads. The plain file beside it opens.
    EXPECT_FALSE(SafeTree::OpenFileForReading(root.path(), {"a", "b", "filelink"}, status).valid());
    EXPECT_NE(status.message().find(root.file("a/b/filelink")), std::string::npos) << status.message();
    EXPECT_TRUE(SafeTree::OpenFileForReading(root.path(), {"a", "b", "file"}, status).valid()) << status.message();

    std::string where;
    // Inspect stops at the first component it cannot pass and puts that path into `where`, so the
    // answer names a/linked and not the x behind it.
    EXPECT_EQ(SafeTree::Inspect(root.path(), {"a", "linked", "x"}, where), SafeTree::Kind::Link);
    EXPECT_EQ(where, root.file("a/linked"));
    // A regular file in the middle of a path gives Other, while the same file as the last
    // component gives File.
    EXPECT_EQ(SafeTree::Inspect(root.path(), {"a", "b", "file", "x"}, where), SafeTree::Kind::Other);
    EXPECT_EQ(SafeTree::Inspect(root.path(), {"a", "missing", "x"}, where), SafeTree::Kind::Missing);
    EXPECT_EQ(SafeTree::Inspect(root.path(), {"a", "b", "file"}, where), SafeTree::Kind::File);

    EXPECT_TRUE(SafeTree::OpenFolder(root.path(), {"a", "new", "deeper"}, 3, true, status).valid()) << status.message();
    EXPECT_TRUE(Poco::File(root.file("a/new/deeper")).isDirectory());

    // Removing a folder removes a link inside it, never what the link points to.
    WriteFile(outside.file("kept"), "kept");
    // The tree under a now holds two links to the outside folder, this one and a/linked, and the
    // removal has to get past both without emptying it.
    ASSERT_EQ(::symlink(outside.path().c_str(), root.file("a/new/deeper/out").c_str()), 0);
    EXPECT_TRUE(SafeTree::Remove(root.path(), {"a"}).ok());
    EXPECT_FALSE(Poco::File(root.file("a")).exists());
    EXPECT_EQ(ReadFile(outside.file("kept")), "kept");
}

namespace {

// Builds a zip whose central directory names `member` with the given Unix file type, while the
// local header keeps the name "placeholder". Patching a finished archive gives names and types
// that a normal writer would have no reason to produce.
std::string Archive(const std::string& member, unsigned fileType = 0100000)
{
    std::string archive;
    std::string error;
    EXPECT_TRUE(OrvaneEmulator::ZipWriter::SingleEntryArchive("placeholder", "content", archive, error)) << error;
    // Rewrite the one central directory record: its name and its Unix file type.
    const size_t directory = archive.rfind(std::string("PK\x01\x02", 4));
    // Byte 28 is the low byte of the name length and the name starts at byte 46. The high byte
    // stays zero, so `member` must be shorter than 256 bytes.
    const size_t nameLength = static_cast<unsigned char>(archive[directory + 28]);
    archive.replace(directory + 46, nameLength, member);
    archive[directory + 28] = static_cast<char>(member.size());
    // The Unix mode sits in the upper 16 bits of the external attributes, stored low byte first.
    // For a link, 0120000 | 0777 is 0xA1FF, so the value is 0xA1FF0000 and the bytes are 00 00 FF
    // A1.
    const uint32_t external = (fileType | 0777u) << 16;
    for (int i = 0; i < 4; ++i) archive[directory + 38 + i] = static_cast<char>((external >> (8 * i)) & 0xff);
    archive[directory + 5] = 3;  // made on Unix
    // The end record's directory size and offset stay right: only the name's length changed.
    const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
    // The end record is searched after the name was replaced, since it moves with the name's
    // length. "OrvaneClient" is one byte longer than "placeholder", so the directory grows by one;
    // its offset holds because nothing before it moved.
    const uint32_t size = static_cast<uint32_t>(end - directory);
    for (int i = 0; i < 4; ++i) archive[end + 12 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return archive;
}

}  // namespace

// The names "link" and "fifo" are harmless, so those two rows are refused for their file type
// alone: 0120000 is a symbolic link and 0010000 a FIFO. The backslash row shows that "\" counts as
// a separator too.
TEST(ZipMemberCheckTest, MembersThatWouldLeaveTheFolderOrAreLinksAreRefused)
{
    struct Case {
        std::string member;
        unsigned fileType;
        bool accepted;
    };
    const Case cases[] = {
        {"OrvaneClient", 0100000, true},
        {"sub/file.txt", 0100000, true},
        {"a..b", 0100000, true},
        {"../evil", 0100000, false},
        {"sub/../../evil", 0100000, false},
        {"/etc/evil", 0100000, false},
        {"..\\evil", 0100000, false},
        {"link", 0120000, false},
        {"fifo", 0010000, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> members;
        std::string reason;
        EXPECT_EQ(ZipMemberCheck::Check(Archive(c.member, c.fileType), members, reason), c.accepted)
            << c.member << ": " << reason;
        if (c.accepted) {
            // Only the central record carries this name, so finding it here shows that the check
            // reads the directory and not the local header.
            EXPECT_EQ(members, std::vector<std::string>{c.member});
        }
    }
    std::vector<std::string> members;
    std::string reason;
    // Input that is no zip is refused rather than taken for an archive without members.
    EXPECT_FALSE(ZipMemberCheck::Check("not a zip at all, just some text", members, reason));
    EXPECT_FALSE(ZipMemberCheck::Check("", members, reason));
}

TEST(UpdaterProgressTest, TenPlusNinetyShared)
{
    // The share is 10 + 90 * done / total, rounded down: 3 of 4 gives 10 + 67.5, so 77. With no
    // files at all the result is 100 and nothing is divided by zero.
    EXPECT_EQ(UpdaterProgress::ForFiles(0, 4), 10);
    EXPECT_EQ(UpdaterProgress::ForFiles(3, 4), 77);
    EXPECT_EQ(UpdaterProgress::ForFiles(4, 4), 100);
    EXPECT_EQ(UpdaterProgress::ForFiles(1, 3), 40);
    EXPECT_EQ(UpdaterProgress::ForFiles(0, 0), 100);
}

TEST(BundleInstanceLockTest, HolderIsFoundByItsIdentifierUntilItLetsGo)
{
    TempDir runtime;
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        EXPECT_EQ(BundleInstanceLock::RunningInstance("com.example.test"), 0);
        BundleInstanceLock first("com.example.test");
        ASSERT_TRUE(first.tryAcquire());
        EXPECT_EQ(BundleInstanceLock::RunningInstance("com.example.test"), ::getpid());
        EXPECT_EQ(BundleInstanceLock::RunningInstance("com.example.other"), 0);
        BundleInstanceLock second("com.example.test");
        // The second object is refused although it lives in the same process, so the lock belongs
        // to the object and not to the process. It can be taken once the first lets go.
        EXPECT_FALSE(second.tryAcquire());
        first.release();
        EXPECT_EQ(BundleInstanceLock::RunningInstance("com.example.test"), 0);
        EXPECT_TRUE(second.tryAcquire());
    }
    // A link planted at the lock's name is not followed.
    ASSERT_EQ(::symlink(runtime.file("elsewhere").c_str(), runtime.file("com.example.linked.lock").c_str()), 0);
    BundleInstanceLock linked("com.example.linked");
    // The link's target does not exist, so an open that followed the link and created the file
    // would leave "elsewhere" behind.
    EXPECT_FALSE(linked.tryAcquire());
    EXPECT_FALSE(Poco::File(runtime.file("elsewhere")).exists());
    if (previous) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}
