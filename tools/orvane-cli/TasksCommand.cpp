// orvane-cli tasks: lists an installed game's play tasks as its information files give them, with
// the numbers orvane-cli launch --task takes (the game card's numbering).
#include <sysexits.h>

#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "EngineLogTail.h"
#include "InstalledGame.h"
#include "serialization/StorageDBSerializer.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "tasks";

// Gives the word used both in the readable line and in the event's type field, so changing one
// here changes the output scripts read.
const char* TypeName(EPlayTaskType type)
{
    switch (type) {
        case PTT_FileTask:
            return "program";
        case PTT_URLTask:
            return "link";
        default:
            return "other";
    }
}

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {}, {});
    // The checks run left to right: the id is looked at only once there is exactly one operand.
    if (!options.ok() || options.positional().size() != 1 ||
        !StorageDBSerializer::IsValidGameId(options.positional()[0])) {
        CliOutput::Error(kName, options.ok() ? "needs exactly one game id (orvane-cli tasks --help)" : options.problem());
        return EX_USAGE;
    }
    EngineLogTail::Install();
    InstalledGames games;
    InstalledGame game;
    // A non-zero result is already the exit status, so it is passed on unchanged.
    if (const int failed = games.load(kName, options.positional()[0], game)) return failed;

    const int primary = game.primaryTask();
    for (size_t i = 0; i < game.playTasks.size(); ++i) {
        const PlayTaskStruct& task = game.playTasks[i];
        // primaryTask() is compared as a signed number, hence the cast. If it matches no position
        // in the list, for instance -1, no task is marked.
        const bool isPrimary = static_cast<int>(i) == primary;
        // Only link tasks show their link; programs and tasks of other types show their path.
        const std::string target = task.taskType == PTT_URLTask ? task.link : task.path;
        // Both markers are three characters wide, so names line up while the numbers have equally
        // many digits. Task 0, primary, named "Play" with path "bin/game" and arguments "-w" gives
        // "0 * Play (program: bin/game -w)".
        std::string line = std::to_string(i) + (isPrimary ? " * " : "   ") + task.name + " (" + TypeName(task.taskType) +
                           ": " + target;
        if (!task.arguments.empty()) line += " " + task.arguments;
        line += ")";
        // The event carries path and link side by side whatever the type, so a reader has to pick
        // by the type field. The index is the position in playTasks, counted from 0.
        CliOutput::Event("play-task", line,
                         {{"gameId", game.gameId},
                          {"index", std::to_string(i)},
                          {"name", task.name},
                          {"type", TypeName(task.taskType)},
                          {"path", task.path},
                          {"arguments", task.arguments},
                          {"workingDir", task.workingDir},
                          {"link", task.link},
                          {"primary", isPrimary ? "yes" : "no"}});
    }
    // An empty list still counts as success; the separate event keeps the command from ending
    // without any output.
    if (game.playTasks.empty())
        CliOutput::Event("no-play-tasks", "game " + game.gameId + " in " + game.folder + " lists no play tasks",
                         {{"gameId", game.gameId}, {"path", game.folder}});
    return 0;
}

}  // namespace

CliCommand TasksCommand()
{
    return {kName, "list an installed game's play tasks",
            "usage: orvane-cli tasks <gameId> [--json]\n"
            "\n"
            "Lists the play tasks the game's information files give, numbered as orvane-cli launch\n"
            "--task takes them; '*' marks the primary task (the one launch starts by default).\n",
            Run};
}

}  // namespace OrvaneCli
