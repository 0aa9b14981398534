/*
 * Checks MD5 hashing of files at four levels: the static calculateHash, a single operation run
 * through doWork, operations queued on a pool, and the batch call calculateHashes. Generated file
 * contents go to a temporary folder, and Md5sum supplies the expected value independently of the
 * code under test. Failure cases look at the Status and the feedback as well as the missing hash.
 * For the pool, HashOwner queues operations and collects their feedback by polling, so a test must
 * call waitFor before it reads the collected hashes.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NotificationQueue.h>

#include "subsystems/CalculateHashOperation.h"
#include "support/LogCapture.h"
#include "subsystems/NotificationsManager.h"
#include "subsystems/OperationsManager.h"
#include "support/TempDir.h"
#include "support/SystemMd5.h"

using namespace OrvaneClient;
using OrvaneTest::Md5sum;

namespace {

// Bytes that differ from chunk to chunk, so a skipped or repeated chunk changes the hash.
std::string Contents(size_t size)
{
    std::string bytes(size, '\0');
    // The state must start nonzero: the shifts and xors below turn zero into zero, which would
    // fill the file with identical bytes. The fixed start makes the contents repeatable, and a
    // shorter file is a prefix of a longer one.
    uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// Runs one operation to its end on the calling thread and hands back its feedback as the concrete
// type. The result is null if doWork returned nothing or another kind of feedback, so callers
// assert it before use.
std::unique_ptr<CalculateHashFeedback> RunOperation(const std::string& label, const std::string& fullPath,
                                                    bool abort = false)
{
    std::atomic<bool> abortFlag{abort};
    CalculateHashOperation operation(label, fullPath);
    std::unique_ptr<OperationFeedback> feedback = operation.doWork(abortFlag);
    auto* typed = dynamic_cast<CalculateHashFeedback*>(feedback.get());
    if (!typed) return nullptr;
    // Ownership moves from the base pointer to the typed one. Without the release both would
    // delete the same object.
    feedback.release();
    return std::unique_ptr<CalculateHashFeedback>(typed);
}

}  // namespace

TEST(CalculateHashOperationTest, HashMatchesMd5sumAcrossChunkBoundaries)
{
    OrvaneTest::TempDir dir;
    const size_t chunk = CalculateHashOperation::kChunkSize;
    // The sizes sit on and around the chunk edge: no data, one byte, one short of a chunk, exactly
    // one, one over, and three full chunks followed by a partial one of 17 bytes.
    for (const size_t size : {size_t(0), size_t(1), chunk - 1, chunk, chunk + 1, 3 * chunk + 17, size_t(1) << 20}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string path = dir.file("file-" + std::to_string(size) + ".bin");
        OrvaneTest::WriteFile(path, Contents(size));
        const std::string expected = Md5sum(path);
        // An MD5 digest is 32 hex digits. Checking the reference first keeps an empty or cut-off
        // expected value from being compared as if it were a hash.
        ASSERT_EQ(expected.size(), 32u);

        std::atomic<bool> abortFlag{false};
        std::string hash;
        EXPECT_TRUE(CalculateHashOperation::calculateHash(path, hash, abortFlag));
        EXPECT_EQ(hash, expected);
    }
}

TEST(CalculateHashOperationTest, FileThatCannotBeOpenedOrReadFailsNamingItAndTheReason)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    // A socket file exists but refuses to be opened, even for root (ENXIO); a folder opens but
    // cannot be read (EISDIR). Neither, nor a missing file, may pass for an empty file.
    const std::string socketPath = dir.file("socket.bin");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the terminating zero into sun_path.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        const char* name;
        std::string path;
        int errorNumber;
    };
    const Case cases[] = {
        {"missing", dir.file("missing.bin"), ENOENT},
        {"socket", socketPath, ENXIO},
        {"folder", dir.path(), EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> abortFlag{false};
        // A recognisable starting value shows that a failed call leaves the output string alone
        // rather than clearing it or storing a partial hash.
        std::string hash = "untouched";
        Status problem;
        EXPECT_FALSE(CalculateHashOperation::calculateHash(c.path, hash, abortFlag, &problem));
        EXPECT_EQ(hash, "untouched");
        EXPECT_EQ(problem.errorNumber(), c.errorNumber) << problem.message();
        EXPECT_EQ(problem.path(), c.path);
        // Counted before RunOperation hashes the same path a second time, so the single message
        // belongs to the direct call above.
        EXPECT_EQ(log.countContaining("Calculating hash for file " + c.path + " failed: "), 1u);

        auto feedback = RunOperation("label/" + std::string(c.name), c.path, false);
        ASSERT_TRUE(feedback);
        EXPECT_EQ(feedback->error(), 1);
        EXPECT_EQ(feedback->hash(), "");
        EXPECT_EQ(feedback->problem().errorNumber(), c.errorNumber);
    }
    ::close(listener);
}

TEST(CalculateHashOperationTest, AbortFailsWithoutAHashOrAProblem)
{
    OrvaneTest::TempDir dir;
    const std::string file = dir.file("data.bin");
    OrvaneTest::WriteFile(file, Contents(100000));
    std::atomic<bool> abortFlag{true};
    std::string hash = "untouched";
    // Starts as an error so that the ok() check below proves the call resets it. An abort is thus
    // told apart from a read failure: both return false, but only the failure carries a problem.
    Status problem = Status::Error("earlier", file, "left over");
    EXPECT_FALSE(CalculateHashOperation::calculateHash(file, hash, abortFlag, &problem));
    EXPECT_EQ(hash, "untouched");
    EXPECT_TRUE(problem.ok());

    auto feedback = RunOperation("label/aborted", file, true);
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->error(), 1);
    EXPECT_EQ(feedback->hash(), "");
    EXPECT_EQ(feedback->path(), "label/aborted");
}

TEST(CalculateHashOperationTest, OperationReportsHashUnderItsLabel)
{
    OrvaneTest::TempDir dir;
    const std::string file = dir.file("game/data.pak");
    OrvaneTest::WriteFile(file, Contents(40000));

    auto feedback = RunOperation("data.pak", file);
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->error(), 0);
    EXPECT_EQ(feedback->path(), "data.pak");
    EXPECT_EQ(feedback->hash(), Md5sum(file));
    EXPECT_EQ(feedback->getId(), Utilities::Hash64bit("CalculateHashFeedback"));
}

namespace {

// An owner that hashes files on a pool and gathers the results by label, as the scanner does.
class HashOwner {
public:
    // Registering only stores the handler. Results are handled when waitFor calls process, so the
    // map is filled on the waiting thread and needs no lock.
    HashOwner() : m_pool(m_results) { m_dispatch.registerHandler(&HashOwner::handleCalculateHash); }

    void hash(const std::string& label, const std::string& fullPath)
    {
        m_pool.performAsync(std::make_unique<CalculateHashOperation>(label, fullPath));
    }

    // Polls until the map holds count labels or 20 seconds have passed, so a lost result fails the
    // test instead of hanging it. The map is keyed by label, so two results with one label count
    // once; labels must be distinct.
    bool waitFor(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (hashes.size() < count && std::chrono::steady_clock::now() < deadline) {
            m_dispatch.process(*this, m_results);
            if (hashes.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return hashes.size() == count;
    }

    void handleCalculateHash(const CalculateHashFeedback& feedback)
    {
        // The word "error" cannot be mistaken for a hash of 32 hex digits, so one map comparison
        // covers successes and failures.
        hashes[feedback.path()] = feedback.error() == 0 ? feedback.hash() : "error";
    }

    std::map<std::string, std::string> hashes;

private:
    // Must stay declared before m_pool, which receives it in the constructor. Members are built in
    // this order and destroyed in reverse, so the queue outlives the pool.
    Poco::NotificationQueue m_results;
    OperationsManager m_pool;
    NotificationsManager<HashOwner> m_dispatch;
};

}  // namespace

TEST(CalculateHashOperationTest, PoolHashesManyFilesAndOwnerGetsEachResult)
{
    OrvaneTest::TempDir dir;
    HashOwner owner;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 24; ++i) {
        const std::string label = "f" + std::to_string(i);
        const std::string path = dir.file(label);
        // Sizes run from 1 byte to 115001, so the operations differ in length and may finish out
        // of order; matching by label makes that harmless.
        OrvaneTest::WriteFile(path, Contents(static_cast<size_t>(i) * 5000 + 1));
        expected[label] = Md5sum(path);
        owner.hash(label, path);
    }
    owner.hash("missing", dir.file("nothing-here"));
    expected["missing"] = "error";

    ASSERT_TRUE(owner.waitFor(expected.size()));
    EXPECT_EQ(owner.hashes, expected);
}

// Many files hashed two at a time come back in the order they were given, each as hashing it
// alone would give it, an unreadable one with its reason among them.
TEST(CalculateHashOperationTest, HashingManyFilesAtOnceKeepsTheirOrderAndTheirFailures)
{
    OrvaneTest::LogCapture log;
    OrvaneTest::TempDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < 24; ++i) {
        const std::string path = dir.file("file" + std::to_string(i) + ".bin");
        OrvaneTest::WriteFile(path, Contents(1000 + i * 9973));
        paths.push_back(path);
    }
    // The missing path lands at index 7 and pushes file7.bin to index 8. An implementation that
    // dropped the failure or moved it to the end would shift the later outcomes and fail the
    // comparison.
    paths.insert(paths.begin() + 7, dir.file("missing.bin"));

    const auto outcomes = CalculateHashOperation::calculateHashes(paths, 2);
    ASSERT_EQ(outcomes.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        if (i == 7) {
            EXPECT_FALSE(outcomes[i].hashed);
            EXPECT_EQ(outcomes[i].hash, "");
            EXPECT_EQ(outcomes[i].problem.errorNumber(), ENOENT);
            EXPECT_EQ(outcomes[i].problem.path(), paths[i]);
            continue;
        }
        EXPECT_TRUE(outcomes[i].hashed);
        EXPECT_TRUE(outcomes[i].problem.ok());
        EXPECT_EQ(outcomes[i].hash, Md5sum(paths[i]));
    }
    EXPECT_TRUE(CalculateHashOperation::calculateHashes({}, 2).empty());
}
