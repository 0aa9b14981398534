// Measures the product databases on real files in a private temporary folder: a product of
// 50,000 file records written and read back in the current format and in version 1, migrated
// from version 1, a batch of 1,000 file updates, and 1,000 products written to and loaded from
// the index. Prints one line per measurement (best and median of several runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "client/ProductInfo.h"
#include "common/Utilities.h"
#include "serialization/DBInfo.h"
#include "serialization/ProductStore.h"
#include "serialization/SQLiteSession.h"
#include "serialization/StorageDBSerializer.h"
#include "serialization/StorageDBSerializer_Version1.h"

using namespace OrvaneClient;

namespace {

constexpr size_t FILE_RECORDS = 50000;
// Counted within FILE_RECORDS, not on top of it. It must not exceed that number, or the unsigned
// subtraction in MakeProduct would wrap.
constexpr size_t DOWNLOADING = 5000;
constexpr size_t INDEXED_PRODUCTS = 1000;
// Must be at least 1, since Measure reads the first of the sorted times. With an odd number the
// middle element is the true median.
constexpr int RUNS = 5;

std::string Hex(size_t i)
{
    // Room for 32 hex digits and the terminating NUL. The same index gives the same text in every
    // run: 1 becomes 24 zeros followed by 9e3779b1.
    char text[40];
    std::snprintf(text, sizeof(text), "%032zx", i * 2654435761u);
    return text;
}

// 45,000 installed files and 5,000 downloading ones: most small, some medium, a few big.
ProductInfo::Ptr MakeProduct(const std::string& gameId)
{
    ProductInfo::Ptr product(new ProductInfo(gameId));
    product->setLocalPath("/games/" + gameId);
    product->setDownloadsPath("/downloads/" + gameId);
    product->setSupportPath("/support/" + gameId);
    for (size_t i = 0; i < 20; ++i) {
        const std::string path = "data/dir" + std::to_string(i);
        product->setDirInfo(path, DirInfo(new RemoteDirDefinition(false, path), DirInfo::STATE_DONE));
    }
    product->addRedistInfo(RedistInfo("__redist/runtime.sh", "-s", true));
    product->onInstallerExecuted(RemoteSupportInfo(gameId, "__support/setup.sh", ""));
    for (size_t i = 0; i < FILE_RECORDS - DOWNLOADING; ++i) {
        // Files go round the 20 folders in turn, 2,250 to each: file 45 becomes
        // data/dir5/file45.dat.
        const std::string path = "data/dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".dat";
        InstalledFileInfo::Ptr file(
            new InstalledFileInfo(FT_GameFile, path, IFS_Verified, product->getLocalPath() + "/" + path));
        file->setHash(Hex(i));
        file->setSize(1000 + i);
        product->getFiles().addInstalledFileInfo(file);
    }
    for (size_t i = 0; i < DOWNLOADING; ++i) {
        const std::string path = "pack/chunk" + std::to_string(i) + ".bin";
        // Of 5,000 files, the 10 at multiples of 500 get 1,000 parts, the other 90 at multiples of
        // 50 get 100, and the rest get 1 to 8. The test for 500 must come first, because those
        // numbers are multiples of 50 too.
        const uint16_t parts = i % 500 == 0 ? 1000 : i % 50 == 0 ? 100 : static_cast<uint16_t>(1 + i % 8);
        DownloadingFileInfo::Ptr file(new DownloadingFileInfo(FT_GameFile, path, DFS_Downloading,
                                                              product->getDownloadsPath() + "/" + path));
        file->setSize(uint64_t(parts) * FileParts::FIXED_PART_SIZE);
        file->getParts().setPartInfo(parts);
        // Marks every second part, so each file is left partly done: file 12 has 5 parts, of which
        // 0, 2 and 4 are marked. Only a file of one part ends up with all of them marked.
        for (uint32_t p = 0; p < parts; p += 2) file->getParts().markPart(p);
        product->getFiles().addDownloadingFileInfo(file);
    }
    return product;
}

ProductInfo::Ptr MakeIndexed(size_t i)
{
    // Gives ten-digit ids from 1000000000 to 1000000999. The second id of each product adds a "1"
    // and so has eleven digits, which keeps it apart from the first id of any other product.
    const std::string gameId = std::to_string(1000000000 + i);
    ProductInfo::Ptr product(new ProductInfo(gameId));
    product->setTimestamp(1400000000000ULL + i);
    product->setProductState(PS_Installed, false);
    product->setLocalPath("/games/" + gameId);
    product->setDownloadsPath("/downloads/" + gameId);
    product->setSupportPath("/support/" + gameId);
    product->setLanguage("en");
    product->setRevisions(tRevisionList{gameId, gameId + "1"});
    for (const char* language : {"en", "de", "fr"}) product->languages.add_unique(LanguageInfo(language));
    LocString name;
    name.addString(LC_Neutral, "Game " + gameId);
    product->gameIDs.push_back(AvailableGameIDInfo(gameId, true, {}, name));
    product->gameIDs.push_back(AvailableGameIDInfo(gameId + "1", false, {gameId}, name));
    product->setRemoteIdentification(new ProductIdentification("", 0, tRevisionList{gameId}, "en"));
    return product;
}

// Times `run` RUNS times and prints the best and the median. `before` prepares each run outside
// the timed span. The first run that returns false prints FAILED and drops the times taken so far,
// so a `run` should also check its result, not just finish.
void Measure(const char* what, const std::function<bool()>& run, const std::function<void()>& before = nullptr)
{
    std::vector<double> ms;
    for (int i = 0; i < RUNS; ++i) {
        if (before) before();
        const auto start = std::chrono::steady_clock::now();
        if (!run()) {
            std::printf("%-58s FAILED\n", what);
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 5 sorted times the median is ms[2], the third.
    std::printf("%-58s best %9.1f ms   median %9.1f ms\n", what, ms.front(), ms[ms.size() / 2]);
}

// Adds up file lengths through all subfolders. A path may be a file or a folder, and a missing one
// counts as 0.
uint64_t FolderBytes(const std::string& path)
{
    Poco::File file(path);
    if (!file.exists()) return 0;
    if (!file.isDirectory()) return file.getSize();
    uint64_t total = 0;
    std::vector<std::string> names;
    file.list(names);
    for (const auto& name : names) total += FolderBytes(path + "/" + name);
    return total;
}

}  // namespace

int main()
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/orvane-bench-db-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    // Set before StorageDBSerializer::Start(), so the variable is in place before the storage code
    // first runs.
    setenv("ORVANE_SUPPORT_ROOT", root.c_str(), 1);
    StorageDBSerializer::Start();
    // Scope timers and error lines would swamp the measurements.
    Poco::Logger::root();
    // The empty name matches every logger that exists, and root() above has made sure the root one
    // does; loggers created later inherit its channel.
    Poco::Logger::setChannel("", new Poco::NullChannel);

    auto product = MakeProduct("1207658924");
    std::printf("product: %zu installed + %zu downloading file records\n", product->getFiles().installed().size(),
                product->getFiles().downloading().size());

    // Must stay the first measurement: the read, the updates and the size printed below all work
    // on the product it leaves on disk.
    Measure("current format: SerializeProduct (full write)", [&] { return StorageDBSerializer::SerializeProduct(*product); });
    // Each run reads into a new ProductInfo, and counts as a success only if 45,000 + 5,000
    // records come back.
    Measure("current format: DeserializeProduct", [&] {
        ProductInfo read("1207658924");
        return StorageDBSerializer::DeserializeProduct("1207658924", read) &&
               read.getFiles().installed().size() + read.getFiles().downloading().size() == FILE_RECORDS;
    });
    // Takes the first 1,000 downloading files in the container's order. The entries are the
    // product's own objects, not copies.
    std::vector<DownloadingFileInfo::Ptr> batch;
    for (const auto& entry : product->getFiles().downloading()) {
        if (batch.size() == 1000) break;
        batch.push_back(entry.second);
    }
    Measure("current format: UpdateFilesInProduct, 1,000 downloading files",
            [&] { return StorageDBSerializer::UpdateFilesInProduct("1207658924", batch); });
    // The batches an install stores every 10 seconds: through the static operation, which opens
    // the product's records around each call, and through the records held open for the run.
    std::vector<DownloadingFileInfo::Ptr> small(batch.begin(), batch.begin() + 50);
    // Stores the same 50 files 20 times over, which makes 1,000 record writes, as many as the
    // single batch above.
    Measure("current format: UpdateFilesInProduct, 20 x 50 files, reopened",
            [&] {
                for (int i = 0; i < 20; ++i) {
                    if (!StorageDBSerializer::UpdateFilesInProduct("1207658924", small)) return false;
                }
                return true;
            });
    // The one opening is part of the timed run. A null store skips the loop and turns into false
    // at the end, so it shows as FAILED.
    Measure("current format: ProductStore::storeFiles, 20 x 50 files, open", [&] {
        Status status;
        ProductStore::Ptr store = ProductStore::Open("1207658924", status);
        for (int i = 0; store && i < 20; ++i) {
            if (!store->storeFiles(small).ok()) return false;
        }
        return bool(store);
    });
    std::printf("current format: %.1f MiB on disk\n",
                FolderBytes(StorageDBSerializer::getStoragePath() + "/1207658924") / 1048576.0);

    const std::string v1Path = StorageDBSerializer::getDBpath("v1");
    // Writes the same product under the name "v1", apart from the database in the current format,
    // so neither set of measurements disturbs the other.
    auto writeVersion1 = [&] {
        StorageDBSerializer_Version1 format;
        return format.openDB("v1") && format.serializeToDB(*product);
    };
    Measure("version 1: serializeToDB (full write)", writeVersion1);
    Measure("version 1: deserializeFromDB", [&] {
        StorageDBSerializer_Version1 format;
        ProductInfo read("v1");
        return format.openDB("v1") && format.deserializeFromDB(read);
    });
    // Taken before the migration below, while the database is still as version 1 wrote it.
    std::printf("version 1: %.1f MiB on disk\n", FolderBytes(v1Path) / 1048576.0);
    Measure(
        "migration from version 1 (DeserializeProduct)",
        [&] {
            ProductInfo read("v1");
            return StorageDBSerializer::DeserializeProduct("v1", read);
        },
        [&] {
            // Puts the version number back to 1 before each run, untimed, so that
            // DeserializeProduct meets a version 1 database every time and not only in the first
            // run. Only the number is stored here, not the records; the session goes out of scope
            // before the clock starts.
            SQLiteSession session(v1Path);
            DBInfo::Store(session, 1);
        });

    // Built once and outside the timing, so the index measurements cover storage work and not the
    // making of products.
    StorageDBSerializer::ProductList indexed;
    for (size_t i = 0; i < INDEXED_PRODUCTS; ++i) indexed.push_back(MakeIndexed(i));
    Measure("index: SerializeIndex, 1,000 products", [&] { return StorageDBSerializer::SerializeIndex(indexed); });
    // Reads the index the measurement above wrote, and fails unless all 1,000 products return.
    Measure("index: DeserializeIndex, 1,000 products", [&] {
        StorageDBSerializer::ProductList read;
        return StorageDBSerializer::DeserializeIndex(read) && read.size() == INDEXED_PRODUCTS;
    });
    // Needs the full index from above, since the point is the cost of changing one entry among
    // many.
    Measure("index: UpdateProductInIndex, one product among 1,000",
            [&] { return StorageDBSerializer::UpdateProductInIndex(*indexed.front()); });

    // The storage is shut down before the folder that holds its files is deleted.
    StorageDBSerializer::Shutdown();
    Utilities::DeleteFileOrDirectory(root);
    return 0;
}
