/*
 * Expands the command list twice, first into factory declarations, then into the initialisers of
 * one vector. That vector is built on first use and never changed, so pointers from Find stay
 * valid.
 */
#include "CommandTable.h"

namespace OrvaneCli {

#define ORVANE_CLI_COMMAND(factory) CliCommand factory();
#include "CliCommandList.h"
#undef ORVANE_CLI_COMMAND

const std::vector<CliCommand>& CommandTable::All()
{
    static const std::vector<CliCommand> commands = {
#define ORVANE_CLI_COMMAND(factory) factory(),
#include "CliCommandList.h"
#undef ORVANE_CLI_COMMAND
    };
    return commands;
}

const CliCommand* CommandTable::Find(const std::string& name)
{
    for (const CliCommand& command : All()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

}  // namespace OrvaneCli
