// The update engine against the store emulator, with a fake installed client bundle.
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <unistd.h>

#include "common/EReturnCode.h"
#include "support/LogCapture.h"
#include "support/ProblemReportsFinished.h"
#include "updater/UpdaterTestSupport.h"

using namespace OrvaneClient;
using namespace OrvaneTest;

namespace {

// Differs from the installed "old client program\n", which is what makes the program the one file
// to update.
const std::string kChanged = "new client program\n";

// The members are public because the lambdas of the case table below call them from outside the
// class.
class UpdaterEmulatorTest : public UpdaterEmulatorFixture {
public:
    // Builds a new Updater for each call, with both of its hosts set to the emulator. `extra` is
    // added to the fixture's usual options.
    EReturnCode runUpdater(const std::vector<std::string>& extra = {})
    {
        const std::string host = m_emulator.httpsAddress();
        Updater updater(options(extra), nullptr, Updater::Hosts{host, host});
        return updater.run();
    }

    // The client list of the published update: the old bundle with its program changed.
    std::vector<ListEntry> updateWithChangedProgram() const
    {
        // The program has to stay the first entry, since tests replace its content through index
        // 0. The other two repeat the installed files, so by themselves they cause no download.
        return {{"/OrvaneClient.app/Contents/MacOS/OrvaneClient", kChanged, "", ""},
                {"/OrvaneClient.app/Contents/Resources/page.html", "<html>old page</html>\n", "", ""},
                {"/OrvaneClient.app/Contents/Info.plist", "<plist>old</plist>\n", "", ""}};
    }

    std::map<std::string, std::string> bundleFiles() const { return ListTree(bundlePath()); }

