#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subsystems/DirtyFilesSerializer.h"
#include "support/LogCapture.h"
#include "support/RecordingSyncCallback.h"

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
