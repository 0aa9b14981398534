// The table of orvane-cli's subcommands, built from CliCommandList.h. Data only.
#pragma once

#include <string>
#include <vector>

#include "CliCommand.h"

namespace OrvaneCli {

class CommandTable {
public:
    static const std::vector<CliCommand>& All();
    // The command with this exact name, or null.
    static const CliCommand* Find(const std::string& name);
};

}  // namespace OrvaneCli
