// orvane-cli: the headless front end over the client engine, with git-style subcommands.
//
//   orvane-cli [--json] <command> [options]     orvane-cli <command> --help
//
// A bare option list (orvane-cli --gameId=<id> --path=<folder>) runs the "run" command. Settings
// come from the same ORVANE_* environment as the client. Every failure prints one line on
// standard error saying what failed, and the exit status is not 0.
#include <iostream>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "CliOutput.h"
#include "CommandTable.h"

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
           "Settings (store hosts, the OAuth client) come from ORVANE_* environment variables.\n";
}

bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

}  // namespace

int main(int argc, char** argv)
{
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
