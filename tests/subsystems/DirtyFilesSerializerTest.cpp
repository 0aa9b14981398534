#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/File.h>

#include "subsystems/DirtyFilesSerializer.h"
#include "subsystems/FileDataSync.h"
#include "support/LogCapture.h"
#include "support/RecordingSyncCallback.h"
#include "support/TempDir.h"

using namespace OrvaneClient;

namespace {

const int64_t kPeriod = DirtyFilesSerializer::kFlushPeriodMicroseconds;

InstalledFileInfo::Ptr Installed(const std::string& path)
{
    return new InstalledFileInfo(FT_GameFile, path, IFS_Verified, "/library/" + path);
}

DownloadingFileInfo::Ptr Downloading(const std::string& path)
{
    return new DownloadingFileInfo(FT_GameFile, path, DFS_Downloading, "/downloads/" + path);
}

class DirtyFilesSerializerTest : public ::testing::Test {
protected:
    DirtyFilesSerializer make()
    {
        return DirtyFilesSerializer(callback, abort, [this] { return now; });
    }

    OrvaneTest::RecordingSyncCallback callback;
    AbortSignal::Ptr abort{new AbortSignal};
    int64_t now = 5000000;
};

}  // namespace

TEST_F(DirtyFilesSerializerTest, RecordQueuedRepeatedlyIsStoredOncePerBatch)
{
    DirtyFilesSerializer serializer = make();
    const auto a = Downloading("a.bin");
    const auto b = Downloading("b.bin");
    serializer.queue(a);
    serializer.queue(b);
    serializer.queue(a);
    serializer.queue(a);
    // Another record object for the same path is the same file: still one entry.
    serializer.queue(Downloading("b.bin"));
    serializer.queue(Installed("a.bin"));
    serializer.queue(Installed("a.bin"));
    EXPECT_EQ(serializer.downloadingBatchSize(), 2u);
    EXPECT_EQ(serializer.installedBatchSize(), 1u);

    serializer.flush();
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"installed-batch", "downloading-batch"}));
    ASSERT_EQ(callback.downloadingBatches.size(), 1u);
    EXPECT_EQ(callback.downloadingBatches[0], (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(callback.installedBatches[0], (std::vector<std::string>{"a.bin"}));

    // The next batch starts empty, so the same record is stored again once it changes again.
    serializer.queue(a);
    serializer.flush();
    ASSERT_EQ(callback.downloadingBatches.size(), 2u);
    EXPECT_EQ(callback.downloadingBatches[1], (std::vector<std::string>{"a.bin"}));
    EXPECT_EQ(callback.installedBatches.size(), 1u);
}

TEST_F(DirtyFilesSerializerTest, FlushOfEmptyBatchesStoresNothing)
{
    DirtyFilesSerializer serializer = make();
    serializer.flush();
    EXPECT_TRUE(callback.calls.empty());
}

TEST_F(DirtyFilesSerializerTest, AbortedFlushDropsBatchesUnstored)
{
    DirtyFilesSerializer serializer = make();
    serializer.queue(Downloading("a.bin"));
    serializer.queue(Installed("b.bin"));
    abort->set();
    serializer.flush();
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_EQ(serializer.downloadingBatchSize(), 0u);
    EXPECT_EQ(serializer.installedBatchSize(), 0u);
}

TEST_F(DirtyFilesSerializerTest, ProcessFlushesOnlyAfterThePeriodAndRestartsIt)
{
    OrvaneTest::LogCapture log;
    DirtyFilesSerializer serializer = make();
    const int64_t start = now;
    serializer.queue(Downloading("a.bin"));

    struct Step {
        int64_t elapsed;  // since construction
        bool flushes;
    };
    const Step steps[] = {
        {0, false},
        {kPeriod, false},       // exactly the period is not yet over it
        {kPeriod + 1, true},    // just over
        {kPeriod + 2, false},   // the period restarted at the flush
        {2 * kPeriod + 1, false},
        {2 * kPeriod + 2, true},
    };
    size_t expectedBatches = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("elapsed " + std::to_string(step.elapsed));
        now = start + step.elapsed;
        serializer.queue(Downloading("a.bin"));
        EXPECT_EQ(serializer.process(), step.flushes);
        if (step.flushes) ++expectedBatches;
        EXPECT_EQ(callback.downloadingBatches.size(), expectedBatches);
    }
    EXPECT_EQ(log.count("FilesSerializer flushing due to 10s elapsed"), 2u);
}

TEST_F(DirtyFilesSerializerTest, ExplicitFlushRestartsThePeriod)
{
    DirtyFilesSerializer serializer = make();
    now += kPeriod - 5;
    serializer.flush();
    serializer.queue(Installed("a.bin"));
    now += 10;
    EXPECT_FALSE(serializer.process());
    EXPECT_EQ(serializer.installedBatchSize(), 1u);
}

namespace {

// Records every flush to the disk in the callback's own call list, so that one list shows whether a
// file reached the disk before the batch naming it was stored. Flushes come from helper threads
// too; the callback's own calls only from the test's thread while no flush runs.
class SyncRecorder {
public:
    explicit SyncRecorder(OrvaneTest::RecordingSyncCallback& callback)
    {
        FileDataSync::setObserver([this, &callback](FileDataSync::Kind kind, const std::string& path) {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback.calls.push_back((kind == FileDataSync::Kind::FileData ? "data " : "folder ") + path);
        });
    }
    ~SyncRecorder() { FileDataSync::setObserver(nullptr); }

private:
    std::mutex m_mutex;
};

}  // namespace

