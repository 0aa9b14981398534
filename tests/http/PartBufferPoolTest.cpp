#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/PartBufferPool.h"

using OrvaneClient::PartBufferPool;

namespace {

const size_t kPart = 1024 * 1024;

TEST(PartBufferPoolTest, AGivenPartBufferIsTakenAgainWithoutANewAllocation)
{
    PartBufferPool pool;
    std::string first = pool.take(kPart);
    ASSERT_EQ(first.size(), kPart);
    first[0] = 'x';
    const char* memory = first.data();
    pool.give(std::move(first));
    EXPECT_EQ(pool.kept(), 1u);

    // The same size, a smaller one and the same again all reuse the one buffer.
    for (const size_t size : {kPart, kPart / 2, kPart}) {
        std::string again = pool.take(size);
        EXPECT_EQ(again.size(), size);
        EXPECT_EQ(again.data(), memory) << size;
        EXPECT_EQ(pool.kept(), 0u);
        pool.give(std::move(again));
    }

    // A larger part does not fit: a new buffer, and the kept one that did not fit is freed, so
    // that parts of changing sizes do not leave a buffer of each size behind.
    std::string larger = pool.take(6 * kPart);
    EXPECT_EQ(larger.size(), 6 * kPart);
    EXPECT_EQ(pool.kept(), 0u);

    // A new buffer is made to the next whole MiB: a part a little larger than the last still fits.
    PartBufferPool grains;
    std::string odd = grains.take(kPart + 1);
    EXPECT_EQ(odd.size(), kPart + 1);
    const char* oddMemory = odd.data();
    grains.give(std::move(odd));
    EXPECT_EQ(grains.take(2 * kPart).data(), oddMemory);
}

// Zip parts differ in size: answers of growing sizes, at most three at once, never leave more
// buffers behind than were needed at once, and the largest are the ones kept.
TEST(PartBufferPoolTest, PartsOfChangingSizesLeaveNoMoreBuffersThanWereNeededAtOnce)
{
    PartBufferPool pool;
    size_t size = 5 * kPart;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::string> atOnce;
        for (int i = 0; i < 3; ++i) atOnce.push_back(pool.take(size += 4096));
        EXPECT_EQ(pool.kept(), 0u) << "round " << round;
        for (auto& buffer : atOnce) pool.give(std::move(buffer));
        EXPECT_EQ(pool.kept(), 3u) << "round " << round;
    }
    // What is kept fits every part up to the last size taken.
    std::vector<std::string> again;
    for (int i = 0; i < 3; ++i) again.push_back(pool.take(size - 2 * 4096));
    EXPECT_EQ(pool.kept(), 0u);
}

TEST(PartBufferPoolTest, KeepsOnlyPartSizedBuffersAndAtMostItsLimitUntilTrimmed)
{
    struct Case {
        const char* name;
        size_t capacity;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a reply to a small request", 4096, false},
        {"just below a part's size", PartBufferPool::kSmallest - 1, false},
        {"a 1 MiB part", kPart, true},
        {"a 6 MiB part", 6 * kPart, true},
        {"larger than any part", PartBufferPool::kLargest + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartBufferPool pool;
        std::string buffer;
        buffer.reserve(c.capacity);
        pool.give(std::move(buffer));
        EXPECT_EQ(pool.kept(), c.kept ? 1u : 0u);
    }

    PartBufferPool pool;
    for (size_t i = 0; i < PartBufferPool::kKept + 3; ++i) pool.give(std::string(kPart, 'p'));
    EXPECT_EQ(pool.kept(), PartBufferPool::kKept);
    pool.trim();
    EXPECT_EQ(pool.kept(), 0u);
    // After a trim a part is read into a new buffer.
    EXPECT_EQ(pool.take(kPart).size(), kPart);
}

// Buffers are taken on the HTTP threads and given back on the installer's: many threads at once
// never share a buffer, and the pool never holds more than its limit.
TEST(PartBufferPoolTest, ThreadsTakingAndGivingNeverShareABuffer)
{
    PartBufferPool pool;
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&pool, &shared, t] {
            for (int i = 0; i < 200; ++i) {
                std::string buffer = pool.take(kPart / 4);
                const char mark = static_cast<char>('a' + t);
                buffer.assign(kPart / 4, mark);
                std::this_thread::yield();
                if (buffer.find_first_not_of(mark) != std::string::npos) shared = true;
                pool.give(std::move(buffer));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(shared.load());
    EXPECT_LE(pool.kept(), PartBufferPool::kKept);
    EXPECT_GE(pool.kept(), 1u);
}

}  // namespace
