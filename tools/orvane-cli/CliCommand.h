// One subcommand of orvane-cli: its name, a one-line summary for the command list, the text of
// its --help, and the function that runs it. `run` gets the arguments after the command's name
// and returns the process's exit status (0 success, 1 the operation failed, 2 a usage error).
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

// Exit statuses shared by every command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace OrvaneCli
