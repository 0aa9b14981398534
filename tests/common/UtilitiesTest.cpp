/*
 * Pins the results of the general helpers: version sums, a 64-bit hash, return code texts, path
 * handling, and file system operations. The text helpers run from tables of input and expected
 * output. The file system tests work in a temporary directory and look at the disk with
 * IsDirectory and Exists, independently of the helpers under test. Where a helper reports failure
 * through the log, a LogCapture made before the call checks the wording and how often it was
 * written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "common/EReturnCode.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "common/Utilities.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

struct VersionCase {
    const char* text;
    uint32_t value;
};

struct HashCase {
    std::string text;
    uint64_t hash;
};

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// lstat does not follow links, so even a dangling link counts as present and a deletion that
// leaves one behind is noticed.
bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

TEST(UtilitiesTest, VersionValueIsTheWeightedSumOfThePieces)
{
    const VersionCase cases[] = {
        {"0.1.0.373", 376},  // 0*4 + 1*3 + 0*2 + 373*1
        {"0.2.0.0", 6},
        {"0.1.0.374", 377},
        {"1.0", 2},
        {"", 0},
        {"1,000", 1000},       // one piece, with a thousands separator
        {"1,000.1", 2001},     // 1000*2 + 1*1
        {"2.x.1", 7},          // a piece that does not parse adds nothing
        {"1..2", 5},           // empty pieces count as positions
        {"a.b.c", 0},
        {"4294967297", 1},     // wraps modulo 2^32
        {"1.4294967295", 1},   // 1*2 + (2^32 - 1) wraps to 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utilities::GetVersionValue(c.text), c.value) << "version \"" << c.text << "\"";
    }
    // The sums are what the updater compares, not an ordering of versions.
    EXPECT_LT(Utilities::GetVersionValue("0.2.0.0"), Utilities::GetVersionValue("0.1.0.373"));
}

// Whether plain char is signed depends on the platform, so these values pin the signed reading.
// The byte 0xFF counts as -1, which has all 64 bits set once widened, and 0xC3 counts as -61.
TEST(UtilitiesTest, Hash64bitWidensEachByteWithItsSign)
{
    // Expected values computed independently from the hash's definition.
    const HashCase cases[] = {
        {"", 0x2AAAAAAAAAAAAB67ULL},
        {"a", 0xB8E38E38E38F13B8ULL},
        {"abc", 0x48B0FCD76AD04747ULL},
        {"game/bin/run.sh", 0xF5E4E9D08971028CULL},
        {"\xC3\xA9", 0xDA12F684BDEBD1B1ULL},  // UTF-8 bytes above 0x7F are negative
        {"\xFF", 0x638E38E38E39733AULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utilities::Hash64bit(c.text), c.hash) << "text \"" << c.text << "\"";
    }
}

TEST(UtilitiesTest, ReturnCodeDescriptionsCarryTheirQuotes)
{
    // Descriptions must match character for character, with the quotes as part of the text. Codes
    // without a description, including the gaps at -26, -28 and -29, share one fallback without
    // quotes.
    const std::pair<int32_t, const char*> exact[] = {
        {RC_SUCCESS, "\"Returned successfully.\""},
        {RC_ANOTHER_INSTANCE_RUNNING, "\"Client could not start because another instance is running.\""},
        {RC_NOT_ENOUGH_PARAMETERS, "\"Not enought parameters has been passed to Updater.\""},
        {RC_UPDATER_DOWNLOAD_FAILED, "\"Updater failed downloading files\""},
        {RC_LAUNCHING_UPDATER, "\"Launching Updater; exiting.\""},
        {RC_UPDATER_FALLBACK_RUN, "\"Updater will attempt fallback run\""},
        {RC_GAMEID_ALREADY_INSTALLED, "\"GameId passed in argument is already installed\""},
        {-26, "Unknown return code."},
        {-28, "Unknown return code."},
        {-29, "Unknown return code."},
        {-34, "Unknown return code."},
        {1, "Unknown return code."},
    };
    for (const auto& c : exact) {
        EXPECT_EQ(Utilities::GetReturnCodeDescription(c.first), c.second) << "code " << c.first;
    }

    // Every code of the enumeration has a quoted description of its own.
    const int32_t known[] = {0,   -1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12, -13, -14, -15,
                             -16, -17, -18, -19, -20, -21, -22, -23, -24, -25, -27, -30, -31, -32, -33};
    std::vector<std::string> seen;
    for (const int32_t code : known) {
        const std::string text = Utilities::GetReturnCodeDescription(code);
        // Two quotes and at least one character between them. The assertion also keeps front and
        // back from being called on an empty string.
        ASSERT_GE(text.size(), 3u) << "code " << code;
        EXPECT_EQ(text.front(), '"') << "code " << code;
        EXPECT_EQ(text.back(), '"') << "code " << code;
        // Comparing with all earlier texts makes the descriptions pairwise distinct, so two codes
        // cannot be confused in a log.
        for (const auto& earlier : seen) EXPECT_NE(earlier, text) << "code " << code;
        seen.push_back(text);
    }
}

TEST(UtilitiesTest, PathTextHelpers)
{
    const struct {
        const char* first;
        const char* second;
        const char* joined;
    } appends[] = {
        {"/a/b", "c/d.txt", "/a/b/c/d.txt"},
        {"/a/b/", "c", "/a/b/c"},
        {"/root", "dir/", "/root/dir/"},
        {"/Users/Shared", "Orvane", "/Users/Shared/Orvane"},
    };
    for (const auto& c : appends) {
        EXPECT_EQ(Utilities::AppendPath(c.first, c.second), c.joined) << c.first << " + " << c.second;
    }

    // The result starts after the last folder both paths share, without any "../": from "/a/b/" to
    // "/a/x/y" it is "x/y". A base without a trailing slash still counts as a folder.
    const struct {
        const char* base;
        const char* target;
        const char* relative;
    } relatives[] = {
        {"/a/b", "/a/b/c/d.txt", "c/d.txt"},
        {"/a/b/", "/a/x/y", "x/y"},
        {"/games/one", "/games/one/file", "file"},
    };
    for (const auto& c : relatives) {
        EXPECT_EQ(Utilities::GetRelativePath(c.base, c.target), c.relative) << c.base << " -> " << c.target;
    }

    EXPECT_EQ(Utilities::NormalizePath("game\\bin\\run.exe"), "game/bin/run.exe");
    // Each backslash becomes one slash and runs are not collapsed, so the leading pair of a
    // network path survives.
    EXPECT_EQ(Utilities::NormalizePath("\\\\server\\share/x"), "//server/share/x");
    EXPECT_EQ(Utilities::NormalizePath("already/unix"), "already/unix");

    // Poco's current directory already ends with a separator, so none is added here.
    EXPECT_EQ(Utilities::MakeAbsolutePath("sub/file.txt"), Poco::Path::current() + "sub/file.txt");
    EXPECT_EQ(Utilities::MakeAbsolutePath("/abs/file.txt"), "/abs/file.txt");

    // The path's own leading slash is kept after the prefix.
    EXPECT_EQ(Utilities::ConvertToSQLitePath("/srv/index.db"), "sqlite://///srv/index.db");
}

TEST(UtilitiesTest, TryGetHostSplitsUrlsAndLogsFailures)
{
    LogCapture log;
    std::string host = "unchanged";
    std::string path = "unchanged";
    // The port and the query are dropped: only "products.example" and "/games/1/x" come back.
    EXPECT_TRUE(Utilities::TryGetHost("https://products.example:8443/games/1/x?y=1", host, path));
    EXPECT_EQ(host, "products.example");
    EXPECT_EQ(path, "/games/1/x");

    // Reset because the successful call overwrote it. The next check shows that a failed call
    // leaves the host untouched.
    host = "unchanged";
    // The bracket opens an address literal that is never closed, so the URL cannot be parsed.
    EXPECT_FALSE(Utilities::TryGetHost("http://[broken", host, path));
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(log.count("Could not resolve hostname from http://[broken."), 1u);
}

TEST(UtilitiesTest, FileAndDirectoryPathSplitting)
{
    // Only a dot in the last name makes a file path, so "dir.d/file" is none. The name is split at
    // its last dot, which turns "file.tar.gz" into "file.tar" and "gz".
    const struct {
        const char* path;
        bool isFile;
        std::vector<std::string> parts;
    } files[] = {
        {"dir/sub/file.tar.gz", true, {"dir", "sub", "file.tar", "gz"}},
        {"file.txt", true, {"file", "txt"}},
        {"dir.d/file", false, {}},
        {"plain", false, {}},
    };
    for (const auto& c : files) {
        // The marker shows that parts are appended to the caller's vector, and that nothing is
        // added or cleared when the answer is false.
        std::vector<std::string> parts = {"kept"};
        EXPECT_EQ(Utilities::IsFilePath(c.path, parts), c.isFile) << c.path;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected) << c.path;
    }

    // A directory path needs a slash and no extension on its last name. A trailing slash yields an
    // empty last part, as in "a/b/".
    const struct {
        const char* path;
        bool isDirectory;
        std::vector<std::string> parts;
    } directories[] = {
        {"a/b/c", true, {"a", "b", "c"}},
        {"a", false, {}},
        {"a/b.c", false, {}},
        {"a/b/", true, {"a", "b", ""}},
    };
    for (const auto& c : directories) {
        std::vector<std::string> parts;
        EXPECT_EQ(Utilities::IsDirectoryPath(c.path, parts), c.isDirectory) << c.path;
        EXPECT_EQ(parts, c.parts) << c.path;
    }
}

// Each check answers for its own kind only, so a false result does not mean that the path is free.
TEST(UtilitiesTest, ExistenceChecksTellFilesFromFolders)
{
    TempDir dir;
    WriteFile(dir.file("file.bin"), "x");
    Poco::File(dir.file("folder")).createDirectories();

    EXPECT_TRUE(Utilities::GetFileExists(dir.file("file.bin")));
    EXPECT_FALSE(Utilities::GetDirectoryExists(dir.file("file.bin")));
    EXPECT_FALSE(Utilities::GetFileExists(dir.file("folder")));
    EXPECT_TRUE(Utilities::GetDirectoryExists(dir.file("folder")));
    EXPECT_FALSE(Utilities::GetFileExists(dir.file("missing")));
    EXPECT_FALSE(Utilities::GetDirectoryExists(dir.file("missing")));
}

TEST(UtilitiesTest, CreateDirectoryMakesFoldersAndReplacesAFileInTheWay)
{
    TempDir dir;
    LogCapture log;

    EXPECT_TRUE(Utilities::CreateDirectory(dir.file("a/b/c")));
    EXPECT_TRUE(IsDirectory(dir.file("a/b/c")));
    EXPECT_TRUE(Utilities::CreateDirectory(dir.file("a/b/c")));  // already there

    WriteFile(dir.file("blocker"), "not a folder");
    // The file in the way is deleted along with its content, so callers must not pass a path whose
    // file they still need.
    EXPECT_TRUE(Utilities::CreateDirectory(dir.file("blocker")));
    EXPECT_TRUE(IsDirectory(dir.file("blocker")));

    // Below a file nothing can be created.
    WriteFile(dir.file("plain.txt"), "x");
    // Only a file at the final position is replaced. Here the file is a parent of the requested
    // folder, so it stays and the call fails.
    const std::string impossible = dir.file("plain.txt/sub");
    EXPECT_FALSE(Utilities::CreateDirectory(impossible));
    EXPECT_EQ(log.count("Could not create directory '" + impossible + "'."), 1u);
}

TEST(UtilitiesTest, CreateDirectoryForFilePreparesTheParent)
{
    TempDir dir;
    LogCapture log;

    EXPECT_TRUE(Utilities::CreateDirectoryForFile(dir.file("x/y/file.bin")));
    EXPECT_TRUE(IsDirectory(dir.file("x/y")));
    // Only the parent folders are made, and creating the file is left to the caller.
    EXPECT_FALSE(Exists(dir.file("x/y/file.bin")));

    // A file standing where the parent folder belongs is replaced by the folder.
    WriteFile(dir.file("parent"), "in the way");
    EXPECT_TRUE(Utilities::CreateDirectoryForFile(dir.file("parent/file.bin")));
    EXPECT_TRUE(IsDirectory(dir.file("parent")));

    WriteFile(dir.file("plain.txt"), "x");
    // The folder needed is plain.txt/sub, whose own parent is a file, so this fails where
    // "parent/file.bin" succeeded.
    const std::string impossible = dir.file("plain.txt/sub/file.bin");
    EXPECT_FALSE(Utilities::CreateDirectoryForFile(impossible));
    EXPECT_EQ(log.count("Could not create directory for file " + impossible + ": Error creating directory."), 1u);
}

TEST(UtilitiesTest, DeleteFileOrDirectoryRemovesWholeTrees)
{
    TempDir dir;
    WriteFile(dir.file("tree/a/b/file.bin"), "x");
    WriteFile(dir.file("single.bin"), "y");

    EXPECT_TRUE(Utilities::DeleteFileOrDirectory(dir.file("tree")));
    EXPECT_FALSE(Exists(dir.file("tree")));
    EXPECT_TRUE(Utilities::DeleteFileOrDirectory(dir.file("single.bin")));
    EXPECT_FALSE(Exists(dir.file("single.bin")));
    // A path that does not exist counts as deleted, so a cleanup can be repeated without special
    // handling.
    EXPECT_TRUE(Utilities::DeleteFileOrDirectory(dir.file("never-existed")));
}

// The amount depends on the machine, so the checks ask only for more than zero. A path not created
// yet is measured on the closest folder above it that exists, here the temporary directory.
TEST(UtilitiesTest, FreeSpaceIsMeasuredOnTheNearestExistingFolder)
{
    TempDir dir;
    WriteFile(dir.file("file.bin"), "x");
    EXPECT_GT(Utilities::GetFreeSpaceForPath(dir.path()), 0u);
    EXPECT_GT(Utilities::GetFreeSpaceForPath(dir.file("file.bin")), 0u);
    EXPECT_GT(Utilities::GetFreeSpaceForPath(dir.file("not/yet/created/file.bin")), 0u);

    LogCapture log;
    // An empty path has no folder to measure. The result 0 alone looks like a full disk, and the
    // log line is what tells the two apart.
    EXPECT_EQ(Utilities::GetFreeSpaceForPath(""), 0u);
    EXPECT_EQ(log.countContaining("GetFreeSpace failed. Exception: "), 1u);
}

// A name without a folder part has no parent to create, which must count as success and leave no
// failure in the log.
TEST(UtilitiesTest, BareFileNameNeedsNoFolderCreated)
{
    OrvaneTest::LogCapture log;
    EXPECT_TRUE(Utilities::CreateDirectoryForFile("orvane-bare-name.log"));
    EXPECT_EQ(log.countContaining("Could not create directory for file"), 0u);
}
