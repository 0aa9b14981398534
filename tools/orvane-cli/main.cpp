// orvane-cli: the headless front end over the client engine, with git-style subcommands.
//
//   orvane-cli [--json] <command> [options]     orvane-cli <command> --help
//
// A bare option list (orvane-cli --gameId=<id> --path=<folder>) runs the "run" command. Settings
// come from the same settings file and ORVANE_* environment as the client. Every failure prints
// one line on standard error saying what failed, and the exit status is not 0.
#include <iostream>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "CliCommand.h"
#include "CliOutput.h"
#include "CommandTable.h"
#include "common/Settings.h"

using namespace OrvaneCli;

namespace {

void PrintOverview(std::ostream& out)
{
    out << "usage: orvane-cli [--json] <command> [options]\n"
           "       orvane-cli <command> --help\n"
           "\n"
           "commands:\n";
    for (const CliCommand& command : CommandTable::All()) {
        std::string name = command.name;
        name.resize(std::max<size_t>(name.size() + 2, 12), ' ');
        out << "  " << name << command.summary << "\n";
    }
    out << "\n"
           "  --json      print one JSON object per event (for scripts)\n"
           "\n"
           "Settings (store hosts, the OAuth client, the support folder) are read from\n"
           "/etc/orvane/orvane.conf (ORVANE_SETTINGS_FILE names another file), one\n"
           "ORVANE_<NAME>=value a line; an ORVANE_<NAME> environment variable overrides the file.\n"
           "\n"
           "Results are printed on standard output, progress on standard error. NO_COLOR turns\n"
           "colour off.\n"
           "\n"
           "exit status:\n"
           "  0    success\n"
           "  1-8  what install, verify and uninstall found, as the installation result: 1 aborted\n"
           "       (run again to resume), 2 postponed (the game is running), 3 disk access problem,\n"
           "       4 not enough disk space, 5 connection problem, 6 not authorized, 7 server\n"
           "       problem, 8 game unknown to the store\n"
           "  64   usage error\n"
           "  65   verify found files missing, changed, never verified, or no file records\n"
           "  69   the command could not do its work (not installed, not signed in, store away)\n"
           "  70   the engine ended without a result\n"
           "  74   a file or the game's records could not be read or written\n"
           "  75   another process is working on the game; try again when it has finished\n"
           "  130  a second Ctrl-C stopped the program at once (run it again to resume)\n";
}

bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

}  // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // The engine's sixteen HTTP workers would otherwise each get a malloc arena of their own,
    // and each arena keeps the part buffers it once held: the install of one large file peaked
    // at 51 MiB without this and 37 MiB with it. Part buffers (1 MiB and more) are mapped on
    // their own: the part buffer pool reuses them, so they are rarely mapped, and one it lets go
    // goes back to the system at once instead of leaving a hole in the heap; freed heap above
    // 1 MiB is given back too. Installing 8 MiB files with zip parts then peaks at 36 MiB in every
    // run, against 41 to 52 MiB with part buffers on the heap and 32 MiB of it kept.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 512 << 10);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // --json is understood everywhere on the line.
        if (argument == "--json") {
            CliOutput::SetJson(true);
            continue;
        }
        arguments.push_back(argument);
    }

    if (arguments.empty() || IsHelp(arguments[0]) || arguments[0] == "help") {
        if (arguments.size() >= 2 && arguments[0] == "help") {
            if (const CliCommand* command = CommandTable::Find(arguments[1])) {
                std::cout << command->usage;
                return kExitSuccess;
            }
        }
        PrintOverview(arguments.empty() ? std::cerr : std::cout);
        return arguments.empty() ? kExitUsage : kExitSuccess;
    }

    // Lines of the settings file that were ignored: the engine's log is not shown by default.
    for (const std::string& problem : OrvaneClient::Settings::Problems()) std::cerr << "orvane-cli: " << problem << std::endl;

    const CliCommand* command = nullptr;
    std::vector<std::string> rest;
    if (arguments[0].rfind("--", 0) == 0) {
        // Options without a command: the engine run, as before there were commands.
        command = CommandTable::Find("run");
        rest = arguments;
    } else {
        command = CommandTable::Find(arguments[0]);
        if (!command) {
            std::cerr << "orvane-cli: unknown command '" << arguments[0] << "' (orvane-cli --help lists them)"
                      << std::endl;
            return kExitUsage;
        }
        rest.assign(arguments.begin() + 1, arguments.end());
    }
    for (const std::string& argument : rest) {
        if (IsHelp(argument)) {
            std::cout << command->usage;
            return kExitSuccess;
        }
    }
    return command->run(rest);
}
