// A process killed in the middle of a product write must leave the previous product or the new
// one, never a mix. A writer process (this test program started again in writer mode) writes
// generation after generation and reports each finished write on a pipe; the test kills it with
// SIGKILL at varying points, then reads the product and checks that every record carries one
// generation, no older than the last write reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/ProductInfo.h"
#include "serialization/DBInfo.h"
#include "serialization/SQLiteSession.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageDBSerializer_Version1.h"
#include "serialization/StorageTestProducts.h"
#include "support/TempDir.h"

extern char** environ;

using namespace OrvaneClient;

namespace {

const char* const GAME_ID = "4242";
const char* const MODE_VARIABLE = "ORVANE_DURABILITY_WRITER";
const char* const FD_VARIABLE = "ORVANE_DURABILITY_FD";
const char* const START_VARIABLE = "ORVANE_DURABILITY_START";

constexpr size_t INSTALLED = 300, DOWNLOADING = 40, REDISTS = 5, SUPPORT = 3, DIRS = 20, LINKS = 5;

std::string Gen(int64_t generation)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%032lld", static_cast<long long>(generation));
    return text;
}

std::vector<InstalledFileInfo::Ptr> InstalledGeneration(const ProductInfo& product, int64_t generation)
{
    std::vector<InstalledFileInfo::Ptr> files;
    for (size_t i = 0; i < INSTALLED; ++i) {
        files.push_back(OrvaneTest::MakeInstalled(product, "inst/" + std::to_string(i), Gen(generation)));
    }
    return files;
}

// Every record of generation `generation`: texts carry it, and each downloading file has one part
// marked that depends on it. Downloading files use all three store sizes.
ProductInfo::Ptr MakeGeneration(int64_t generation)
{
    ProductInfo::Ptr product(new ProductInfo(GAME_ID));
    product->setLocalPath("/games/k");
    product->setDownloadsPath("/downloads/k");
    for (size_t i = 0; i < SUPPORT; ++i) {
        product->onInstallerExecuted(RemoteSupportInfo(GAME_ID, "__support/s" + std::to_string(i), Gen(generation)));
    }
    for (size_t i = 0; i < REDISTS; ++i) {
        product->addRedistInfo(RedistInfo("__redist/r" + std::to_string(i), Gen(generation), true));
    }
    for (size_t i = 0; i < DIRS; ++i) {
        const std::string path = "dir/" + std::to_string(i);
        product->setDirInfo(path, DirInfo(new RemoteDirDefinition(false, path), DirInfo::STATE_DONE));
    }
    const uint16_t partCounts[] = {10, 100, 400};
    for (size_t i = 0; i < DOWNLOADING; ++i) {
        const uint16_t parts = partCounts[i % 3];
        auto file = OrvaneTest::MakeDownloading(*product, "dl/" + std::to_string(i), parts,
                                                {static_cast<uint32_t>(generation % parts)});
        file->setHash(Gen(generation));
        product->getFiles().addDownloadingFileInfo(file);
    }
    for (const auto& file : InstalledGeneration(*product, generation)) product->getFiles().addInstalledFileInfo(file);
    for (size_t i = 0; i < LINKS; ++i) {
        product->getLinks().addInstalledSymLinkInfo(
            new InstalledSymLinkInfo("link/" + std::to_string(i), Gen(generation), "f"));
    }
    return product;
}

void Acknowledge(int fd, int64_t generation)
{
    if (write(fd, &generation, sizeof(generation)) != sizeof(generation)) _exit(3);
}

// Odd generations rewrite the whole product, even ones update the installed files in one batch.
[[noreturn]] void RunWriter(const std::string& mode, int fd, int64_t start)
{
    StorageDBSerializer::Start();
    if (mode == "migrate") {
        Acknowledge(fd, -1);
        ProductInfo product(GAME_ID);
        Acknowledge(fd, StorageDBSerializer::DeserializeProduct(GAME_ID, product) ? 1 : 0);
        pause();
        _exit(0);
    }
    StorageDBSerializer_Version1 version1;
    if (mode == "v1" && !version1.openDB(GAME_ID)) _exit(2);
    for (int64_t generation = start;; ++generation) {
        auto product = MakeGeneration(generation);
        bool written;
        if (mode == "v1") {
            written = generation % 2 ? version1.serializeToDB(*product)
                                     : version1.serializeFilesToDB(InstalledGeneration(*product, generation));
        } else {
            written = generation % 2 ? StorageDBSerializer::SerializeProduct(*product)
                                     : StorageDBSerializer::UpdateFilesInProduct(
                                           GAME_ID, InstalledGeneration(*product, generation));
        }
        if (!written) _exit(4);
        Acknowledge(fd, generation);
    }
}

