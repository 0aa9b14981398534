// Starts one play task of an installed game: the code the desktop bridge and orvane-cli share.
//
// File task: the program is the task's path, relative to the game's installation folder or
// absolute. Resolved on disk (every link followed, ".." applied), it must lie inside the
// installation folder, also resolved, and be a regular file; anything else is refused with a log
// line and a Status, and nothing starts. The program runs without a shell, with the resolved path
// as argv[0] and the task's whole argument text as exactly one further argument (none when the
// text is empty; the text is never split), in the task's working folder: its "workingDir"
// joined below the installation folder (the installation folder itself when empty; an absolute
// one as given). The caller chooses to wait for its end (Wait::UntilExit, the exit status comes
// back) or to let it run on its own, in its own session, never leaving a zombie (Wait::Detach).
// URL task: the link goes to the IUrlOpener, which opens http and https addresses only.
//
// Not owned: the opener, which must outlive the launcher. A launcher holds no state of its own;
// launch() may be called from any thread, and blocks for as long as the program runs when
// waiting.
#pragma once

#include <string>
#include <vector>

#include "client/PlayTaskStruct.h"
#include "common/Status.h"

namespace OrvaneClient {

class IUrlOpener;

class PlayTaskLauncher {
public:
    enum class Wait {
        Detach,     // return once the program runs; it outlives the caller and is never our child
        UntilExit,  // return once the program has ended, with its exit status
    };

    // What a launch started (or, for resolveFileTask, would start).
    struct Launched {
        std::string program;                 // the resolved program (file task)
        std::vector<std::string> arguments;  // the arguments after argv[0]: none or one
        std::string workingFolder;           // where it starts (file task)
        std::string link;                    // the address opened (URL task)
        // The program's exit code, 128 + the signal's number when a signal ended it; -1 when it
        // was not waited for (or its end could not be awaited).
        int exitStatus = -1;
    };

    explicit PlayTaskLauncher(IUrlOpener& urlOpener);

    // Starts `task` of game `gameId` installed in `installationFolder`. Logs "Launching play task
    // for game %s (%s)" first, and one line for every refusal or failure. On success `launched`
    // (when given) says what was started.
    Status launch(const std::string& gameId, const std::string& installationFolder, const PlayTaskStruct& task,
                  Wait wait, Launched* launched = nullptr) const;

    // The checks of a file task alone: where its program and working folder resolve to, or why
    // it would be refused. Starts nothing and logs nothing.
    static Status resolveFileTask(const std::string& installationFolder, const PlayTaskStruct& task,
                                  Launched& launched);

private:
    IUrlOpener& m_urlOpener;
};

}  // namespace OrvaneClient
