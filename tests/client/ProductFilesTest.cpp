/*
 * Exercises the container that holds a product's installed, downloading and remote file records in
 * separate maps keyed by relative path. The helpers build records whose path doubles as the key,
 * and the tests add, find and remove them through the container. Adding under a taken path differs
 * by map: installed and downloading records keep the first one, while a remote definition replaces
 * the earlier one. Records are shared pointers, so the tests compare addresses to tell which of
 * two records with the same path was kept.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/ProductFiles.h"

using namespace OrvaneClient;

namespace {

// The state parameter lets a test make two records with the same path that still differ in
// content.
InstalledFileInfo::Ptr Installed(const std::string& path, InstalledFileState state = IFS_FoundNotVerified)
{
    return new InstalledFileInfo(FT_GameFile, path, state, "/games/g/" + path);
}

DownloadingFileInfo::Ptr Downloading(const std::string& path, DownloadingFileState state = DFS_NeedsDownloading)
{
    return new DownloadingFileInfo(FT_GameFile, path, state, "/dl/" + path);
}

// The size is the only thing that varies between two definitions of one path, and the hash is left
// empty.
RemoteFileDefinition::Ptr Remote(const std::string& path, uint64_t size)
{
    return new RemoteFileDefinition(FileInformation(FT_GameFile, path, "", size), RemoteFileLocation("u", 0));
}

}  // namespace

TEST(ProductFilesTest, InstalledRecordsAreReplacedOnlyByInsertOrUpdate)
{
    ProductFiles files;
    const InstalledFileInfo::Ptr first = Installed("a/b.txt");
    const InstalledFileInfo::Ptr second = Installed("a/b.txt", IFS_Verified);

    EXPECT_TRUE(files.addInstalledFileInfo(first));
    // A refused add reports false and leaves the stored record alone, which the pointer comparison
    // below confirms.
    EXPECT_FALSE(files.addInstalledFileInfo(second));
    EXPECT_EQ(files.findInstalledFileInfo("a/b.txt").get(), first.get());

    // This call replaces the record under the existing key, so the map still holds one entry
    // afterwards.
    files.insertOrUpdateInstalledFileInfo(second);
    EXPECT_EQ(files.installed().size(), 1u);
    EXPECT_EQ(files.findInstalledFileInfo("a/b.txt").get(), second.get());
}

TEST(ProductFilesTest, DownloadingRecordsKeepTheFirstAndDefinitionsTheLast)
{
    ProductFiles files;
    const DownloadingFileInfo::Ptr first = Downloading("x.bin");
    EXPECT_TRUE(files.addDownloadingFileInfo(first));
    // The rejected record carries another state, so the lookup below also shows that the new state
    // is not merged into the old record.
    EXPECT_FALSE(files.addDownloadingFileInfo(Downloading("x.bin", DFS_Hashing)));
    EXPECT_EQ(files.findDownloadingFileInfo("x.bin").get(), first.get());
    EXPECT_EQ(files.downloading().size(), 1u);

    files.addRemoteFileInfo(Remote("x.bin", 1));
    const RemoteFileDefinition::Ptr newer = Remote("x.bin", 2);
    // Unlike the other two add calls, this one overwrites: size 2 replaces size 1 and the count
    // stays at one.
    files.addRemoteFileInfo(newer);
    EXPECT_EQ(files.remote().size(), 1u);
    EXPECT_EQ(files.findRemoteFileInfo("x.bin").get(), newer.get());
}

TEST(ProductFilesTest, MapsAreKeyedByExactRelativePath)
{
    ProductFiles files;
    files.addInstalledFileInfo(Installed("Data/A.pak"));
    files.addDownloadingFileInfo(Downloading("Data/A.pak"));
    files.addRemoteFileInfo(Remote("Data/A.pak", 1));

    // These near misses differ by case, a trailing blank, a leading slash, or by being just the
    // parent folder. Lookups do no normalising, so callers must pass the path exactly as it was
    // stored.
    for (const char* other : {"data/a.pak", "Data/A.pak ", "/Data/A.pak", "Data"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(files.findInstalledFileInfo(other).isNull());
        EXPECT_TRUE(files.findDownloadingFileInfo(other).isNull());
        EXPECT_TRUE(files.findRemoteFileInfo(other).isNull());
        EXPECT_FALSE(files.removeInstalledFileInfo(other));
    }
    // The three maps are independent.
    EXPECT_TRUE(files.removeDownloadingFileInfo("Data/A.pak"));
    // Removing a path that is already gone reports false instead of failing.
    EXPECT_FALSE(files.removeDownloadingFileInfo("Data/A.pak"));
    EXPECT_FALSE(files.findInstalledFileInfo("Data/A.pak").isNull());
    EXPECT_FALSE(files.findRemoteFileInfo("Data/A.pak").isNull());
    EXPECT_TRUE(files.removeRemoteFileInfo("Data/A.pak"));
    EXPECT_TRUE(files.removeInstalledFileInfo("Data/A.pak"));
    EXPECT_TRUE(files.installed().empty());
}

// A null pointer has no path to use as a key, so it must be turned away before it is read. The two
// add calls that return a result report false, and the maps stay empty.
TEST(ProductFilesTest, NullRecordsAreIgnored)
{
    ProductFiles files;
    files.insertOrUpdateInstalledFileInfo(InstalledFileInfo::Ptr());
    EXPECT_FALSE(files.addInstalledFileInfo(InstalledFileInfo::Ptr()));
    EXPECT_FALSE(files.addDownloadingFileInfo(DownloadingFileInfo::Ptr()));
    files.addRemoteFileInfo(RemoteFileDefinition::Ptr());
    EXPECT_TRUE(files.installed().empty());
    EXPECT_TRUE(files.downloading().empty());
    EXPECT_TRUE(files.remote().empty());
}

TEST(ProductFilesTest, TensOfThousandsOfFilesAreEachFoundAndListedOnce)
{
    // The maps start with 64 buckets and must keep every record findable as they grow.
    const int count = 20000;
    ProductFiles files;
    for (int i = 0; i < count; ++i) {
        // The folder repeats but the file number does not, so no two paths are equal: i = 100
        // gives "dir3/file100".
        const std::string path = "dir" + std::to_string(i % 97) + "/file" + std::to_string(i);
        // ASSERT ends the test at the first failure, which avoids thousands of repeated messages.
        ASSERT_TRUE(files.addDownloadingFileInfo(Downloading(path)));
        files.insertOrUpdateInstalledFileInfo(Installed(path));
    }
    EXPECT_EQ(files.downloading().size(), static_cast<size_t>(count));
    EXPECT_EQ(files.installed().size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string path = "dir" + std::to_string(i % 97) + "/file" + std::to_string(i);
        const DownloadingFileInfo::Ptr found = files.findDownloadingFileInfo(path);
        ASSERT_FALSE(found.isNull()) << path;
        ASSERT_EQ(found->getFileInfo().getPath(), path);
    }
    // A set drops repeats, so reaching 20000 entries means that the iteration visited every path.
    std::set<std::string> listed;
    for (const auto& entry : files.downloading()) {
        EXPECT_EQ(entry.first, entry.second->getFileInfo().getPath());
        listed.insert(entry.first);
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(count));

    files.clear();
    EXPECT_TRUE(files.downloading().empty());
    EXPECT_TRUE(files.installed().empty());
}
