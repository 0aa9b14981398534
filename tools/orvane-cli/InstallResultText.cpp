/*
 * Maps an installation result to a fixed English phrase, which orvane-cli install puts into its
 * failure line.
 */
#include "InstallResultText.h"

using namespace OrvaneClient;

namespace OrvaneCli {

const char* InstallResultText(EInstallResult result)
{
    // There is no default label, so compilers that check enum switches can report a result added
    // without a text; a number cast to the enum that matches no case reaches the return below.
    switch (result) {
        case IR_UpToDate: return "installed and up to date";
        case IR_Aborted: return "aborted; run the command again to resume";
        case IR_PostponedGameRunning: return "postponed: a running program uses the game's files; run again once it ends";
        case IR_DiskAccessProblem: return "a file or folder could not be written";
        case IR_OutOfDiskSpace: return "not enough free disk space";
        case IR_ConnectionProblem: return "the store could not be reached or stopped answering";
        case IR_NotAuthorized: return "the account does not own the game (or its sign-in was lost)";
        case IR_ServerProblem: return "the store sent something unusable";
        case IR_GameNotKnown: return "the store does not know this game";
    }
    return "unknown result";
}

}  // namespace OrvaneCli
