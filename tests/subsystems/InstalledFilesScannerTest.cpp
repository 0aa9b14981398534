#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>

#include "client/ProductInfo.h"
#include "subsystems/InstalledFilesScanner.h"
#include "support/LogCapture.h"
#include "support/RecordingSyncCallback.h"
#include "support/TempDir.h"
#include "support/SystemMd5.h"

using namespace OrvaneClient;
using OrvaneTest::Md5sum;

namespace {

const char* const kMd5OfX = "9dd4e461268c8034f5c8564e155c67a6";

class InstalledFilesScannerTest : public ::testing::Test {
protected:
    InstalledFilesScannerTest()
    {
        product->setLocalPath(dir.file("library"));
        product->setSupportPath(dir.file("support"));
        Poco::File(dir.file("library")).createDirectories();
        Poco::File(dir.file("support")).createDirectories();
    }

    std::string libraryFile(const std::string& relative, const std::string& contents)
    {
        const std::string path = dir.file("library/" + relative);
        OrvaneTest::WriteFile(path, contents);
        return path;
    }

    InstalledFileInfo::Ptr record(const std::string& relative, InstalledFileState state, const std::string& hash,
                                  uint64_t size, const std::string& fullPath)
    {
        InstalledFileInfo::Ptr file(new InstalledFileInfo(FT_GameFile, relative, state, fullPath));
        file->setHash(hash);
        file->setSize(size);
        product->getFiles().insertOrUpdateInstalledFileInfo(file);
        return file;
    }

    void remote(FileType type, const std::string& relative)
    {
        product->getFiles().addRemoteFileInfo(
            new RemoteFileDefinition(FileInformation(type, relative, "", 0), RemoteFileLocation("/file", 0)));
    }

    InstalledFileInfo::Ptr installed(const std::string& relative) const
    {
        return product->getFiles().findInstalledFileInfo(relative);
    }

    OrvaneTest::TempDir dir;
    ProductInfo::Ptr product{new ProductInfo("1700000001")};
    OrvaneTest::RecordingSyncCallback callback;
    AbortSignal::Ptr abort{new AbortSignal};
};

}  // namespace

TEST_F(InstalledFilesScannerTest, ScanReconcilesRecordsWithDiskAndHashesWhatIsNotVerified)
{
    OrvaneTest::LogCapture log;
    const std::string stale = "0123456789abcdef0123456789abcdef";
    record("verified.bin", IFS_Verified, stale, 5, libraryFile("verified.bin", "12345"));
    record("grown.bin", IFS_Verified, stale, 3, libraryFile("grown.bin", "1234567890"));
    record("empty-hash.bin", IFS_Verified, "", 5, libraryFile("empty-hash.bin", "abcde"));
    record("found.bin", IFS_FoundNotVerified, "", 5, libraryFile("found.bin", "fghij"));
    record("interrupted.bin", IFS_Hashing, stale, 5, libraryFile("interrupted.bin", "klmno"));
    const std::string vanishedPath = dir.file("library/vanished.bin");
    record("vanished.bin", IFS_Verified, stale, 5, vanishedPath);
    record("no-path.bin", IFS_Verified, stale, 5, "");
    libraryFile("dir/adopted.bin", "adopted");
    remote(FT_GameFile, "dir/adopted.bin");
    OrvaneTest::WriteFile(dir.file("support/helper.cfg"), "support file");
    remote(FT_SupportFile, "helper.cfg");
    remote(FT_GameFile, "never-downloaded.bin");
    remote(FT_GameFile, "verified.bin");

    InstalledFilesScanner scanner(product, callback, abort);
    scanner.scan();

    EXPECT_FALSE(installed("vanished.bin"));
    EXPECT_FALSE(installed("no-path.bin"));
    EXPECT_FALSE(installed("never-downloaded.bin"));
    EXPECT_EQ(log.count("File vanished.bin missing or has invalid path stored: " + vanishedPath,
                        Poco::Message::PRIO_WARNING),
              1u);
    EXPECT_EQ(log.count("File no-path.bin missing or has invalid path stored: ", Poco::Message::PRIO_WARNING), 1u);

    // A verified record keeps its hash: nothing rereads it, even when the size on disk changed.
    ASSERT_TRUE(installed("verified.bin"));
    EXPECT_EQ(installed("verified.bin")->getFileInfo().getHash(), stale);
    ASSERT_TRUE(installed("grown.bin"));
    EXPECT_EQ(installed("grown.bin")->getFileInfo().getHash(), stale);
    EXPECT_EQ(installed("grown.bin")->getFileInfo().getSize(), 10u);

    struct Hashed {
        const char* relative;
        std::string fullPath;
        uint64_t size;
    };
    const Hashed hashed[] = {
        {"empty-hash.bin", dir.file("library/empty-hash.bin"), 5},
        {"found.bin", dir.file("library/found.bin"), 5},
        {"interrupted.bin", dir.file("library/interrupted.bin"), 5},
        {"dir/adopted.bin", dir.file("library/dir/adopted.bin"), 7},
        {"helper.cfg", dir.file("support/helper.cfg"), 12},
    };
    for (const Hashed& expected : hashed) {
        SCOPED_TRACE(expected.relative);
        const InstalledFileInfo::Ptr file = installed(expected.relative);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->getState(), IFS_Verified);
        EXPECT_EQ(file->getFullPath(), expected.fullPath);
        EXPECT_EQ(file->getFileInfo().getHash(), Md5sum(expected.fullPath));
        EXPECT_EQ(file->getFileInfo().getSize(), expected.size);
    }
    EXPECT_EQ(installed("helper.cfg")->getFileInfo().getType(), FT_SupportFile);

    // Every changed record is stored once, in the one batch written at the end of the scan.
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"installed-batch"}));
    ASSERT_EQ(callback.installedBatches.size(), 1u);
    const std::multiset<std::string> stored(callback.installedBatches[0].begin(), callback.installedBatches[0].end());
    EXPECT_EQ(stored, (std::multiset<std::string>{"grown.bin", "empty-hash.bin", "found.bin", "interrupted.bin",
                                                  "dir/adopted.bin", "helper.cfg"}));
    EXPECT_EQ(log.count("Hashing product files starting for 1700000001"), 1u);
    EXPECT_EQ(log.countStartingWith("Hashing complete: "), 5u);
}