    // The expected bundle after a successful update. Its keys are relative to the bundle, as in
    // bundleFiles(), so the two maps can be compared directly.
    std::map<std::string, std::string> updatedBundle() const
    {
        auto files = OldBundle();
        files["Contents/MacOS/OrvaneClient"] = kChanged;
        return files;
    }
};

TEST_F(UpdaterEmulatorTest, OneChangedFileIsDownloadedAndMovedAndTheOldCopyGoesToTheTrash)
{
    // Published the way the store publishes: one archive per file of a folder.
    TempDir published;
    // The published folder holds the inside of the bundle, with paths such as Contents/Info.plist;
    // the prefix "OrvaneClient.app" set below turns them into the list's full paths.
    for (const auto& file : updatedBundle()) WriteFile(published.path() + "/" + file.first, file.second);
    ::chmod((published.path() + "/Contents/MacOS/OrvaneClient").c_str(), 0755);
    OrvaneEmulator::Publisher::UpdateDescription update;
    update.folder = published.path();
    update.version = "0.1.0.374";
    update.pathPrefix = "OrvaneClient.app";
    std::string listName;
    std::string error;
    ASSERT_TRUE(m_emulator.publishUpdate(update, listName, error)) << error;
    // Keeps the inode of an unchanged file. A file replaced by a move would get another inode even
    // with equal content, which comparing contents could not show.
    struct stat before;
    ASSERT_EQ(::stat((bundlePath() + "/Contents/Resources/page.html").c_str(), &before), 0);

    LogCapture log;
    EXPECT_EQ(runUpdater(), RC_SUCCESS);

    EXPECT_EQ(bundleFiles(), updatedBundle());
    // Three files were published but only one differs, so only one archive may be asked for.
    EXPECT_EQ(archiveRequests(), 1u);
    EXPECT_EQ(log.count("Update complete, total 1 files updated"), 1u);
    // The unchanged files were not touched.
    struct stat after;
    ASSERT_EQ(::stat((bundlePath() + "/Contents/Resources/page.html").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // The old program is in the Trash of this user's data folder; the download folder is gone.
    const auto trashed = ListTree(UpdaterEnvironment::Get().trashFiles());
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed.begin()->first, "OrvaneClient");
    EXPECT_EQ(trashed.begin()->second, "old client program\n");
    EXPECT_FALSE(Poco::File(downloadFolder()).exists());
    // The program stays runnable.
    EXPECT_EQ(::access((bundlePath() + "/Contents/MacOS/OrvaneClient").c_str(), X_OK), 0);
}

TEST_F(UpdaterEmulatorTest, UpToDateBundleDownloadsNothing)
{
    std::vector<ListEntry> same = updateWithChangedProgram();
    same[0].content = "old client program\n";
    publishList("0.1.0.374", same);
    LogCapture log;
    EXPECT_EQ(runUpdater(), RC_SUCCESS);
    EXPECT_EQ(archiveRequests(), 0u);
    EXPECT_EQ(bundleFiles(), OldBundle());
    EXPECT_EQ(log.count("Update complete, total 0 files updated"), 1u);
    EXPECT_TRUE(ListTree(UpdaterEnvironment::Get().trashFiles()).empty());
}

TEST_F(UpdaterEmulatorTest, VerifiedCopyLeftByAnEarlierRunIsMovedWithoutDownloading)
{
    publishList("0.1.0.374", updateWithChangedProgram());
    // The download folder mirrors the list's paths, so the copy must lie under OrvaneClient.app.
    // It is used because its content matches the published entry, which leaves no archive to
    // request.
    WriteFile(downloadFolder() + "/OrvaneClient.app/Contents/MacOS/OrvaneClient", kChanged);
    EXPECT_EQ(runUpdater(), RC_SUCCESS);
    EXPECT_EQ(archiveRequests(), 0u);
    EXPECT_EQ(bundleFiles(), updatedBundle());
}

// Case names this class in its function type, and the class needs Case as its parameter type, so
// one of them has to be declared ahead.
class UpdaterCaseTest;

// A rename cannot cross filesystems, so with the downloads on /dev/shm the updater has to copy the
// new file into the bundle. The outcome must be the same as for a plain move.
TEST_F(UpdaterEmulatorTest, DownloadFolderOnAnotherFilesystemIsCopiedIntoTheBundle)
{
    struct stat shm;
    struct stat bundle;
    // With equal device numbers the move would be an ordinary rename and the test would prove
    // nothing, so it is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(bundlePath().c_str(), &bundle) != 0 || shm.st_dev == bundle.st_dev) {
        GTEST_SKIP() << "no second filesystem at /dev/shm";
    }
    std::string root = "/dev/shm/orvane-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so from here on `root` holds the real
    // path.
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    // The variable must already be set here, because a std::string cannot be built from a null
    // pointer.
    const std::string previous = std::getenv("ORVANE_SUPPORT_ROOT");
    ::setenv("ORVANE_SUPPORT_ROOT", root.c_str(), 1);
    publishList("0.1.0.374", updateWithChangedProgram());
    // The result is only stored for now: the environment is restored and the folder removed before
    // the first check, so that a failing one leaves neither behind.
    const EReturnCode result = runUpdater();
    ::setenv("ORVANE_SUPPORT_ROOT", previous.c_str(), 1);
    // Has to be read before the next line deletes the whole folder.
    const bool downloadsLeft = Poco::File(root + "/Downloads/OrvaneClient").exists();
    Poco::File(root).remove(true);

    EXPECT_EQ(result, RC_SUCCESS);
    EXPECT_EQ(bundleFiles(), updatedBundle());
    EXPECT_FALSE(downloadsLeft);
    const auto trashed = ListTree(UpdaterEnvironment::Get().trashFiles());
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed.begin()->second, "old client program\n");
}

// The download speed limit of the preferences; the real preferences never set one.
class LimitedUpdater : public Updater {
public:
    using Updater::Updater;
    // In bytes per second. The engine asks through this virtual method, so overriding it is enough
    // to slow down the downloads of run().
    int32_t getDownloadSpeedLimit() const override { return 4096; }
};

TEST_F(UpdaterEmulatorTest, DownloadsKeepToTheSpeedLimit)
{
    // 12 KiB that do not compress: one second's worth passes at once, the rest takes at least
    // two more seconds at 4 KiB/s.
    std::string content;
    // A linear congruential generator with a fixed seed gives the same content on each run. The
    // unsigned product wraps around by definition, and the top byte is taken because the low bits
    // of such a generator repeat after a few steps.
    uint32_t state = 12345;
    for (int i = 0; i < 12288; ++i) {
        state = state * 1103515245u + 12345u;
        content.push_back(static_cast<char>(state >> 24));
    }
    auto entries = updateWithChangedProgram();
    entries[0].content = content;
    publishList("0.1.0.374", entries);
    const std::string host = m_emulator.httpsAddress();
    // Built by hand with the same hosts, since runUpdater() would create an Updater without the
    // limit.
    LimitedUpdater updater(options(), nullptr, Updater::Hosts{host, host});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(updater.run(), RC_SUCCESS);
    // 12288 bytes are three seconds' worth at 4096 per second, and the first passes at once, which
    // leaves two. There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ReadFile(bundlePath() + "/Contents/MacOS/OrvaneClient"), content);
}

