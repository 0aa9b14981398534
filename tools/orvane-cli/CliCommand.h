// One subcommand of orvane-cli: its name, a one-line summary for the command list, the text of
// its --help, and the function that runs it. `run` gets the arguments after the command's name
// and returns the process's exit status: the install result (0-8) for what install, verify and
// uninstall find, else one of the codes below (sysexits), so that no two meanings share a number.
#pragma once

#include <string>
#include <vector>

namespace OrvaneCli {

struct CliCommand {
    const char* name;
    const char* summary;
    const char* usage;  // printed by "<command> --help"
    int (*run)(const std::vector<std::string>& arguments);
};

// Exit statuses shared by every command (the table is in "orvane-cli --help" and the README).
constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 64;        // EX_USAGE: the command line is wrong
constexpr int kExitDamaged = 65;      // EX_DATAERR: verify found files missing, changed or unrecorded
constexpr int kExitFailure = 69;      // EX_UNAVAILABLE: the command could not do its work
constexpr int kExitSoftware = 70;     // EX_SOFTWARE: the engine ended without a result
constexpr int kExitIoError = 74;      // EX_IOERR: a file or the game's records could not be read or written
constexpr int kExitBusy = 75;         // EX_TEMPFAIL: another process works on the game; try again later
constexpr int kExitInterrupted = 130; // a second Ctrl-C ended the program at once

}  // namespace OrvaneCli