TEST_F(DirtyFilesSerializerTest, VerifiedFilesReachTheDiskBeforeTheirBatchIsStored)
{
    OrvaneTest::TempDir root;
    const std::string downloads = root.path() + "/downloads";
    const std::string game = root.path() + "/game";
    Poco::File(downloads).createDirectories();
    Poco::File(game + "/data/maps").createDirectories();
    OrvaneTest::WriteFile(downloads + "/done.bin", "verified bytes");
    OrvaneTest::WriteFile(downloads + "/open.bin", "half");
    OrvaneTest::WriteFile(game + "/data/maps/one.map", "moved");
    OrvaneTest::WriteFile(game + "/top.txt", "moved");

    SyncRecorder recorder(callback);
    DirtyFilesSerializer serializer = make();
    serializer.queue(DownloadingFileInfo::Ptr(
        new DownloadingFileInfo(FT_GameFile, "done.bin", DFS_DownloadedAndVerified, downloads + "/done.bin")));
    // Still downloading: nothing it says vouches for its bytes, so nothing is flushed for it.
    serializer.queue(
        DownloadingFileInfo::Ptr(new DownloadingFileInfo(FT_GameFile, "open.bin", DFS_Downloading, downloads + "/open.bin")));
    serializer.queue(InstalledFileInfo::Ptr(
        new InstalledFileInfo(FT_GameFile, "data/maps/one.map", IFS_Verified, game + "/data/maps/one.map")));
    serializer.queue(InstalledFileInfo::Ptr(new InstalledFileInfo(FT_GameFile, "top.txt", IFS_Verified, game + "/top.txt")));
    serializer.flush();

    // Folders deepest first, up to the game folder and no further; then the installed batch; then
    // the verified file's data and its folder; then the downloading batch.
    EXPECT_EQ(callback.calls,
              (std::vector<std::string>{"folder " + game + "/data/maps", "folder " + game + "/data", "folder " + game,
                                        "installed-batch", "data " + downloads + "/done.bin", "folder " + downloads,
                                        "downloading-batch"}));
    EXPECT_TRUE(serializer.syncProblem().ok());
}

TEST_F(DirtyFilesSerializerTest, VerifiedFileThatCannotBeFlushedIsNotStoredAndTheProblemIsKept)
{
    OrvaneTest::TempDir root;
    OrvaneTest::WriteFile(root.path() + "/kept.bin", "bytes");
    SyncRecorder recorder(callback);
    DirtyFilesSerializer serializer = make();
    serializer.queue(DownloadingFileInfo::Ptr(
        new DownloadingFileInfo(FT_GameFile, "gone.bin", DFS_DownloadedAndVerified, root.path() + "/gone.bin")));
    serializer.queue(DownloadingFileInfo::Ptr(
        new DownloadingFileInfo(FT_GameFile, "kept.bin", DFS_DownloadedAndVerified, root.path() + "/kept.bin")));
    serializer.flush();

    ASSERT_EQ(callback.downloadingBatches.size(), 1u);
    EXPECT_EQ(callback.downloadingBatches[0], (std::vector<std::string>{"kept.bin"}));
    EXPECT_FALSE(serializer.syncProblem().ok());
    EXPECT_NE(serializer.syncProblem().message().find(root.path() + "/gone.bin"), std::string::npos)
        << serializer.syncProblem().message();
    EXPECT_EQ(serializer.syncProblem().errorNumber(), ENOENT);
}

namespace {

// A sink that stores nothing and answers each call with the next of its outcomes.
class ScriptedSink : public IFileRecordSink {
public:
    std::vector<Status> outcomes;
    std::vector<size_t> batchSizes;

    Status storeFiles(const InstalledFiles& files) override { return next(files.size()); }
    Status storeFiles(const DownloadingFiles& files) override { return next(files.size()); }

private:
    Status next(size_t size)
    {
        batchSizes.push_back(size);
        if (outcomes.empty()) return Status::OK();
        Status status = outcomes.front();
        outcomes.erase(outcomes.begin());
        return status;
    }
};

}  // namespace

// Batches go to the sink the owner passes in; the first one it could not store is kept with its
// reason, and later ones, stored or not, do not replace it.
TEST_F(DirtyFilesSerializerTest, BatchTheSinkCouldNotStoreIsKeptWithItsReason)
{
    ScriptedSink sink;
    const Status full = Status::IOError("cannot store file records of product", "1207658924", ENOSPC);
    sink.outcomes = {Status::OK(), full, Status::Error("cannot store file records of product", "1207658924", "later")};
    DirtyFilesSerializer serializer(sink, abort, [this] { return now; });

    serializer.queue(Installed("a"));
    serializer.queue(Installed("a"));
    serializer.queue(Installed("b"));
    serializer.flush();
    EXPECT_TRUE(serializer.storeProblem().ok());
    for (const char* path : {"c", "d"}) {
        serializer.queue(Downloading(path));
        serializer.flush();
    }
    EXPECT_EQ(sink.batchSizes, (std::vector<size_t>{2, 1, 1}));
    EXPECT_FALSE(serializer.storeProblem().ok());
    EXPECT_EQ(serializer.storeProblem().message(), full.message());
    // The callback of the fixture heard nothing: the sink took every batch.
    EXPECT_TRUE(callback.calls.empty());

    // Forgotten, the failures so far no longer count; the next one is kept again.
    serializer.forgetStoreProblem();
    EXPECT_TRUE(serializer.storeProblem().ok());
    const Status denied = Status::IOError("cannot store file records of product", "1207658924", EACCES);
    sink.outcomes = {denied};
    serializer.queue(Downloading("e"));
    serializer.flush();
    EXPECT_EQ(serializer.storeProblem().message(), denied.message());
}
