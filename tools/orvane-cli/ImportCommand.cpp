// orvane-cli import: registers a copy of a game found on disk (moved, restored from a backup,
// copied from another machine) so the engine knows it: the folder must hold the game's
// information file. The game enters the product index unchecked; orvane-cli install then
// compares its files with the store's and downloads only what differs.
#include <sysexits.h>

#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "EngineLogTail.h"
#include "InstalledGame.h"
#include "client/ClientCore.h"
#include "client/MiniManifestLoader.h"
#include "serialization/StorageDBSerializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "import";

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {}, {"force"});
    if (!options.ok() || options.positional().size() != 2 ||
        !StorageDBSerializer::IsValidGameId(options.positional()[0])) {
        CliOutput::Error(kName, options.ok() ? "needs a game id and the game's folder (orvane-cli import --help)"
                                             : options.problem());
        return EX_USAGE;
    }
    const std::string gameId = options.positional()[0];
    std::string folder;
    bool isFolder = false;
    try {
        folder = Poco::Path(options.positional()[1]).makeAbsolute().toString();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const Poco::File entry(folder);
        isFolder = entry.exists() && entry.isDirectory();
    } catch (const Poco::Exception& e) {
        CliOutput::Error(kName, "cannot use '" + options.positional()[1] + "': " + e.displayText());
        return EX_UNAVAILABLE;
    }
    if (!isFolder) {
        CliOutput::Error(kName, "'" + folder + "' is not a folder");
        return EX_UNAVAILABLE;
    }
    EngineLogTail::Install();
    InstalledGames games;
    // Only a folder that says it holds this game is registered as it.
    MiniManifestLoader loader(gameId, folder);
    if (!loader.loadAndMergeMiniManifests()->revisions.containsGID(gameId)) {
        CliOutput::Error(kName, "'" + folder + "' holds no information file of game " + gameId + " (.zeqgame-" + gameId +
                                    ".info); is it the game's installation folder?");
        return EX_UNAVAILABLE;
    }
    if (games.find(gameId)) {
        CliOutput::Error(kName, "game " + gameId + " is already installed on this machine; run orvane-cli forget " +
                                    gameId + " first to register this copy instead");
        return EX_UNAVAILABLE;
    }
    // Without an index there is nothing a forced write could lose.
    const bool force = options.has("force") || !Poco::File(StorageDBSerializer::getIndexDBPath()).exists();
    if (!ClientCore::ProductInstalledExternally(gameId, folder, force)) {
        const std::string reason = EngineLogTail::Last();
        CliOutput::Error(kName, "game " + gameId + " could not be registered in " + StorageDBSerializer::getIndexDBPath() +
                                    (reason.empty() ? std::string() : ": " + reason) +
                                    (options.has("force") ? "" : " (--force rewrites an index that cannot be read)"));
        return EX_IOERR;
    }
    CliOutput::Event("imported",
                     "game " + gameId + " in " + folder + " registered; orvane-cli install " + gameId +
                         " brings it up to date",
                     {{"gameId", gameId}, {"path", folder}});
    return 0;
}

}  // namespace

CliCommand ImportCommand()
{
    return {kName, "register a game folder found on disk",
            "usage: orvane-cli import <gameId> <folder> [--force] [--json]\n"
            "\n"
            "Registers the game in <folder> (which holds its .zeqgame-<gameId>.info file) in this\n"
            "machine's product index, for a copy that was moved, restored or copied here.\n"
            "orvane-cli verify then checks its files against the store's manifest, and\n"
            "orvane-cli install downloads only the files that differ. --force registers it even\n"
            "when the product index cannot be read (the index is then rewritten).\n"
            "Exit status 64 for a wrong command line, 69 when the folder is not the game's or the\n"
            "game is already installed, 74 when the index cannot be written.\n",
            Run};
}

}  // namespace OrvaneCli