// Turns this program into the writer when the test started it as one.
class WriterEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* mode = std::getenv(MODE_VARIABLE);
        if (!mode) return;
        RunWriter(mode, std::atoi(std::getenv(FD_VARIABLE)), std::atoll(std::getenv(START_VARIABLE)));
    }
};
const auto* const g_writerEnvironment = ::testing::AddGlobalTestEnvironment(new WriterEnvironment);

class Writer {
public:
    Writer(const std::string& mode, int64_t start)
    {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        m_read = fds[0];
        // The child execs at once; everything it needs is prepared before the fork.
        std::vector<std::string> variables = {std::string(MODE_VARIABLE) + "=" + mode,
                                              std::string(FD_VARIABLE) + "=" + std::to_string(fds[1]),
                                              std::string(START_VARIABLE) + "=" + std::to_string(start)};
        for (char** entry = environ; *entry; ++entry) variables.push_back(*entry);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(&variable[0]);
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=StorageDurabilityTest.*";
        std::string program = "/proc/self/exe";
        char* argv[] = {&program[0], &filter[0], nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            execve("/proc/self/exe", argv, envp.data());
            _exit(127);
        }
        close(fds[1]);
    }

    ~Writer()
    {
        kill();
        close(m_read);
    }

    // Blocks until the writer reports a write; false when it ended instead.
    bool next(int64_t& generation)
    {
        size_t got = 0;
        char* out = reinterpret_cast<char*>(&generation);
        while (got < sizeof(generation)) {
            const ssize_t n = read(m_read, out + got, sizeof(generation) - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    // Kills the writer and returns the last write it reported.
    int64_t kill(int64_t last = -1)
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            int64_t generation;
            while (next(generation)) last = generation;
        }
        return last;
    }

private:
    pid_t m_pid = -1;
    int m_read = -1;
};

struct Generations {
    std::set<std::string> installed;
    std::set<std::string> rest;
};

// Checks the counts and collects the generations the records carry.
Generations Collect(const ProductInfo& product)
{
    Generations found;
    EXPECT_EQ(product.getFiles().installed().size(), INSTALLED);
    EXPECT_EQ(product.getFiles().downloading().size(), DOWNLOADING);
    EXPECT_EQ(product.getRedists().size(), REDISTS);
    EXPECT_EQ(product.getLocalSupportList().size(), SUPPORT);
    EXPECT_EQ(product.getDirs().size(), DIRS);
    EXPECT_EQ(product.getLinks().installed().size(), LINKS);
    for (const auto& entry : product.getFiles().installed()) found.installed.insert(entry.second->getFileInfo().getHash());
    for (const auto& entry : product.getFiles().downloading()) {
        const std::string& gen = entry.second->getFileInfo().getHash();
        found.rest.insert(gen);
        const auto& parts = entry.second->getParts();
        EXPECT_EQ(parts.getMarkedPartsCount(), 1u) << entry.first;
        EXPECT_TRUE(parts.getPartState(static_cast<uint32_t>(std::atoll(gen.c_str()) % parts.getPartsCount())))
            << entry.first;
    }
    for (const auto& redist : product.getRedists()) found.rest.insert(redist.argument);
    for (const auto& support : product.getLocalSupportList()) found.rest.insert(support.argument);
    for (const auto& link : product.getLinks().installed()) found.rest.insert(link.second->getFullTargetPath());
    return found;
}

class StorageDurabilityTest : public ::testing::Test {
protected:
    void SetUp() override { StorageDBSerializer::Start(); }
    void TearDown() override { StorageDBSerializer::Shutdown(); }