TEST_F(InstalledFilesScannerTest, AbortedBeforeScanTouchesNothing)
{
    record("vanished.bin", IFS_Verified, "", 5, dir.file("library/vanished.bin"));
    record("found.bin", IFS_FoundNotVerified, "", 5, libraryFile("found.bin", "fghij"));
    abort->set();

    InstalledFilesScanner scanner(product, callback, abort);
    scanner.scan();

    EXPECT_TRUE(installed("vanished.bin"));
    EXPECT_EQ(installed("found.bin")->getState(), IFS_FoundNotVerified);
    EXPECT_TRUE(callback.calls.empty());
}

// Each file is a named pipe: hashing it blocks until the test writes to it, and the test can see
// how many pipes have a reader, which is how many hashes run at once.
TEST_F(InstalledFilesScannerTest, HashesAtMostTwoFilesAtATime)
{
    const int kFiles = 6;
    std::vector<std::string> pipes;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir.file("library/pipe" + std::to_string(i));
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        pipes.push_back(path);
        record("pipe" + std::to_string(i), IFS_FoundNotVerified, "", 0, path);
    }

    InstalledFilesScanner scanner(product, callback, abort);
    std::atomic<bool> done{false};
    std::thread scanning([&] {
        scanner.scan();
        done = true;
    });

    // A writer opened for a pipe stays open until the test releases that hash with one byte:
    // closing it early would end the hash with no bytes at all.
    std::map<std::string, int> held;
    std::set<std::string> released;
    auto probe = [&] {
        for (const auto& path : pipes) {
            if (held.count(path) || released.count(path)) continue;
            // Opening a pipe's writing end without blocking succeeds only when a reader has it open.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) held[path] = fd;
        }
    };
    size_t mostAtOnce = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        probe();
        const size_t remaining = pipes.size() - released.size();
        if (held.size() >= 2 || (!held.empty() && held.size() == remaining)) {
            // Give a third hash, were one allowed, the time to show up before these finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            probe();
            mostAtOnce = std::max(mostAtOnce, held.size());
            for (const auto& entry : held) {
                EXPECT_EQ(::write(entry.second, "x", 1), 1);
                ::close(entry.second);
                released.insert(entry.first);
            }
            held.clear();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (const auto& entry : held) ::close(entry.second);
    // Whatever happened above, no hash may stay blocked on its pipe.
    for (const auto& path : pipes) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    scanning.join();

    EXPECT_EQ(mostAtOnce, 2u);
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE("pipe" + std::to_string(i));
        const InstalledFileInfo::Ptr file = installed("pipe" + std::to_string(i));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->getState(), IFS_Verified);
        EXPECT_EQ(file->getFileInfo().getHash(), kMd5OfX);
    }
}

