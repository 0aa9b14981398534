/*
 * Runs a ProductFilesSynchronizer against a product whose library, downloads and support paths lie
 * in a temporary folder. Each test builds a synchronizer from the fixture's product, callback and
 * abort signal, then drives it through integration, scanning or downloading. Results are read back
 * from those shared objects rather than from the synchronizer: the product's files, links,
 * directories and redistributables, the status codes the callback recorded, and the file modes on
 * disk. Whatever a run should find, such as known entries or finished downloads, has to be in the
 * product before the call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "client/RemoteProductDefinition.h"
#include "subsystems/ProductFilesSynchronizer.h"
#include "support/RecordingSyncCallback.h"
#include "support/TempDir.h"
#include "support/SystemMd5.h"

using namespace OrvaneClient;
using OrvaneTest::Md5sum;

namespace {

// The MD5 is left empty and the location fixed, so this suits tests that compare paths and sizes;
// the download test builds its definitions with real hashes instead.
RemoteFileDefinition::Ptr File(const std::string& path, uint64_t size)
{
    return new RemoteFileDefinition(FileInformation(FT_GameFile, path, "", size), RemoteFileLocation("/f", 0));
}

class ProductFilesSynchronizerTest : public ::testing::Test {
protected:
    ProductFilesSynchronizerTest()
    {
        product->setLocalPath(dir.file("library"));
        product->setDownloadsPath(dir.file("downloads"));
        product->setSupportPath(dir.file("support"));
    }

    // Declared first, so it is constructed before the constructor body asks it for paths and
    // destroyed after the other members.
    OrvaneTest::TempDir dir;
    ProductInfo::Ptr product{new ProductInfo("1700000001")};
    OrvaneTest::RecordingSyncCallback callback;
    // The synchronizer is handed this same signal, which lets a test see here what abort() did
    // there.
    AbortSignal::Ptr abort{new AbortSignal};
};

}  // namespace

TEST_F(ProductFilesSynchronizerTest, IntegrationTakesFilesLinksDirectoriesAndRedistributables)
{
    // Each seeded entry differs from the definition below or is missing from it: size 1 becomes 2,
    // and the link target old.bin becomes game.bin. A stale value would therefore show.
    product->getFiles().addRemoteFileInfo(File("game.bin", 1));
    product->getLinks().addRemoteSymLinkInfo(new RemoteSymLinkDefinition("run", "old.bin", "file"));
    product->setDirInfo("kept", DirInfo(new RemoteDirDefinition(false, "kept"), DirInfo::STATE_DONE));
    product->setDirInfo("dropped", DirInfo(new RemoteDirDefinition(false, "dropped"), DirInfo::STATE_DONE));
    product->addRedistInfo(RedistInfo("setup.sh", "--quiet", true));

    RemoteProductDefinition::Ptr definition(new RemoteProductDefinition);
    definition->files = {File("game.bin", 2), File("data/level.dat", 3)};
    definition->symlinks = {new RemoteSymLinkDefinition("run", "game.bin", "file")};
    // Kept in a named pointer because the test later checks that the directory entry holds this
    // very definition, while its state stays as it was.
    RemoteDirDefinition::Ptr keptAsSupport(new RemoteDirDefinition(true, "kept"));
    definition->dirs = {keptAsSupport, new RemoteDirDefinition(false, "data")};
    // Four offers yield two new entries. The first matches the seeded setup.sh with --quiet,
    // other.sh comes twice and is taken once, and setup.sh with --full counts as new because its
    // argument differs.
    definition->redists = {RemoteRedistInfo("runtime", "setup.sh", "--quiet", "runtime"),
                           RemoteRedistInfo("other", "other.sh", "", "other"),
                           RemoteRedistInfo("other", "other.sh", "", "other"),
                           RemoteRedistInfo("runtime", "setup.sh", "--full", "runtime")};

    ProductFilesSynchronizer synchronizer(product, callback, abort);
    synchronizer.integrateProductWithRemoteDefinition(definition);

    ASSERT_TRUE(product->getFiles().findRemoteFileInfo("game.bin"));
    EXPECT_EQ(product->getFiles().findRemoteFileInfo("game.bin")->getSize(), 2u);
    EXPECT_TRUE(product->getFiles().findRemoteFileInfo("data/level.dat"));
    ASSERT_EQ(product->getLinks().remote().count("run"), 1u);
    EXPECT_EQ(product->getLinks().remote().at("run")->getTarget(), "game.bin");

    struct DirRow {
        const char* path;
        bool marked;
        int32_t state;
    };
    // A dropped directory is marked but stays in the list with its state unchanged, so three
    // entries are expected; a newly offered one starts as pending.
    const DirRow dirs[] = {{"kept", false, DirInfo::STATE_DONE},
                           {"dropped", true, DirInfo::STATE_DONE},
                           {"data", false, DirInfo::STATE_PENDING}};
    ASSERT_EQ(product->getDirs().size(), 3u);
    for (const DirRow& row : dirs) {
        SCOPED_TRACE(row.path);
        const DirInfo* info = product->findDirInfo(row.path);
        // Has to be an ASSERT, since the next lines dereference the pointer.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->isMarkedForRemoval(), row.marked);
        EXPECT_EQ(info->getState(), row.state);
    }
    EXPECT_EQ(product->findDirInfo("kept")->getDefinition(), keptAsSupport);
    // The full path is the product's local path, library, joined with the relative path data.
    EXPECT_EQ(product->findDirInfo("data")->getFullPath(), dir.file("library/data"));

    // Known redistributables keep whether they ran; new ones follow, each once.
    const auto& redists = product->getRedists();
    // Stops the test before the indexing below could run past the end. The order matters too: the
    // known entry stays first and new ones follow in the order offered.
    ASSERT_EQ(redists.size(), 3u);
    EXPECT_EQ(redists[0].getExecutable(), "setup.sh");
    EXPECT_EQ(redists[0].getArgument(), "--quiet");
    EXPECT_TRUE(redists[0].isExecuted());
    EXPECT_EQ(redists[1].getExecutable(), "other.sh");
    EXPECT_FALSE(redists[1].isExecuted());
    EXPECT_EQ(redists[2].getArgument(), "--full");
    EXPECT_FALSE(redists[2].isExecuted());
}

TEST_F(ProductFilesSynchronizerTest, DirectoryDroppedThenOfferedAgainLosesItsRemovalMark)
{
    ProductFilesSynchronizer synchronizer(product, callback, abort);
    RemoteProductDefinition::Ptr with(new RemoteProductDefinition);
    with->dirs = {new RemoteDirDefinition(false, "mods")};
    RemoteProductDefinition::Ptr without(new RemoteProductDefinition);

    synchronizer.integrateProductWithRemoteDefinition(with);
    // An empty definition offers no directories, so mods gets marked; the entry itself must
    // survive for the third call to clear the mark.
    synchronizer.integrateProductWithRemoteDefinition(without);
    ASSERT_TRUE(product->findDirInfo("mods"));
    EXPECT_TRUE(product->findDirInfo("mods")->isMarkedForRemoval());

    synchronizer.integrateProductWithRemoteDefinition(with);
    EXPECT_FALSE(product->findDirInfo("mods")->isMarkedForRemoval());
    // One entry after three calls shows that the returning directory reused its old entry instead
    // of adding a second.
    EXPECT_EQ(product->getDirs().size(), 1u);
}

TEST_F(ProductFilesSynchronizerTest, AbortedDownloadReturnsAbortedWithoutStartingAPhase)
{
    ProductFilesSynchronizer synchronizer(product, callback, abort);
    // Called before download(), so the result must be IR_Aborted with no status code posted.
    synchronizer.abort();
    const OptionalInstallResult result = synchronizer.download();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, IR_Aborted);
    EXPECT_TRUE(callback.statusCodes.empty());
    EXPECT_TRUE(abort->isSet());
}

TEST_F(ProductFilesSynchronizerTest, ScanPostsItsPhaseFirst)
{
    ProductFilesSynchronizer synchronizer(product, callback, abort);
    synchronizer.scanInstalledFiles();
    // Calling front() on an empty vector is undefined, hence the ASSERT. Later codes are left
    // open.
    ASSERT_FALSE(callback.statusCodes.empty());
    EXPECT_EQ(callback.statusCodes.front(), ISC_ScanningInstalledFiles);
}

// Downloads already verified by an earlier run need no network: download() only reconciles them,
// then makes the programs among them runnable without letting anyone else write them.
TEST_F(ProductFilesSynchronizerTest, DownloadedProgramsGetExecuteBitsButNoWriteAccess)
{
    struct Row {
        const char* path;
        bool executable;
        mode_t before;
        mode_t after;
    };
    // Execute bits follow the read bits: 0644 becomes 0755, while 0600 becomes 0700 and gives
    // group and others nothing. A file not marked executable keeps its mode.
    const Row rows[] = {
        {"game", true, 0644, 0755},
        {"private-tool", true, 0600, 0700},
        {"data.pak", false, 0644, 0644},
    };
    for (const Row& row : rows) {
        const std::string text = std::string("contents of ") + row.path;
        OrvaneTest::WriteFile(dir.file("md5-input"), text);
        const std::string md5 = Md5sum(dir.file("md5-input"));
        RemoteFileDefinition::Ptr definition(new RemoteFileDefinition(
            FileInformation(FT_GameFile, row.path, md5, text.size(), false, row.executable), RemoteFileLocation("/f", 0)));
        product->getFiles().addRemoteFileInfo(definition);
        // The entry is set up as a finished download: verified state, matching hash, and below a
        // file with the real contents at its full path.
        DownloadingFileInfo::Ptr file(
            new DownloadingFileInfo(definition, product->getDownloadsPath(), DFS_DownloadedAndVerified));
        file->hashingCompleteOK(md5);
        product->getFiles().addDownloadingFileInfo(file);
        OrvaneTest::WriteFile(file->getFullPath(), text);
        // Sets the starting mode explicitly, so the umask in force when the file was written has
        // no influence.
        ASSERT_EQ(::chmod(file->getFullPath().c_str(), row.before), 0);
    }

    ProductFilesSynchronizer synchronizer(product, callback, abort);
    const OptionalInstallResult result = synchronizer.download();
    // An empty result is the good outcome here. The streamed *result is evaluated just when the
    // assertion fails, which is when there is a value to read.
    ASSERT_FALSE(result) << "result " << *result;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        struct stat status {};
        ASSERT_EQ(::stat(dir.file(std::string("downloads/") + row.path).c_str(), &status), 0);
        // The mask drops the file type bits that st_mode also carries, leaving permissions and the
        // set-id and sticky bits.
        EXPECT_EQ(status.st_mode & 07777, row.after);
    }
    ASSERT_FALSE(callback.statusCodes.empty());
    EXPECT_EQ(callback.statusCodes.front(), ISC_CheckingDownloadedFiles);
    EXPECT_EQ(callback.statusCodes.back(), ISC_Downloading);
}
