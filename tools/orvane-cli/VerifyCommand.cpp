// orvane-cli verify: hashes every file an installed game's records list and reports each one that
// is missing, cannot be read (with the OS's reason), or whose content no longer matches the hash
// it was installed with. Records that list no file at all are a failure too: "0 of 0 intact" would
// hide that the records were lost. Reads only this machine's records and files; nothing is
// downloaded or changed. Holds the game while it works, so it waits for (or reports) an install
// in progress instead of reading records being rewritten.
#include <algorithm>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "ManifestVerifier.h"
#include "StoredProduct.h"
#include "common/Utilities.h"
#include "serialization/StorageDBSerializer.h"
#include "subsystems/CalculateHashOperation.h"
#include "subsystems/InstalledFilesScanner.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "verify";

int Run(const std::vector<std::string>& arguments)
{
    StoredProduct store;
    int exitStatus = kExitFailure;
    const ProductInfo::Ptr product = store.loadFromArguments(kName, arguments, exitStatus);
    if (!product) return exitStatus;
    // A game registered from disk (imported, not yet installed by us) has no records yet: the
    // store's manifest says what to expect. Any other game without records lost them.
    if (product->getFiles().installed().empty() && product->getProductState() == PS_OfflineUnplayable) {
        return ManifestVerifier::Run(kName, *product);
    }
    const std::string gameId = product->getGameId();

    // In path order, so two runs print alike.
    std::vector<InstalledFileInfo::Ptr> files;
    for (const auto& entry : product->getFiles().installed()) files.push_back(entry.second);
    std::sort(files.begin(), files.end(), [](const InstalledFileInfo::Ptr& a, const InstalledFileInfo::Ptr& b) {
        return a->getFileInfo().path < b->getFileInfo().path;
    });

    if (files.empty()) {
        CliOutput::Error(kName, "the records of game " + gameId + " at " + StorageDBSerializer::getDBpath(gameId) +
                                    " list no installed file, so nothing can be checked; run orvane-cli install " +
                                    gameId + " to check and repair the game");
        return kExitDamaged;
    }

    // Two files hashed at a time, as an install's check does; the findings still come in path order.
    std::vector<bool> present(files.size());
    std::vector<std::string> toHash;
    for (size_t i = 0; i < files.size(); ++i) {
        present[i] = Utilities::GetFileExists(files[i]->getFullPath());
        if (present[i]) toHash.push_back(files[i]->getFullPath());
    }
    const std::vector<CalculateHashOperation::Outcome> hashes =
        CalculateHashOperation::calculateHashes(toHash, InstalledFilesScanner::kHashWorkers);

    size_t problems = 0;
    size_t unreadable = 0;
    uint64_t bytes = 0;
    size_t hashed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const InstalledFileInfo::Ptr& file = files[i];
        const std::string& path = file->getFileInfo().path;
        const std::string& expected = file->getFileInfo().hash;
        std::string problem;
        if (!present[i]) {
            problem = "missing";
        } else if (const CalculateHashOperation::Outcome& outcome = hashes[hashed++]; !outcome.hashed) {
            problem = "unreadable (" + outcome.problem.reason() + ")";
            ++unreadable;
        } else if (expected.empty() || file->getState() != IFS_Verified) {
            problem = "never verified";
        } else if (outcome.hash != expected) {
            problem = "changed (MD5 " + outcome.hash + ", installed " + expected + ")";
        }
        if (problem.empty()) {
            bytes += file->getFileInfo().size;
            continue;
        }
        ++problems;
        CliOutput::Event("mismatch", file->getFullPath() + ": " + problem,
                         {{"gameId", gameId}, {"path", path}, {"fullPath", file->getFullPath()}, {"problem", problem}});
    }
    const std::string summary = std::to_string(files.size() - problems) + " of " + std::to_string(files.size()) +
                                " files of game " + gameId + " intact (" + std::to_string(bytes) + " bytes) in " +
                                product->getLocalPath();
    CliOutput::Event("verified", summary,
                     {{"gameId", gameId}, {"files", std::to_string(files.size())},
                      {"mismatches", std::to_string(problems)}, {"path", product->getLocalPath()}});
    if (unreadable > 0) {
        CliOutput::Error(kName, std::to_string(unreadable) + " file(s) of game " + gameId +
                                    " could not be read (see above); fix their access, then verify again");
        return kExitIoError;
    }
    if (problems > 0) {
        CliOutput::Error(kName, std::to_string(problems) + " file(s) of game " + gameId +
                                    " are missing or changed; run orvane-cli install " + gameId + " to repair");
        return kExitDamaged;
    }
    return kExitSuccess;
}

}  // namespace

CliCommand VerifyCommand()
{
    return {kName, "check an installed game's files against their hashes",
            "usage: orvane-cli verify <gameId> [--json]\n"
            "\n"
            "Hashes (MD5) every file the game's records list and prints each one that is missing,\n"
            "unreadable or changed since it was installed. Nothing is downloaded or changed;\n"
            "orvane-cli install repairs what it finds. A game registered with orvane-cli import has\n"
            "no records yet: its files are checked against the store's manifest instead (signed in;\n"
            "no game content is downloaded). Exit status: 0 every file intact; 65 files missing or\n"
            "changed; 74 a file or the records could not be read; 75 another process is working on\n"
            "the game (waited 3 seconds); 69 the game is not installed here; 64 a usage error.\n",
            Run};
}

}  // namespace OrvaneCli
