/*
 * Turns a game id into a folder, a name and play tasks from two sources: the product index says
 * where the game is, and the information files in that folder supply the rest. load() goes through
 * find(), checks the folder and prints any failure itself, so a caller only has to pass on a
 * nonzero status.
 */
#include "InstalledGame.h"

#include <sysexits.h>

#include <Poco/File.h>

#include "CliOutput.h"
#include "client/MiniManifestLoader.h"
#include "serialization/StorageDBSerializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

int InstalledGame::primaryTask() const
{
    // The first match wins: with tasks 1 and 3 both primary, the result is 1.
    for (size_t i = 0; i < playTasks.size(); ++i) {
        if (playTasks[i].isPrimary) return static_cast<int>(i);
    }
    return -1;
}

ProductInfo::Ptr InstalledGames::find(const std::string& gameId)
{
    StorageDBSerializer::ProductList index;
    StorageDBSerializer::DeserializeIndex(index);
    for (const ProductInfo::Ptr& listed : index) {
        if (listed->getGameId() == gameId) return listed;
    }
    return ProductInfo::Ptr();
}

int InstalledGames::load(const char* command, const std::string& gameId, InstalledGame& game)
{
    const ProductInfo::Ptr product = find(gameId);
    if (!product) {
        CliOutput::Error(command, "game " + gameId + " is not installed on this machine (orvane-cli install " + gameId +
                                      ", or orvane-cli import " + gameId + " <folder> for a copy on disk)");
        return EX_UNAVAILABLE;
    }
    const std::string folder = product->getLocalPath();
    bool present = false;
    try {
        // isDirectory() throws for a path that does not exist, so the catch below turns a missing
        // folder into the same "is gone" message as an empty path.
        present = !folder.empty() && Poco::File(folder).isDirectory();
    } catch (const Poco::Exception&) {
        present = false;
    }
    if (!present) {
        CliOutput::Error(command, "the installation folder of game " + gameId + " ('" + folder +
                                      "') is gone; if the game moved, run orvane-cli forget " + gameId +
                                      " and orvane-cli import " + gameId + " <new folder>");
        return EX_UNAVAILABLE;
    }
    MiniManifestLoader loader(gameId, folder);
    const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
    // The caller's game is filled only after both checks, so a failed load leaves it as it was.
    game.gameId = gameId;
    game.folder = folder;
    game.name = contents->name;
    game.playTasks = contents->playTasks;
    return 0;
}

}  // namespace OrvaneCli