// One row of the table: what to set up, how to call the updater and what must be seen afterwards.
struct Case {
    std::string name;  // for the test's name: letters, digits and underscores
    // Runs on the test object before the updater starts; it publishes the lists and sets any
    // faults.
    std::function<void(UpdaterCaseTest&)> arrange;
    std::vector<std::string> arguments;
    EReturnCode expected;
    bool updated;  // the program was replaced
    // Counts requests and not files, so repeated tries of one archive add up.
    size_t archiveRequests;
    std::string expectedLogLine;  // the run logs one line starting with this text
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UpdaterCaseTest : public UpdaterEmulatorTest, public ::testing::WithParamInterface<Case> {
public:
    // A list of the changed program and one more entry.
    void publishWith(const ListEntry& extra)
    {
        // The extra entry comes last and is therefore the fourth; counted from zero, its archive
        // is 3.zip.
        auto entries = updateWithChangedProgram();
        entries.push_back(extra);
        publishList("0.1.0.374", entries);
    }

    void failArchives(OrvaneEmulator::FaultKind kind)
    {
        OrvaneEmulator::FaultRule rule;
        rule.kind = kind;
        rule.route = "/updates/*";
        rule.status = 503;
        // Zero sets no limit: the fault hits each matching request, so retries fail as well.
        rule.times = 0;
        // Inside the compressed data of the first archive's one member "OrvaneClient".
        rule.byteOffset = 30 + 12 + 3;
        m_emulator.faults().add(rule);
    }
};

const Case kCases[] = {
    {"ChannelWithoutConfigurationFallsBackToTheDefaultChannelAndItsList",
     [](UpdaterCaseTest& t) { t.publishList("0.1.0.374", t.updateWithChangedProgram()); }, {"--channel=nightly"},
     RC_SUCCESS, true, 1, "Failed to check download config metadata (channel '-nightly'). Fallbacking to default channel."},
    {"OlderListWithoutForceUpdateLeavesTheClientAlone",
     [](UpdaterCaseTest& t) { t.publishList("0.1.0.372", t.updateWithChangedProgram()); }, {}, RC_SUCCESS, false, 0,
     "Orvane Client does not need to be updated at this time."},
    {"OlderListWithForceUpdateUpdates",
     [](UpdaterCaseTest& t) { t.publishList("0.1.0.372", t.updateWithChangedProgram()); }, {"--forceUpdate"},
     RC_SUCCESS, true, 1, "Force update was specified"},
    {"EqualVersionStillUpdatesTheFilesThatDiffer",
     [](UpdaterCaseTest& t) { t.publishList("0.1.0.373", t.updateWithChangedProgram()); }, {}, RC_SUCCESS, true, 1,
     "Update complete, total 1 files updated"},
    {"ArchiveThatIsAlwaysCorruptIsFetchedTwice",
     [](UpdaterCaseTest& t) {
         t.publishList("0.1.0.374", t.updateWithChangedProgram());
         // The archive arrives in full but damaged, which is worth one more download, so two
         // requests; a request that fails outright, as in the next row, is made four times.
         t.failArchives(OrvaneEmulator::FaultKind::CorruptByte);
     },
     {}, RC_UPDATER_DOWNLOAD_FAILED, false, 2, "Failed to download file: /OrvaneClient.app/Contents/MacOS/OrvaneClient"},
    {"ArchiveRequestThatAlwaysFailsIsTriedFourTimes",
     [](UpdaterCaseTest& t) {
         t.publishList("0.1.0.374", t.updateWithChangedProgram());
         t.failArchives(OrvaneEmulator::FaultKind::Status);
     },
     {}, RC_UPDATER_DOWNLOAD_FAILED, false, 4, "Failed to download file: /OrvaneClient.app/Contents/MacOS/OrvaneClient"},
    {"TargetThatCannotBeReservedFailsTheLockStepBeforeAnythingMoves",
     [](UpdaterCaseTest& t) {
         // A file stands where the new file's folder must go.
         WriteFile(t.bundlePath() + "/Contents/Plugins", "not a folder");
         // Both the program and new.so are downloaded, hence two requests. The program could have
         // been replaced, but it must stay old because the target of the other file cannot be
         // prepared.
         t.publishWith({"/OrvaneClient.app/Contents/Plugins/new.so", "plugin", "", ""});
     },
     {}, RC_UPDATER_MOVE_FAILED, false, 2, "Could not perform lock file: "},
    {"EntryAbsoluteAfterItsLeadingSlashIsRefused",
     [](UpdaterCaseTest& t) { t.publishWith({"//tmp/orvane-evil", "evil", "", ""}); }, {},
     RC_UPDATER_METADATA_PARSE_FAILED, false, 0, "Refusing file list entry \"//tmp/orvane-evil\""},
    {"EntryWithDotDotIsRefused",
     [](UpdaterCaseTest& t) { t.publishWith({"/OrvaneClient.app/../evil.txt", "evil", "", ""}); }, {},
     RC_UPDATER_METADATA_PARSE_FAILED, false, 0, "Refusing file list entry \"/OrvaneClient.app/../evil.txt\""},
    {"EntryOutsideTheClientBundleIsRefused",
     [](UpdaterCaseTest& t) { t.publishWith({"/OtherApp/evil.txt", "evil", "", ""}); }, {},
     RC_UPDATER_METADATA_PARSE_FAILED, false, 0, "Refusing file list entry \"/OtherApp/evil.txt\""},
    {"UnsafeEntryOfTheCoreListFailsTheRunToo",
     [](UpdaterCaseTest& t) {
         t.publishList("0.1.0.374", t.updateWithChangedProgram());
         // The main list is fine and only this second one is bad, yet no archive may be requested.
         // From a, the three steps up lead to the bundle, to its parent and to the folder above
         // that.
         t.publishList("1", {{"/OrvaneClient.app/a/../../../evil", "evil", "", ""}}, "", "core");
     },
     {}, RC_UPDATER_METADATA_PARSE_FAILED, false, 0, "Refusing file list entry \"/OrvaneClient.app/a/../../../evil\""},
    {"EntryThatReachesALinkInTheBundleIsRefused",
     [](UpdaterCaseTest& t) {
         Poco::File(t.m_store.path() + "/outside").createDirectories();
         // The entry's text has no odd component, so only a look at the installed bundle reveals
         // the link. The target lies in the test's own store folder, where the test can see
         // whether anything was written.
         ASSERT_EQ(::symlink((t.m_store.path() + "/outside").c_str(), (t.bundlePath() + "/Contents/Linked").c_str()), 0);
         t.publishWith({"/OrvaneClient.app/Contents/Linked/evil.txt", "evil", "", ""});
     },
     {}, RC_UPDATER_METADATA_PARSE_FAILED, false, 0,
     "Refusing file list entry \"/OrvaneClient.app/Contents/Linked/evil.txt\""},
    {"ArchiveMemberThatWouldUnpackOutsideTheDownloadFolderIsRefused",
     [](UpdaterCaseTest& t) {
         // The list path is harmless and only the member name inside the archive climbs out. It is
         // seen after the download, so two archives are requested, yet the program is not
         // replaced.
         t.publishWith({"/OrvaneClient.app/Contents/x.txt", "evil", "../../../../../../../../tmp/orvane-evil-member", ""});
     },
     {}, RC_UPDATER_METADATA_PARSE_FAILED, false, 2, "Refusing archive updates/test/0.1.0.374/3.zip"},
};

TEST_P(UpdaterCaseTest, EndsWithItsResult)
{
    const Case& c = GetParam();
    // Comes before the log capture, so that lines logged during the setup are not counted.
    c.arrange(*this);
    LogCapture log;
    // Declared after the capture and so destroyed before it.
    ProblemReportsFinished reportsFinished;
    EXPECT_EQ(runUpdater(c.arguments), c.expected);
    const auto files = bundleFiles();
    // Ends the test here if the program is gone, because at() would throw on the missing key.
    ASSERT_TRUE(files.count("Contents/MacOS/OrvaneClient"));
    EXPECT_EQ(files.at("Contents/MacOS/OrvaneClient"), c.updated ? kChanged : "old client program\n");
    EXPECT_EQ(archiveRequests(), c.archiveRequests);
    // Only the start is compared, as a line may go on with details. Exactly one is expected, so a
    // message logged twice fails too.
    EXPECT_EQ(log.countStartingWith(c.expectedLogLine), 1u) << c.expectedLogLine;
    // Nothing was written beside the bundle, nor outside the test's folders.
    EXPECT_EQ(ListTree(installationPath()).size(), ListTree(bundlePath()).size());
    // These are the places where the "//tmp" entry and the climbing archive member would land if
    // they were followed.
    EXPECT_FALSE(Poco::File("/tmp/orvane-evil").exists());
    EXPECT_FALSE(Poco::File("/tmp/orvane-evil-member").exists());
    EXPECT_TRUE(ListTree(m_store.path() + "/outside").empty());
}

// GoogleTest needs unique names made of letters, digits and underscores, so two rows must not
// share a name.
INSTANTIATE_TEST_SUITE_P(Table, UpdaterCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
