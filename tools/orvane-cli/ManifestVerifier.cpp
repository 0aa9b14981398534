/*
 * Compares an installed game's files with the store's manifest and reports each difference. Run
 * builds the revision list and language from the installed product, signs in, reads the manifest
 * into a RemoteProductDefinition and lets DepotSelector work on that same object. Only then are
 * its files read, filtered, sorted and hashed one after another. Trouble before the hashing ends
 * with EX_UNAVAILABLE; a bad file is counted and the loop goes on, so one run reports them all.
 */
#include "ManifestVerifier.h"

#include <sysexits.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "CliOutput.h"
#include "EngineLogTail.h"
#include "NetworkPump.h"
#include "StoreSession.h"
#include "client/DepotSelector.h"
#include "client/ManifestTasks.h"
#include "common/Utilities.h"
#include "serialization/Serializer.h"
#include "subsystems/CalculateHashOperation.h"

using namespace OrvaneClient;

namespace OrvaneCli {

int ManifestVerifier::Run(const char* command, const ProductInfo& installed)
{
    const std::string gameId = installed.getGameId();
    // The game first, then its add-ons, whatever order the information files were found in.
    tRevisionList revisions{gameId};
    // With game 10 and recorded revisions 20, 10, 20 the list becomes 10, 20: the game stays first
    // and repeats are dropped.
    for (const std::string& id : installed.getRevisions()) {
        if (!revisions.containsGID(id)) revisions.push_back(id);
    }
    const std::string language = installed.getLanguage().empty() ? std::string("en") : installed.getLanguage();

    EngineLogTail::Install();
    // Lives until Run returns, so the early returns below also stop its thread and the network
    // stack.
    NetworkPump pump;
    StoreSession::CheckStatus();
    std::string failure;
    if (!StoreSession::SignInWithStoredToken(failure)) {
        CliOutput::Error(command, "game " + gameId + " has no file records here yet, so its files are checked against "
                                  "the store's manifest, which needs a sign-in: " + failure);
        return EX_UNAVAILABLE;
    }
    RemoteProductDefinition::Ptr remote(new RemoteProductDefinition(gameId, revisions, language, false));
    bool notFound = false;
    const std::string manifest = Http::Tasks::getManifestContents(ProductDefinitionBase::Ptr(remote), notFound);
    // The text is parsed only when it is not empty. An unreadable manifest and a failed request
    // share one message, while notFound picks the other.
    if (manifest.empty() || !Serializer::DeserializeFromBuffer(*remote, manifest)) {
        CliOutput::Error(command, notFound ? "the store has no manifest for game " + gameId
                                           : "the manifest of game " + gameId + " could not be fetched or read");
        return EX_UNAVAILABLE;
    }
    DepotSelector selector(remote, new AbortSignal);
    DepotSelector::DepotList depots;
    // Has to come before remote->files is read below, since the selector was given `remote` to
    // work on.
    if (!selector.deserializeDepotsSelectively(depots)) {
        CliOutput::Error(command, "the depots of game " + gameId + " could not be fetched or read");
        return EX_UNAVAILABLE;
    }

    std::vector<RemoteFileDefinition::Ptr> files;
    for (const auto& file : remote->files) {
        // Support files belong in the client's support folder, which an imported game has not.
        if (file->getType() != FT_SupportFile) files.push_back(file);
    }
    // Sorting by path gives the mismatch events a stable order from run to run, whatever order the
    // depots list their files in.
    std::sort(files.begin(), files.end(), [](const RemoteFileDefinition::Ptr& a, const RemoteFileDefinition::Ptr& b) {
        return a->getPath() < b->getPath();
    });
    const std::atomic<bool> never{false};
    size_t problems = 0;
    uint64_t bytes = 0;
    for (const auto& file : files) {
        const std::string fullPath = installed.getPathForInstallation(file->getFileInformation());
        std::string actual;
        std::string problem;
        // Existence is tested first so that an absent file is called missing, not unreadable.
        // `actual` is compared only after calculateHash has succeeded, so it always holds a
        // computed hash at that point.
        if (!Utilities::GetFileExists(fullPath)) {
            problem = "missing";
        } else if (!CalculateHashOperation::calculateHash(fullPath, actual, never)) {
            problem = "unreadable";
        } else if (actual != file->getHash()) {
            problem = "differs from the store's (MD5 " + actual + ", store " + file->getHash() + ")";
        }
        if (problem.empty()) {
            // Only matching files add to the byte count, with the size the manifest gives.
            bytes += file->getSize();
            continue;
        }
        ++problems;
        CliOutput::Event("mismatch", fullPath + ": " + problem,
                         {{"gameId", gameId}, {"path", file->getPath()}, {"fullPath", fullPath}, {"problem", problem}});
    }
    // Printed whether or not there were mismatches: 3 problems among 120 files read "117 of 120",
    // and the status is then 1.
    CliOutput::Event("verified",
                     std::to_string(files.size() - problems) + " of " + std::to_string(files.size()) + " files of game " +
                         gameId + " match the store's manifest (" + std::to_string(bytes) + " bytes) in " +
                         installed.getLocalPath(),
                     {{"gameId", gameId}, {"files", std::to_string(files.size())},
                      {"mismatches", std::to_string(problems)}, {"path", installed.getLocalPath()}});
    if (problems > 0) {
        CliOutput::Error(command, std::to_string(problems) + " file(s) of game " + gameId +
                                      " are missing or differ from the store's; orvane-cli install " + gameId +
                                      " fetches them");
        return 1;
    }
    return 0;
}

}  // namespace OrvaneCli