    // Starts writers of `mode` one after another, kills each inside a write, and checks what the
    // reader sees after each kill.
    template <typename Read>
    void KillDuringWrites(const std::string& mode, Read read)
    {
        int64_t lastFull = 1;
        int64_t next = 2;
        const int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Writer writer(mode, next);
            int64_t acknowledged = next - 1;
            // Times one rewrite and one batch, then kills the writer at a point that moves through
            // the next rewrite (even rounds) or batch (odd rounds) from round to round.
            using Clock = std::chrono::steady_clock;
            Clock::duration took[2] = {};
            ASSERT_TRUE(writer.next(acknowledged));
            auto last = Clock::now();
            for (int writes = 0; writes < 2; ++writes) {
                ASSERT_TRUE(writer.next(acknowledged));
                took[acknowledged % 2] = Clock::now() - last;
                last = Clock::now();
            }
            const int64_t target = round % 2 == 0 ? 1 : 0;
            if ((acknowledged + 1) % 2 != target) ASSERT_TRUE(writer.next(acknowledged));
            const int step = round / 2, steps = rounds / 2;
            std::this_thread::sleep_for(took[target] * (2 * step + 1) / (2 * steps));
            acknowledged = writer.kill(acknowledged);

            ProductInfo product(GAME_ID);
            ASSERT_TRUE(read(product));
            const Generations found = Collect(product);
            ASSERT_EQ(found.installed.size(), 1u) << "installed files of different writes";
            ASSERT_EQ(found.rest.size(), 1u) << "records of different writes";
            const int64_t installed = std::atoll(found.installed.begin()->c_str());
            const int64_t full = std::atoll(found.rest.begin()->c_str());
            if (acknowledged % 2) lastFull = acknowledged;
            // Every reported write survived; at most the one in progress was added.
            EXPECT_GE(installed, acknowledged);
            EXPECT_LE(installed, acknowledged + 1);
            EXPECT_EQ(full % 2, 1);
            EXPECT_GE(full, lastFull);
            EXPECT_LE(full, installed);
            lastFull = full;
            next = installed + 1;
        }
    }

    OrvaneTest::SupportRootScope root;
};

}  // namespace

TEST_F(StorageDurabilityTest, KilledWriterLeavesOneWholeProductInTheCurrentFormat)
{
    auto first = MakeGeneration(1);
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*first));
    KillDuringWrites("v2", [](ProductInfo& product) { return StorageDBSerializer::DeserializeProduct(GAME_ID, product); });
}

TEST_F(StorageDurabilityTest, KilledWriterLeavesOneWholeProductInVersion1)
{
    auto first = MakeGeneration(1);
    OrvaneClient::Utilities::CreateDirectoryForFile(StorageDBSerializer::getDBpath(GAME_ID));
    {
        StorageDBSerializer_Version1 format;
        ASSERT_TRUE(format.openDB(GAME_ID));
        ASSERT_TRUE(format.serializeToDB(*first));
    }
    KillDuringWrites("v1", [](ProductInfo& product) {
        StorageDBSerializer_Version1 format;
        const bool read = format.openDB(GAME_ID) && format.deserializeFromDB(product);
        format.closeDB(GAME_ID);
        return read;
    });
}

// A migration killed at any point is done again by the next read, which finds every record.
TEST_F(StorageDurabilityTest, KilledMigrationIsRedoneWithEveryRecord)
{
    const std::vector<int> pausesMs = {0, 5, 20, 50, 100, 200, 400};
    for (size_t round = 0; round < pausesMs.size(); ++round) {
        SCOPED_TRACE("pause " + std::to_string(pausesMs[round]) + " ms");
        OrvaneClient::Utilities::DeleteFileOrDirectory(root.path() + "/Storage");
        auto product = MakeGeneration(7);
        OrvaneClient::Utilities::CreateDirectoryForFile(StorageDBSerializer::getDBpath(GAME_ID));
        {
            StorageDBSerializer_Version1 format;
            ASSERT_TRUE(format.openDB(GAME_ID));
            ASSERT_TRUE(format.serializeToDB(*product));
            SQLiteSession session(StorageDBSerializer::getDBpath(GAME_ID));
            ASSERT_TRUE(DBInfo::Store(session, 1));
        }
        Writer writer("migrate", 0);
        int64_t started = 0;
        ASSERT_TRUE(writer.next(started));
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[round]));
        writer.kill();

        ProductInfo read(GAME_ID);
        read.setDownloadsPath(product->getDownloadsPath());
        ASSERT_TRUE(StorageDBSerializer::DeserializeProduct(GAME_ID, read));
        const Generations found = Collect(read);
        EXPECT_EQ(found.installed, std::set<std::string>{Gen(7)});
        EXPECT_EQ(found.rest, std::set<std::string>{Gen(7)});
        SQLiteSession session(StorageDBSerializer::getDBpath(GAME_ID));
        EXPECT_EQ(StorageDBSerializer::FetchVersion(session), 2);
    }
}
