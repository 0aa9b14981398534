// Registers `orvane-cli manifest` (ManifestCommand) in the command table.
#include <iostream>

#include "CliCommand.h"
#include "ManifestCommand.h"

namespace OrvaneCli {

namespace {

// Binds the command to the process's standard streams, which ManifestCommand takes as parameters.
// Its status is passed on unchanged: 0, 1 or 2.
int Run(const std::vector<std::string>& arguments) { return ManifestCommand::Run(arguments, std::cout, std::cerr); }

}  // namespace

CliCommand ManifestSubcommand()
{
    // The last member is the Run above; being in an unnamed namespace, it does not clash with
    // another command's Run.
    return {"manifest", "print a game's product definition and its depots as the store serves them",
            "usage: orvane-cli manifest <gameId>\n"
            "\n"
            "Reads the game's product manifest and every depot manifest it names, and prints the\n"
            "game identifiers, languages, depots with their file counts and sizes,\n"
            "redistributables and support commands. Signs in with ORVANE_CLI_USERNAME and\n"
            "ORVANE_CLI_PASSWORD from the environment.\n",
            Run};
}

}  // namespace OrvaneCli
