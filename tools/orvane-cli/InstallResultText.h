// What each installation result means, in the words orvane-cli prints.
#pragma once

#include "client/ClientResults.h"

namespace OrvaneCli {

const char* InstallResultText(OrvaneClient::EInstallResult result);

}  // namespace OrvaneCli
