// orvane-cli launch: starts an installed game's primary play task, or the task given by its
// number, through the same launcher as the desktop client: a program must lie inside the game's
// installation folder, a link must be an http or https address. Without --wait the program runs
// on its own and the command returns at once; with --wait the command ends with the program's
// exit status.
#include <sysexits.h>

#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "EngineLogTail.h"
#include "InstalledGame.h"
#include "client/PlayTaskLauncher.h"
#include "serialization/StorageDBSerializer.h"
#include "utils/GioUrlOpener.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "launch";

// A task number as `tasks` prints it: decimal digits only.
bool ParseTaskNumber(const std::string& text, size_t& number)
{
    // The digit test keeps out the signs and leading spaces that stoul would accept, and nine
    // digits at most (999999999) fit an unsigned long on every platform, so stoul cannot throw
    // here. Leading zeros pass: "007" is task 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    number = static_cast<size_t>(std::stoul(text));
    return true;
}

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {"task"}, {"wait"});
    if (!options.ok() || options.positional().size() != 1 ||
        !StorageDBSerializer::IsValidGameId(options.positional()[0])) {
        CliOutput::Error(kName, options.ok() ? "needs exactly one game id (orvane-cli launch --help)" : options.problem());
        return EX_USAGE;
    }
    size_t number = 0;
    // Only the form of the number can be judged here; whether such a task exists is checked once
    // the game's list has been loaded. A malformed number thus fails before the index is read.
    if (options.has("task") && !ParseTaskNumber(options.value("task"), number)) {
        CliOutput::Error(kName, "--task takes a task number as orvane-cli tasks lists them (got '" +
                                    options.value("task") + "')");
        return EX_USAGE;
    }
    EngineLogTail::Install();
    InstalledGames games;
    InstalledGame game;
    // load() has already printed the reason when it returns nonzero, so the status is passed on
    // without a second message.
    if (const int failed = games.load(kName, options.positional()[0], game)) return failed;

    if (options.has("task")) {
        // Task numbers are the zero-based positions in playTasks: a game with 3 tasks accepts 0 to
        // 2, and --task 3 ends here. An empty list refuses every number.
        if (number >= game.playTasks.size()) {
            CliOutput::Error(kName, "game " + game.gameId + " has " + std::to_string(game.playTasks.size()) +
                                        " play task(s); there is no task " + std::to_string(number) +
                                        " (orvane-cli tasks " + game.gameId + " lists them)");
            return EX_USAGE;
        }
    } else {
        const int primary = game.primaryTask();
        // Tested while still signed: -1 converted to size_t would become a huge index into
        // playTasks.
        if (primary < 0) {
            CliOutput::Error(kName, "game " + game.gameId + " has no primary play task; pick one with --task N "
                                    "(orvane-cli tasks " + game.gameId + " lists them)");
            return EX_UNAVAILABLE;
        }
        // From here on both ways of choosing meet in number, which is within playTasks: --task was
        // checked against its size, and primaryTask() returns a position it found there.
        number = static_cast<size_t>(primary);
    }
    // A reference into game's own vector, so playTasks must not be changed while task is in use,
    // which is until the end of the command.
    const PlayTaskStruct& task = game.playTasks[number];

    // Declared before the launcher that is built with it, so it is destroyed after it.
    GioUrlOpener opener;
    const PlayTaskLauncher launcher(opener);
    const bool wait = options.has("wait");
    PlayTaskLauncher::Launched launched;
    const Status status = launcher.launch(
        game.gameId, game.folder, task, wait ? PlayTaskLauncher::Wait::UntilExit : PlayTaskLauncher::Wait::Detach,
        &launched);
    // launched is read only past this check; a failure reports the launcher's own message together
    // with the task's number and name, and exits with 69 whatever the cause.
    if (!status.ok()) {
        CliOutput::Error(kName, "task " + std::to_string(number) + " (" + task.name + ") of game " + game.gameId +
                                    ": " + status.message());
        return EX_UNAVAILABLE;
    }

    // An empty link marks a started program, and the same test decides below whether a working
    // folder is named and whether there is an exit status to wait for.
    const std::string what = launched.link.empty() ? launched.program : launched.link;
    std::string line = "started task " + std::to_string(number) + " (" + task.name + ") of game " + game.gameId + ": " +
                       what;
    // The text line shows the first argument as the launcher reports it, while the event's
    // arguments field carries the task's own text.
    if (!launched.arguments.empty()) line += " with argument '" + launched.arguments.front() + "'";
    if (launched.link.empty()) line += " in " + launched.workingFolder;
    CliOutput::Event("launched", line,
                     {{"gameId", game.gameId},
                      {"task", std::to_string(number)},
                      {"name", task.name},
                      {"program", launched.program},
                      {"arguments", task.arguments},
                      {"workingFolder", launched.workingFolder},
                      {"link", launched.link}});
    // A link is handed over; there is nothing of ours to wait for.
    if (!wait || !launched.link.empty()) return 0;
    // Reached only for a program started with --wait, the one case in which launch() was asked to
    // stay until the exit and exitStatus is used.
    CliOutput::Event("exited", "task " + std::to_string(number) + " of game " + game.gameId + " ended with status " +
                                   std::to_string(launched.exitStatus),
                     {{"gameId", game.gameId}, {"task", std::to_string(number)},
                      {"status", std::to_string(launched.exitStatus)}});
    // A negative value cannot be passed on as an exit status, since the system keeps only the low
    // eight bits and -1 would show up as 255. It becomes EX_OSERR (71) instead, while a program
    // that ended with 3 makes the command exit with 3. The event above still carries the negative
    // number.
    return launched.exitStatus < 0 ? EX_OSERR : launched.exitStatus;
}

}  // namespace

// With --wait the exit status is the program's own, so a 64 or 69 may come from the game as well
// as from this command; the "exited" event, printed only once the program has ended, tells the two
// apart.
CliCommand LaunchCommand()
{
    return {kName, "start an installed game's play task",
            "usage: orvane-cli launch <gameId> [--task N] [--wait] [--json]\n"
            "\n"
            "Starts the game's primary play task, or task N as orvane-cli tasks numbers them. A\n"
            "program starts in the task's working folder with the task's argument text as one\n"
            "argument; it must lie inside the game's installation folder (links followed), else\n"
            "it is refused. A link opens in the default web browser (http and https only).\n"
            "\n"
            "Without --wait the program runs on its own and the command returns at once (exit\n"
            "status 0). With --wait the command waits for it and exits with its exit status.\n"
            "Exit status 64 for a wrong command line or task number, 69 when the game is not\n"
            "installed or the task cannot be started.\n",
            Run};
}

}  // namespace OrvaneCli