// Abort comes from another thread while two hashes block on their pipes: the scan returns, stores
// nothing, and every file it started on stays unverified for the next scan.
TEST_F(InstalledFilesScannerTest, AbortWhileHashingStoresNothingAndLeavesFilesUnverified)
{
    const int kFiles = 4;
    std::vector<std::string> pipes;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir.file("library/pipe" + std::to_string(i));
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        pipes.push_back(path);
        record("pipe" + std::to_string(i), IFS_FoundNotVerified, "", 0, path);
    }

    InstalledFilesScanner scanner(product, callback, abort);
    std::atomic<bool> done{false};
    std::thread scanning([&] {
        scanner.scan();
        done = true;
    });

    // Wait until two hashes hold their pipes; a writer, once opened, stays open until released.
    std::map<std::string, int> held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (held.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& path : pipes) {
            if (held.count(path)) continue;
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) held[path] = fd;
        }
        if (held.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<int> writers;
    for (const auto& entry : held) writers.push_back(entry.second);
    EXPECT_EQ(writers.size(), 2u);

    // abort() waits for the running hashes, so they are released once it is under way.
    std::thread aborting([&] { scanner.abort(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A hash that sees the abort before its first read has already let go of its pipe; writing
    // to that one fails, which is fine (and must not raise SIGPIPE).
    ::signal(SIGPIPE, SIG_IGN);
    for (const int fd : writers) {
        (void)::write(fd, "x", 1);
        ::close(fd);
    }
    aborting.join();
    for (const auto& path : pipes) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    scanning.join();

    EXPECT_TRUE(done);
    EXPECT_TRUE(abort->isSet());
    EXPECT_TRUE(callback.calls.empty());
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE("pipe" + std::to_string(i));
        const InstalledFileInfo::Ptr file = installed("pipe" + std::to_string(i));
        ASSERT_TRUE(file);
        EXPECT_NE(file->getState(), IFS_Verified);
        EXPECT_EQ(file->getFileInfo().getHash(), "");
    }
}

// While a hash blocks, no result wakes the scan, yet its timed batches still go out on time: the
// wait ends at the end of each period, not only when a result arrives.
TEST_F(InstalledFilesScannerTest, TimedBatchesGoOutWhileAHashBlocks)
{
    OrvaneTest::LogCapture log;
    const std::string pipe = dir.file("library/pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    record("pipe", IFS_FoundNotVerified, "", 0, pipe);

    InstalledFilesScanner scanner(product, callback, abort, DirtyFilesSerializer::Clock(), 20000);
    std::thread scanning([&] { scanner.scan(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.countStartingWith("FilesSerializer flushing due to") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t flushesWhileBlocked = log.countStartingWith("FilesSerializer flushing due to");
    // The writer end opens once the hash has the pipe open for reading; closing it ends the hash.
    int writer = -1;
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (writer >= 0) {
        EXPECT_EQ(::write(writer, "x", 1), 1);
        ::close(writer);
    }
    scanning.join();

    EXPECT_GE(flushesWhileBlocked, 2u);
    EXPECT_EQ(installed("pipe")->getState(), IFS_Verified);
    EXPECT_EQ(installed("pipe")->getFileInfo().getHash(), kMd5OfX);
}

// abort() ends a scan that waits for a hash even when the scanner was given no abort signal.
TEST_F(InstalledFilesScannerTest, AbortWithoutASignalStillEndsTheWait)
{
    const std::string pipe = dir.file("library/pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    record("pipe", IFS_FoundNotVerified, "", 0, pipe);

    InstalledFilesScanner scanner(product, callback, AbortSignal::Ptr());
    std::atomic<bool> done{false};
    std::thread scanning([&] {
        scanner.scan();
        done = true;
    });
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(writer, 0);
    // abort() waits for the running hash, which ends when its writer closes.
    std::thread aborting([&] { scanner.abort(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(writer);
    aborting.join();
    scanning.join();

    EXPECT_TRUE(done);
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_NE(installed("pipe")->getState(), IFS_Verified);
}
