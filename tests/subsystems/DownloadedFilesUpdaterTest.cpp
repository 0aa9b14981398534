/*
 * Runs DownloadedFilesUpdater against real folders and checks the disk, the product's records, the
 * stored batches and the log afterwards. The fixture holds one product with library, downloads and
 * support paths in a temporary folder; helpers place files and register matching records, since
 * the updater works from both. Most scenarios call update(), which moves verified downloads,
 * deletes dropped files and then redoes the links, while the folder and link steps are also called
 * directly. Failure scenarios often run a second updater on the same product, to show that the
 * first run left enough behind to finish the job.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "serialization/ProductStore.h"
#include "serialization/StorageDBSerializer.h"
#include "subsystems/DownloadedFilesUpdater.h"
#include "support/FileHolder.h"
#include "support/LogCapture.h"
#include "support/RecordingSyncCallback.h"
#include "support/TempDir.h"

using namespace OrvaneClient;

namespace {

// Uses lstat so that a symbolic link counts by itself, even when its target is missing. With stat,
// a dangling link left behind would look like nothing at all. A failed lookup counts as absent.
bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Returns the link's text exactly as stored, without resolving it. The result is empty when the
// path is missing or is not a link, which lets a test tell a real file from a link.
std::string ReadLink(const std::string& path)
{
    // readlink adds no terminating zero, so the length it returns decides how much of the buffer
    // is used.
    char target[4096] = {};
    const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// Makes a folder immutable, so that nothing in it can be renamed or deleted, even by root.
// Cleared again when the guard dies, so the temporary folder can be removed.
class ImmutableFolder {
public:
    // Setting the flag can fail for lack of support in the file system or lack of privilege. The
    // outcome is kept in m_set instead of being raised, so that the test can skip itself.
    explicit ImmutableFolder(const std::string& path) : m_path(path) { m_set = setFlag(true); }
    ~ImmutableFolder() { clear(); }
    bool isSet() const { return m_set; }
    void clear()
    {
        // Undoes the flag only if this guard set it. Resetting m_set makes a second call do
        // nothing, so a test may clear early and still let the destructor run.
        if (m_set) setFlag(false);
        m_set = false;
    }

private:
    bool setFlag(bool on)
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Starts from the flags just read and changes one bit, so the folder's other attributes
        // survive. If reading failed, the && on the next line keeps the made-up flags from being
        // written.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    std::string m_path;
    bool m_set = false;
};

class DownloadedFilesUpdaterTest : public ::testing::Test {
protected:
    // The library and downloads folders are created, but the support folder is only named; a test
    // that needs it relies on the updater to make it. The product starts as PS_Installing, which
    // later checks use to see whether an update got as far as changing the state.
    DownloadedFilesUpdaterTest()
    {
        product->setLocalPath(dir.file("library"));
        product->setDownloadsPath(dir.file("downloads"));
        product->setSupportPath(dir.file("support"));
        Poco::File(dir.file("library")).createDirectories();
        Poco::File(dir.file("downloads")).createDirectories();
        product->setProductState(PS_Installing, false);
    }

    std::string library(const std::string& relative) const { return dir.file("library/" + relative); }
    std::string downloads(const std::string& relative) const { return dir.file("downloads/" + relative); }

    // A verified download of `contents` waiting in the downloads folder, with its definition.
    DownloadingFileInfo::Ptr downloaded(const std::string& relative, const std::string& contents, bool hidden = false)
    {
        RemoteFileDefinition::Ptr definition(new RemoteFileDefinition(
            FileInformation(FT_GameFile, relative, "", contents.size(), hidden, false), RemoteFileLocation("/f", 0)));
        product->getFiles().addRemoteFileInfo(definition);
        DownloadingFileInfo::Ptr file(
            new DownloadingFileInfo(definition, product->getDownloadsPath(), DFS_DownloadedAndVerified));
        // The hash is a readable marker derived from the path, not the MD5 of the contents. It
        // lets a test follow the value from the download's record to the installed one, as
        // "hash-of-game.bin" does for game.bin.
        file->hashingCompleteOK("hash-of-" + relative);
        product->getFiles().addDownloadingFileInfo(file);
        OrvaneTest::WriteFile(downloads(relative), contents);
        return file;
    }

    // A file already installed (and still part of the definition when `inDefinition`).
    void installed(const std::string& relative, const std::string& contents, bool inDefinition)
    {
        OrvaneTest::WriteFile(library(relative), contents);
        InstalledFileInfo::Ptr file(new InstalledFileInfo(FT_GameFile, relative, IFS_Verified, library(relative)));
        product->getFiles().insertOrUpdateInstalledFileInfo(file);
        // Skips the definition if downloaded() has already registered one for this path. With
        // inDefinition false nothing is added, which leaves an installed file that the product no
        // longer lists and the updater is expected to delete.
        if (inDefinition && !product->getFiles().findRemoteFileInfo(relative)) {
            product->getFiles().addRemoteFileInfo(new RemoteFileDefinition(
                FileInformation(FT_GameFile, relative, "", contents.size()), RemoteFileLocation("/f", 0)));
        }
    }

    OrvaneTest::TempDir dir;
    ProductInfo::Ptr product{new ProductInfo("1700000001")};
    OrvaneTest::RecordingSyncCallback callback;
};

}  // namespace

TEST_F(DownloadedFilesUpdaterTest, MovesVerifiedDownloadsIntoPlaceAndRemovesTheDownloadsFolder)
{
    OrvaneTest::LogCapture log;
    // The old version is in place first, so this download has to replace a file while the other
    // three land on free paths. One of those also needs new folders, and one is empty.
    installed("game.bin", "old game", true);
    downloaded("game.bin", "new game");
    downloaded("data/levels/one.dat", "level one");
    downloaded("empty.txt", "");
    downloaded(".hidden.cfg", "hidden", true);

    DownloadedFilesUpdater updater(product, callback);
    ASSERT_TRUE(updater.update());
    // An empty optional means there was no problem; a value appears only when the update ends
    // early or incomplete.
    EXPECT_FALSE(updater.getInstallResult());

    const std::pair<const char*, const char*> expected[] = {
        {"game.bin", "new game"}, {"data/levels/one.dat", "level one"}, {"empty.txt", ""}, {".hidden.cfg", "hidden"}};
    for (const auto& file : expected) {
        SCOPED_TRACE(file.first);
        EXPECT_EQ(OrvaneTest::ReadFile(library(file.first)), file.second);
        const InstalledFileInfo::Ptr record = product->getFiles().findInstalledFileInfo(file.first);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getState(), IFS_Verified);
        EXPECT_EQ(record->getFullPath(), library(file.first));
        EXPECT_EQ(record->getFileInfo().getHash(), std::string("hash-of-") + file.first);
        EXPECT_EQ(record->getFileInfo().getSize(), std::string(file.second).size());
    }
    EXPECT_TRUE(product->getFiles().downloading().empty());
    EXPECT_FALSE(Exists(dir.file("downloads")));

    // The index learns the product is unplayable before the first file is replaced.
    EXPECT_EQ(product->getProductState(), PS_UpdatingUnplayable);
    EXPECT_EQ(log.count("Product 1700000001 state changed from 'Installing' to 'UpdatingUnplayable'"), 1u);
    // The moved files' records are stored together, after the index and once each.
    ASSERT_EQ(callback.calls.size(), 2u);
    EXPECT_EQ(callback.calls[0], "index");
    EXPECT_EQ(callback.calls[1], "installed-batch");
    ASSERT_EQ(callback.installedBatches.size(), 1u);
    // Sorted copy, because the test requires each path to be stored once but not in a particular
    // order.
    std::vector<std::string> stored = callback.installedBatches[0];
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{".hidden.cfg", "data/levels/one.dat", "empty.txt", "game.bin"}));
    EXPECT_EQ(log.count("Set hidden attribute for file " + library(".hidden.cfg") + "."), 1u);
}

TEST_F(DownloadedFilesUpdaterTest, FileInUseByARunningGamePostponesTheWholeUpdate)
{
    OrvaneTest::LogCapture log;
    installed("game.bin", "old game", true);
    downloaded("game.bin", "new game");
    downloaded("data/new.dat", "new data");

    {
        // The inner block sets how long the file stays in use: the holder is destroyed at its
        // closing brace, before the rerun below starts.
        OrvaneTest::FileHolder game(OrvaneTest::FileHolder::Use::Open, library("game.bin"));
        ASSERT_EQ(game.failed(), "");

        DownloadedFilesUpdater updater(product, callback);
        EXPECT_FALSE(updater.update());
        ASSERT_TRUE(updater.getInstallResult());
        EXPECT_EQ(*updater.getInstallResult(), IR_PostponedGameRunning);
        EXPECT_EQ(log.count("Failed locking file " + library("game.bin"), Poco::Message::PRIO_ERROR), 1u);

        // Nothing moved, nothing left behind in the library, the downloads kept for the rerun.
        EXPECT_EQ(OrvaneTest::ReadFile(library("game.bin")), "old game");
        // Nobody holds data/new.dat, yet it must stay put too. Moving it alone would leave the
        // library with files from two versions while the old game is still running.
        EXPECT_FALSE(Exists(library("data/new.dat")));
        EXPECT_EQ(OrvaneTest::ReadFile(downloads("game.bin")), "new game");
        EXPECT_EQ(OrvaneTest::ReadFile(downloads("data/new.dat")), "new data");
        EXPECT_EQ(product->getFiles().downloading().size(), 2u);
        EXPECT_EQ(product->getProductState(), PS_Installing);
        EXPECT_TRUE(callback.calls.empty());
    }

    // Once the game exits, a rerun completes.
    DownloadedFilesUpdater rerun(product, callback);
    EXPECT_TRUE(rerun.update());
    EXPECT_EQ(OrvaneTest::ReadFile(library("game.bin")), "new game");
    EXPECT_EQ(OrvaneTest::ReadFile(library("data/new.dat")), "new data");
    EXPECT_FALSE(Exists(dir.file("downloads")));
}

TEST_F(DownloadedFilesUpdaterTest, DownloadThatCannotBeMovedIsKeptForTheNextRun)
{
    installed("locked/data.bin", "old data", true);
    downloaded("locked/data.bin", "new data");
    downloaded("free.bin", "free");
    // Set only after installed() has written the old file, since nothing can be created in the
    // folder once the flag is on.
    ImmutableFolder locked(library("locked"));
    if (!locked.isSet()) GTEST_SKIP() << "this file system cannot make a folder immutable";

    DownloadedFilesUpdater updater(product, callback);
    EXPECT_FALSE(updater.update());
    ASSERT_TRUE(updater.getInstallResult());
    EXPECT_EQ(*updater.getInstallResult(), IR_DiskAccessProblem);

    // A file that cannot be moved does not stop the others: free.bin arrives although the run as a
    // whole reports a disk problem. This differs from a file in use, which holds back the entire
    // update.
    EXPECT_EQ(OrvaneTest::ReadFile(library("free.bin")), "free");
    EXPECT_EQ(OrvaneTest::ReadFile(library("locked/data.bin")), "old data");
    // The verified download and its record survive, so the next run needs no new download.
    EXPECT_EQ(OrvaneTest::ReadFile(downloads("locked/data.bin")), "new data");
    const DownloadingFileInfo::Ptr kept = product->getFiles().findDownloadingFileInfo("locked/data.bin");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getState(), DFS_DownloadedAndVerified);
    EXPECT_EQ(kept->getFileInfo().getHash(), "hash-of-locked/data.bin");
    // The moved file's download record is gone while the blocked one's stays, so the rerun has
    // only locked/data.bin left to move.
    EXPECT_FALSE(product->getFiles().findDownloadingFileInfo("free.bin"));

    locked.clear();
    DownloadedFilesUpdater rerun(product, callback);
    EXPECT_TRUE(rerun.update());
    EXPECT_EQ(OrvaneTest::ReadFile(library("locked/data.bin")), "new data");
    EXPECT_FALSE(Exists(dir.file("downloads")));
}

TEST_F(DownloadedFilesUpdaterTest, CreatesAndRemovesDirectories)
{
    OrvaneTest::LogCapture log;
    Poco::File(library("gone-empty")).createDirectories();
    OrvaneTest::WriteFile(library("gone-full/save.dat"), "keep me");
    OrvaneTest::WriteFile(library("blocked"), "a file where a folder should go");

    // One folder entry and what should become of it. The path is relative to the support folder
    // when support is set and to the library otherwise, and removal asks for the folder to be
    // deleted instead of created.
    struct Row {
        const char* path;
        bool support;
        bool removal;
        int32_t state;
        const char* where;      // folder expected afterwards ("" when none)
        int32_t stateAfter;
    };
    const Row rows[] = {
        {"new/sub", false, false, DirInfo::STATE_PENDING, "library/new/sub", DirInfo::STATE_DONE},
        {"shaders", true, false, DirInfo::STATE_PENDING, "support/shaders", DirInfo::STATE_DONE},
        {"gone-empty", false, true, DirInfo::STATE_PENDING, "", DirInfo::STATE_DONE},
        // A folder the player put files in is left alone, and counts as done.
        {"gone-full", false, true, DirInfo::STATE_PENDING, "library/gone-full", DirInfo::STATE_DONE},
        {"settled", false, false, DirInfo::STATE_DONE, "", DirInfo::STATE_DONE},
        {"blocked", false, false, DirInfo::STATE_PENDING, "", DirInfo::STATE_PENDING},
    };
    for (const Row& row : rows) {
        DirInfo info(new RemoteDirDefinition(row.support, row.path), row.state);
        info.setRemovalMark(row.removal);
        product->setDirInfo(row.path, info);
    }

    DownloadedFilesUpdater updater(product, callback);
    const OptionalInstallResult result = updater.createDirectoriesForProductInfo();
    // Only "blocked" fails, and it comes last in the table. The result reports that one failure,
    // while the states checked below show that the other entries were carried out.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, IR_DiskAccessProblem);
    EXPECT_EQ(log.count("Failed to create directory " + library("blocked") + ".", Poco::Message::PRIO_ERROR), 1u);
    EXPECT_EQ(log.count("Creating directory shaders in support folder."), 1u);
    EXPECT_EQ(log.count("Creating directory gone-empty in library folder."), 1u);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const DirInfo* info = product->findDirInfo(row.path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getState(), row.stateAfter);
        if (row.stateAfter == DirInfo::STATE_DONE) {
            // An entry that is done must also lose its removal mark, including gone-full, whose
            // folder was deliberately left on disk.
            EXPECT_FALSE(info->isMarkedForRemoval());
        }
        if (*row.where) {
            EXPECT_TRUE(Poco::File(dir.file(row.where)).isDirectory());
        }
    }
    EXPECT_FALSE(Exists(library("gone-empty")));
    // An entry already marked done is trusted as it stands: its folder is absent from the disk and
    // is not created again.
    EXPECT_FALSE(Exists(library("settled")));
    EXPECT_EQ(OrvaneTest::ReadFile(library("gone-full/save.dat")), "keep me");
}

TEST_F(DownloadedFilesUpdaterTest, DeletesInstalledFilesTheDefinitionDropped)
{
    installed("kept.bin", "kept", true);
    // These two have installed records but no remote definition, and that difference is what marks
    // them for deletion. The nested one shows that the full relative path is used, not just the
    // file name.
    installed("dropped.bin", "dropped", false);
    installed("old/dropped.dat", "dropped too", false);

    DownloadedFilesUpdater updater(product, callback);
    EXPECT_TRUE(updater.update());

    EXPECT_EQ(OrvaneTest::ReadFile(library("kept.bin")), "kept");
    EXPECT_TRUE(product->getFiles().findInstalledFileInfo("kept.bin"));
    for (const char* dropped : {"dropped.bin", "old/dropped.dat"}) {
        SCOPED_TRACE(dropped);
        EXPECT_FALSE(Exists(library(dropped)));
        EXPECT_FALSE(product->getFiles().findInstalledFileInfo(dropped));
    }
}

TEST_F(DownloadedFilesUpdaterTest, ObsoleteFileThatCannotBeDeletedStopsBeforeTheLinks)
{
    OrvaneTest::LogCapture log;
    // The record stays while the file disappears, so the deletion fails whatever rights the test
    // runs with.
    installed("dropped.bin", "dropped", false);
    ::unlink(library("dropped.bin").c_str());
    // Serves as a probe: if the update went on to the links after the failed deletion, "run" would
    // show up on disk and among the installed links.
    product->getLinks().addRemoteSymLinkInfo(new RemoteSymLinkDefinition("run", "game.bin", "file"));

    DownloadedFilesUpdater updater(product, callback);
    EXPECT_FALSE(updater.update());
    ASSERT_TRUE(updater.getInstallResult());
    EXPECT_EQ(*updater.getInstallResult(), IR_DiskAccessProblem);
    EXPECT_EQ(log.count("Failed to delete file " + library("dropped.bin") + " for game 1700000001",
                        Poco::Message::PRIO_ERROR),
              1u);
    EXPECT_FALSE(Exists(library("run")));
    EXPECT_TRUE(product->getLinks().installed().empty());
}

TEST_F(DownloadedFilesUpdaterTest, RecreatesLinksAndRefusesOnesLeavingTheInstallation)
{
    OrvaneTest::LogCapture log;
    // A link made by an earlier version, which this one no longer has.
    ASSERT_EQ(::symlink("game.bin", library("old-link").c_str()), 0);
    product->getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo("old-link", "game.bin", "file"));
    // An item in the way of a new link is replaced by it.
    OrvaneTest::WriteFile(library("bin/run"), "in the way");
    OrvaneTest::WriteFile(dir.file("outside.txt"), "not the game's");

    // Targets are judged from the folder holding the link. From library/bin, "../game.bin" is
    // library/game.bin and stays inside; from library, "../outside.txt" lands beside the library;
    // from library/deep, "../../../outside.txt" climbs past the temporary folder. An absolute
    // target is refused as well.
    struct Row {
        const char* path;
        const char* target;
        bool created;
    };
    const Row rows[] = {
        {"bin/run", "../game.bin", true},
        {"lib/dangling.so", "missing.so", true},  // a target that does not exist yet is still linked
        {"escape", "../outside.txt", false},
        {"deep/escape", "../../../outside.txt", false},
        {"absolute", "/etc/passwd", false},
    };
    for (const Row& row : rows) {
        product->getLinks().addRemoteSymLinkInfo(new RemoteSymLinkDefinition(row.path, row.target, "file"));
    }

    DownloadedFilesUpdater updater(product, callback);
    const OptionalInstallResult result = updater.createSymbolicLinks();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, IR_DiskAccessProblem);

    EXPECT_FALSE(Exists(library("old-link")));
    EXPECT_EQ(product->getLinks().installed().count("old-link"), 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto stored = product->getLinks().installed().find(row.path);
        if (row.created) {
            // The link holds the target text as the definition gave it. Rewriting it to an
            // absolute path would tie the link to the folder's current place.
            EXPECT_EQ(ReadLink(library(row.path)), row.target);
            ASSERT_NE(stored, product->getLinks().installed().end());
            EXPECT_EQ(stored->second->getFullTargetPath(), row.target);
            EXPECT_EQ(stored->second->getType(), "file");
        } else {
            EXPECT_FALSE(Exists(library(row.path)));
            EXPECT_EQ(stored, product->getLinks().installed().end());
        }
    }
    // One refusal for each of the three rows with created set to false, so the good links are made
    // without a warning and no bad one is passed over silently.
    EXPECT_EQ(log.countStartingWith("Refusing link "), 3u);
    EXPECT_EQ(OrvaneTest::ReadFile(dir.file("outside.txt")), "not the game's");
}

TEST_F(DownloadedFilesUpdaterTest, WithoutRemoteLinksEarlierLinksAreRemovedOnly)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::WriteFile(library("game.bin"), "game");
    ASSERT_EQ(::symlink("game.bin", library("run").c_str()), 0);
    product->getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo("run", "game.bin", "file"));
    // This record has no link on disk, unlike "run" above. Its absence is logged as a warning and
    // is not a failure.
    product->getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo("vanished", "game.bin", "file"));
    // A stored path that climbs out of the installation is never deleted.
    OrvaneTest::WriteFile(dir.file("outside.txt"), "not the game's");
    product->getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo("../outside.txt", "x", "file"));

    DownloadedFilesUpdater updater(product, callback);
    // False here means an empty result, so neither the vanished link nor the path that climbs out
    // counts as a problem.
    EXPECT_FALSE(updater.createSymbolicLinks());

    EXPECT_FALSE(Exists(library("run")));
    EXPECT_EQ(OrvaneTest::ReadFile(library("game.bin")), "game");
    EXPECT_EQ(OrvaneTest::ReadFile(dir.file("outside.txt")), "not the game's");
    // All three records are dropped, including the two for which nothing was deleted; otherwise
    // the same warnings would return on each later run.
    EXPECT_TRUE(product->getLinks().installed().empty());
    EXPECT_EQ(log.count("Link vanished missing or has invalid path stored.", Poco::Message::PRIO_WARNING), 1u);
    EXPECT_EQ(log.count("Link ../outside.txt missing or has invalid path stored.", Poco::Message::PRIO_WARNING), 1u);
}

// Version 1 had a link "run"; version 2 ships a real file there. The file is moved in before the
// links are redone, and removing the old link must not take the new file with it.
TEST_F(DownloadedFilesUpdaterTest, FileThatReplacedAnEarlierLinkSurvivesTheLinkCleanup)
{
    OrvaneTest::WriteFile(library("game.bin"), "game");
    ASSERT_EQ(::symlink("game.bin", library("run").c_str()), 0);
    product->getLinks().addInstalledSymLinkInfo(new InstalledSymLinkInfo("run", "game.bin", "file"));
    // Puts game.bin in the definition. Without that, the update would delete it as a dropped file
    // and the scenario would no longer be about the link alone.
    installed("game.bin", "game", true);
    downloaded("run", "#!/bin/sh\n");

    DownloadedFilesUpdater updater(product, callback);
    EXPECT_TRUE(updater.update());

    // Empty means "run" is no longer a link. The contents check that follows would also catch a
    // move that wrote through the old link or a cleanup that removed the new file.
    EXPECT_EQ(ReadLink(library("run")), "");
    EXPECT_EQ(OrvaneTest::ReadFile(library("run")), "#!/bin/sh\n");
    EXPECT_TRUE(product->getFiles().findInstalledFileInfo("run"));
    EXPECT_TRUE(product->getLinks().installed().empty());
}

// Links met on the way (a user's, or one the manifest itself made) end the update with 3, name
// the link, and leave everything they point at as it was.
TEST_F(DownloadedFilesUpdaterTest, LinksOnTheWayEndTheUpdateNamedAndNothingBehindThemChanges)
{
    struct Case {
        const char* name;
        // Called inside the loop after the folders and lists have been reset, not when the table
        // is built. It captures by reference, so the variables it uses must outlive the table.
        std::function<void()> layout;
        const char* link;  // below the library
    };
    const std::string outside = dir.file("outside");
    const std::vector<Case> cases = {
        {"a move below a user's link",
         [&] {
             // With library/data pointing at the outside folder, moving data/a.txt into place by
             // its plain path would overwrite outside/a.txt.
             ASSERT_EQ(::symlink(outside.c_str(), library("data").c_str()), 0);
             downloaded("data/a.txt", "new version");
         },
         "data"},
        {"a deletion below a user's link",
         [&] {
             ASSERT_EQ(::symlink(outside.c_str(), library("old").c_str()), 0);
             product->getFiles().insertOrUpdateInstalledFileInfo(
                 new InstalledFileInfo(FT_GameFile, "old/a.txt", IFS_Verified, library("old/a.txt")));
         },
         "old"},
        {"a link below a link the manifest made",
         [&] {
             // The link "l" points at its own folder, so "l/l/up" leads back to library/up.
             // Following it would create a link there to the folder above the library, which is
             // why library/up is checked at the end.
             product->getLinks().addRemoteSymLinkInfo(new RemoteSymLinkDefinition("l", ".", "directory"));
             product->getLinks().addRemoteSymLinkInfo(new RemoteSymLinkDefinition("l/l/up", "..", "directory"));
         },
         "l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the previous case's links and files. rm removes a symbolic link itself
        // rather than what it points at, so the outside folder is named separately.
        ASSERT_EQ(std::system(("rm -rf '" + library("") + "' '" + outside + "'").c_str()), 0);
        Poco::File(library("")).createDirectories();
        OrvaneTest::WriteFile(outside + "/a.txt", "not the game's");
        // The product is shared by all the cases, so records left from an earlier one would be
        // processed again and could fail the update for the wrong reason.
        product->getFiles().downloading().clear();
        product->getFiles().installed().clear();
        product->getLinks().remote().clear();
        c.layout();
        // Created anew for each case and after the layout, so the count below covers this case's
        // update only.
        OrvaneTest::LogCapture log;

        DownloadedFilesUpdater updater(product, callback);
        EXPECT_FALSE(updater.update());
        ASSERT_TRUE(updater.getInstallResult());
        EXPECT_EQ(*updater.getInstallResult(), IR_DiskAccessProblem);
        EXPECT_EQ(updater.getFailure().path(), library(c.link)) << updater.getFailure().message();
        EXPECT_EQ(log.countContaining("symbolic link '" + library(c.link) + "'"), 1u);

        EXPECT_EQ(OrvaneTest::ReadFile(outside + "/a.txt"), "not the game's");
        EXPECT_FALSE(Exists(dir.file("up")));
        EXPECT_FALSE(Exists(library("up")));
        size_t entries = 0;
        for (Poco::DirectoryIterator it(outside), end; it != end; ++it) ++entries;
        // Exactly one entry, a.txt, shows that nothing was added next to it; the contents check
        // alone would miss a new file.
        EXPECT_EQ(entries, 1u);
    }
}

// Ctrl-C during the move: the loop looks at the abort signal before each file, so the run ends
// aborted with what is on disk recorded, and the next run moves the rest without downloading.
TEST_F(DownloadedFilesUpdaterTest, AbortDuringTheMoveStopsBeforeTheNextFileAndTheNextRunFinishes)
{
    downloaded("a.bin", "first");
    downloaded("b.bin", "second");
    AbortSignal::Ptr abort(new AbortSignal);
    // The abort arrives as the move starts (the index is stored just before the first file).
    struct AbortingCallback : OrvaneTest::RecordingSyncCallback {
        AbortSignal::Ptr signal;
        void serializeProductInfoToIndex() override
        {
            // Records the call first and then raises the signal, so the abort falls between
            // storing the index and moving the first file. That makes the moment of the abort
            // fixed instead of a matter of timing.
            RecordingSyncCallback::serializeProductInfoToIndex();
            signal->set();
        }
    } aborting;
    // The callback and the updater share one signal object, which is how raising it inside the
    // callback reaches the move loop.
    aborting.signal = abort;

    DownloadedFilesUpdater updater(product, aborting, abort);
    EXPECT_FALSE(updater.update());
    ASSERT_TRUE(updater.getInstallResult());
    EXPECT_EQ(*updater.getInstallResult(), IR_Aborted);
    EXPECT_FALSE(Exists(library("a.bin")));
    EXPECT_FALSE(Exists(library("b.bin")));
    EXPECT_EQ(product->getFiles().downloading().size(), 2u);
    EXPECT_EQ(OrvaneTest::ReadFile(downloads("a.bin")), "first");
    // No file was moved, so there is no installed record to store.
    EXPECT_EQ(aborting.count("installed-batch"), 0u);

    // The rerun needs its own signal because the first one stays set and would abort it at once.
    DownloadedFilesUpdater rerun(product, callback, AbortSignal::Ptr(new AbortSignal));
    ASSERT_TRUE(rerun.update());
    EXPECT_EQ(OrvaneTest::ReadFile(library("a.bin")), "first");
    EXPECT_EQ(OrvaneTest::ReadFile(library("b.bin")), "second");
    EXPECT_TRUE(product->getFiles().downloading().empty());
}

// Given the product's open records, the updater stores the moved files' records there itself;
// records that cannot be stored end the move with the disk-access result and the reason, though
// the files are in place.
TEST_F(DownloadedFilesUpdaterTest, MovedFilesAreRecordedInTheOpenRecordsAndALostBatchEndsTheUpdate)
{
    OrvaneTest::SupportRootScope root;
    StorageDBSerializer::Start();
    struct Case {
        const char* name;
        // When false, the records are opened but the product is never written to them, so the
        // moved file's record has nothing to be added to.
        bool productStored;
    };
    const Case cases[] = {{"records open", true}, {"no records to add to", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        OrvaneTest::TempDir folders;
        // A separate id for each case keeps the product stored by the first from being found by
        // the second. The failing id is also what the message is searched for below.
        ProductInfo::Ptr game(new ProductInfo(test.productStored ? "1700000001" : "1700000002"));
        game->setLocalPath(folders.file("library"));
        game->setDownloadsPath(folders.file("downloads"));
        game->setSupportPath(folders.file("support"));
        RemoteFileDefinition::Ptr definition(new RemoteFileDefinition(
            FileInformation(FT_GameFile, "game.bin", "", 4), RemoteFileLocation("/f", 0)));
        game->getFiles().addRemoteFileInfo(definition);
        DownloadingFileInfo::Ptr file(new DownloadingFileInfo(definition, game->getDownloadsPath(), DFS_DownloadedAndVerified));
        file->hashingCompleteOK("hash");
        game->getFiles().addDownloadingFileInfo(file);
        OrvaneTest::WriteFile(folders.file("downloads/game.bin"), "game");

        Status opened;
        ProductStore::Ptr records = ProductStore::Open(game->getGameId(), opened);
        ASSERT_TRUE(records) << opened.message();
        if (test.productStored) ASSERT_TRUE(records->write(*game).ok());
        OrvaneTest::RecordingSyncCallback heard;
        // The updater gets a plain pointer, so records has to outlive it; being declared earlier
        // in the same block ensures that. The abort signal is null here, and the update is still
        // expected to run.
        DownloadedFilesUpdater updater(game, heard, AbortSignal::Ptr(), records.get());
        const bool updated = updater.update();

        EXPECT_EQ(OrvaneTest::ReadFile(folders.file("library/game.bin")), "game");
        // With records passed in, the batch goes there and not to the callback, whether or not
        // storing it succeeds.
        EXPECT_EQ(heard.count("installed-batch"), 0u);
        ProductInfo stored(game->getGameId());
        if (test.productStored) {
            EXPECT_TRUE(updated);
            // Reads into a fresh product, so the record found can only have come from the store
            // and not from the objects the updater changed in memory.
            ASSERT_TRUE(records->read(stored).ok());
            ASSERT_TRUE(stored.getFiles().findInstalledFileInfo("game.bin"));
            EXPECT_EQ(stored.getFiles().findInstalledFileInfo("game.bin")->getFullPath(), folders.file("library/game.bin"));
        } else {
            EXPECT_FALSE(updated);
            EXPECT_EQ(updater.getInstallResult(), OptionalInstallResult(IR_DiskAccessProblem));
            EXPECT_NE(updater.getFailure().message().find("1700000002"), std::string::npos)
                << updater.getFailure().message();
        }
    }
    // Runs after the loop, when each case's records pointer has gone out of scope.
    StorageDBSerializer::Shutdown();
}
