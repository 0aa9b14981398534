// orvane-cli forget: makes this machine forget an installed game without touching its files: its
// entry in the product index and its database go, the folder stays. The counterpart of import,
// for a game whose folder was moved or removed by hand.
#include <sysexits.h>

#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "EngineLogTail.h"
#include "InstalledGame.h"
#include "client/ClientCore.h"
#include "serialization/StorageDBSerializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "forget";

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {}, {});
    // The count is tested before positional()[0] is read, so the index is in range whenever the id
    // is validated.
    if (!options.ok() || options.positional().size() != 1 ||
        !StorageDBSerializer::IsValidGameId(options.positional()[0])) {
        CliOutput::Error(kName, options.ok() ? "needs exactly one game id (orvane-cli forget --help)" : options.problem());
        return EX_USAGE;
    }
    const std::string gameId = options.positional()[0];
    // Has to precede the index lookup and the update: Last() below can only quote what was logged
    // after this call.
    EngineLogTail::Install();
    InstalledGames games;
    // Kept beyond the removal, because the success message takes the folder from this entry when
    // the index no longer lists the game.
    const ProductInfo::Ptr listed = games.find(gameId);
    if (!listed) {
        CliOutput::Error(kName, "game " + gameId + " is not installed on this machine");
        return EX_UNAVAILABLE;
    }
    if (!ClientCore::ProductUninstalledExternally(gameId)) {
        // With no fragment, Last() gives the latest warning or error of all; when there is none,
        // the message ends at "could not be updated" without a colon.
        const std::string reason = EngineLogTail::Last();
        CliOutput::Error(kName, "the product index at " + StorageDBSerializer::getIndexDBPath() +
                                    " could not be updated" + (reason.empty() ? std::string() : ": " + reason));
        return EX_IOERR;
    }
    // An entry without a folder reads "its files stay in place" in the text, while the event's
    // path field is then the empty string.
    const std::string folder = listed->getLocalPath();
    CliOutput::Event("forgotten",
                     "game " + gameId + " forgotten; its files stay in " + (folder.empty() ? "place" : folder),
                     {{"gameId", gameId}, {"path", folder}});
    return 0;
}

}  // namespace

// Run has internal linkage, so the returned CliCommand is how the rest of the program reaches it;
// kName serves as both the command's name and the name given with its errors.
CliCommand ForgetCommand()
{
    return {kName, "forget an installed game, leaving its files",
            "usage: orvane-cli forget <gameId> [--json]\n"
            "\n"
            "Removes the game from this machine's product index and deletes its database; the\n"
            "game's folder and files stay as they are (orvane-cli import registers them again;\n"
            "orvane-cli uninstall removes the files too).\n"
            "Exit status 64 for a wrong command line, 69 when the game is not installed here, 74\n"
            "when the index cannot be written.\n",
            Run};
}

}  // namespace OrvaneCli
