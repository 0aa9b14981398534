// orvane-cli depots: what an installation of a game would fetch, as the depot selector decides it:
// the depots, every file with its size, the total size, and the redistributables.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "NetworkPump.h"
#include "StoreSession.h"
#include "client/DepotSelector.h"
#include "client/ManifestTasks.h"
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "serialization/Serializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "depots";

// Splits at commas and drops empty items, so "12,,34," gives 12 and 34, and an empty text gives an
// empty list. Spaces are kept as part of an item.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// Works through steps that each need the one before: parse, sign in, fetch the manifest, read it
// into product, select the depots, print. A failing step prints an error and returns, so the
// listing appears only when the selection has succeeded.
int Run(const std::vector<std::string>& arguments)
{
    // --json and --help are not declared here, so they must be taken out of the arguments before
    // Run is called; left in, they would be refused as unknown options.
    const CliArguments options(arguments, {"language", "dlc"}, {"verbose"});
    if (!options.ok() || options.positional().size() != 1) {
        CliOutput::Error(kName, !options.ok() ? options.problem() : "needs exactly one game identifier");
        return kExitUsage;
    }
    // Started before the first request so that the log covers the sign-in and the manifest fetch
    // too.
    if (options.has("verbose")) {
        Logger::Start("OrvaneClient", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));
    }
    const std::string gameId = options.positional()[0];
    const std::string language = options.value("language", "en");
    // The game comes first, then the add-ons in the order given: game 7 with --dlc 12,34 gives 7,
    // 12, 34.
    tRevisionList revisions{gameId};
    for (const std::string& dlc : SplitList(options.value("dlc"))) revisions.push_back(dlc);

    // Declared before the first store call and kept to the end of Run, so it outlives the calls
    // below.
    NetworkPump pump;
    StoreSession::CheckStatus();
    std::string failure;
    if (!StoreSession::SignInWithStoredToken(failure)) {
        CliOutput::Error(kName, failure);
        return kExitFailure;
    }

    RemoteProductDefinition::Ptr product(new RemoteProductDefinition(gameId, revisions, language, false));
    bool notFound = false;
    const std::string manifest = Http::Tasks::getManifestContents(ProductDefinitionBase::Ptr(product), notFound);
    // An empty manifest is the failure signal; notFound only picks the message, telling a game the
    // store does not have from a fetch that failed.
    if (manifest.empty()) {
        CliOutput::Error(kName, notFound ? "the store has no manifest for game " + gameId
                                         : "the manifest of game " + gameId + " could not be fetched");
        return kExitFailure;
    }
    // The manifest is read into the same product that the selector gets, so this has to succeed
    // before the selection.
    if (!Serializer::DeserializeFromBuffer(*product, manifest)) {
        CliOutput::Error(kName, "the manifest of game " + gameId + " could not be read: " + product->getReadError());
        return kExitFailure;
    }

    DepotSelector selector(product, new AbortSignal);
    DepotSelector::DepotList depots;
    if (!selector.deserializeDepotsSelectively(depots)) {
        CliOutput::Error(kName, "depot selection failed for game " + gameId +
                                    " (a depot or redistributable could not be fetched or read; --verbose logs which)");
        return kExitFailure;
    }

    for (const auto& depot : depots) {
        CliOutput::Event("depot", "depot " + depot->getName() + ": " + std::to_string(depot->files.size()) + " files",
                         {{"manifest", depot->getName()}, {"files", std::to_string(depot->files.size())}});
    }
    // Summed in 64 bits, since an installation can exceed the 4 GiB that 32 bits hold.
    uint64_t total = 0;
    // Files and redistributables are read from product after the selection, not from the depot
    // list.
    for (const auto& file : product->files) {
        total += file->getSize();
        CliOutput::Event("file", "file " + file->getPath() + " (" + std::to_string(file->getSize()) + " bytes)",
                         {{"path", file->getPath()}, {"size", std::to_string(file->getSize())}});
    }
    for (const auto& redist : product->redists) {
        CliOutput::Event("redistributable", "redistributable " + redist.redist + " into " + redist.targetDir,
                         {{"redist", redist.redist}, {"targetDir", redist.targetDir}});
    }
    CliOutput::Event("total",
                     std::to_string(product->files.size()) + " files, " + std::to_string(total) + " bytes, " +
                         std::to_string(depots.size()) + " depots, language " + language,
                     {{"files", std::to_string(product->files.size())}, {"bytes", std::to_string(total)},
                      {"depots", std::to_string(depots.size())}, {"language", language}});
    return kExitSuccess;
}

}  // namespace

// Stands outside the unnamed namespace because CommandTable.cpp declares and calls it by the name
// listed in CliCommandList.h; renaming one means renaming the other.
CliCommand DepotsCommand()
{
    return {kName, "show which depots and files an installation of a game would fetch",
            "usage: orvane-cli depots <gameId> [--language CODE] [--dlc ID,...] [--verbose] [--json]\n"
            "\n"
            "Reads the game's manifest from the store (signed in: orvane-cli sign-in) and selects\n"
            "its depots as an installation would: those of the game and the chosen add-ons in the\n"
            "language (or neutral), later depots overriding earlier ones path by path, plus the\n"
            "redistributables. Prints the depots, every file with its size, the total size and\n"
            "the redistributables.\n"
            "\n"
            "  --language CODE  the installation's language (default: en)\n"
            "  --dlc ID,...     add-ons to include, by game identifier\n"
            "  --verbose        also write the engine's log\n"
            "  --json           print one JSON object per line\n",
            Run};
}

}  // namespace OrvaneCli
