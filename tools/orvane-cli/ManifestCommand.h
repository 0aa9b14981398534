// `orvane-cli manifest <gameId>`: reads a game's product manifest and every depot manifest it
// names from the store, and prints the product definition: game identifiers, languages, depots
// with their file counts and sizes, redistributables and support commands.
//
// Runs on the calling thread and blocks; it signs in with ORVANE_CLI_USERNAME and
// ORVANE_CLI_PASSWORD from the environment (never the command line, where other accounts could
// read them), delivers the network stack's answers on a thread of its own and shuts the stack
// down before returning. A failure prints one line on `err` saying what failed (the HTTP status,
// the manifest member or the path refused) and gives a non-zero status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace OrvaneCli {

class ManifestCommand {
public:
    static constexpr int EXIT_OK = 0;
    static constexpr int EXIT_FAILED = 1;
    static constexpr int EXIT_USAGE = 2;

    // `arguments` are those after "manifest".
    static int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
};

}  // namespace OrvaneCli
