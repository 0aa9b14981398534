/*
 * Starts a play task either by handing its link to the URL opener or by running a program through
 * ProcessSpawner. For a program, launch first calls resolveFileTask, which turns the written paths
 * into real ones and checks them, and then spawns from the values that call filled in, not from
 * the task's own text. Results are gathered in a local record and copied to the caller only on
 * success. Each failure comes back as a Status, with the log lines written by launch alone.
 */
#include "client/PlayTaskLauncher.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Logger.h"
#include "common/ProcessSpawner.h"
#include "utils/IUrlOpener.h"

namespace OrvaneClient {

namespace {

// The path with every link followed and "." and ".." applied, or empty with `error` set.
std::string ResolveOnDisk(const std::string& path, int& error)
{
    // With a null second argument realpath allocates the result with malloc, hence the free below
    // once it is copied. It fails when part of the path does not exist, so an empty return means
    // failure.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        error = errno;
        return std::string();
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Both paths resolved; the folder itself does not count as inside.
bool IsInside(const std::string& folder, const std::string& path)
{
    // The root folder needs its own case because it already ends in a slash: for "/" and "/bin/x"
    // the general test would look for a slash at index 1 and find "b". In that test the slash
    // after the folder matters: "/games/ab/run" begins with "/games/a" but is not inside it.
    if (folder == "/") return path.size() > 1;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string JoinBelow(const std::string& folder, const std::string& path)
{
    // Only joins text; ".." is left in place. For folder "/games/a" and path "../b/run" the result
    // is "/games/a/../b/run", which ResolveOnDisk turns into "/games/b/run" and IsInside then
    // refuses.
    if (!path.empty() && path[0] == '/') return path;
    return folder + "/" + path;
}

std::string Describe(const PlayTaskStruct& task)
{
    const std::string& target = task.taskType == PTT_URLTask ? task.link : task.path;
    return task.name.empty() ? target : task.name + ": " + target;
}

}  // namespace

PlayTaskLauncher::PlayTaskLauncher(IUrlOpener& urlOpener) : m_urlOpener(urlOpener) {}

// Leaves `launched` untouched unless all checks pass. The order matters: the folder is resolved
// first, because the program path is joined to it and then compared with it, and both must be in
// resolved form.
Status PlayTaskLauncher::resolveFileTask(const std::string& installationFolder, const PlayTaskStruct& task,
                                         Launched& launched)
{
    if (task.taskType != PTT_FileTask) return Status::Error("cannot start", Describe(task), "it is not a program");
    if (installationFolder.empty())
        return Status::Error("cannot start", task.path, "the game has no installation folder");
    if (task.path.empty()) return Status::Error("cannot start", task.name, "the task names no program");

    int error = 0;
    const std::string folder = ResolveOnDisk(installationFolder, error);
    if (folder.empty()) return Status::IOError("cannot find the installation folder", installationFolder, error);

    const std::string written = JoinBelow(folder, task.path);
    const std::string program = ResolveOnDisk(written, error);
    if (program.empty()) return Status::IOError("cannot start", written, error);
    // Relative paths climbing out with "..", absolute paths elsewhere and links pointing out all
    // end up here: only the game's own programs are started.
    if (!IsInside(folder, program))
        return Status::Error("refused to start", written,
                             "it leads to " + program + ", outside the installation folder " + folder);
    // Reused below for the working folder. Errors name the path as written in the task, joined to
    // the folder, not the resolved program.
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return Status::IOError("cannot start", written, errno);
    if (!S_ISREG(info.st_mode)) return Status::Error("cannot start", written, "it is not a file");
    // Checked here so that a file without execute permission is refused with the system's reason
    // before a process is created.
    if (::access(program.c_str(), X_OK) != 0) return Status::IOError("cannot start", written, errno);

    // A relative working folder is joined below the resolved installation folder. It is not
    // resolved itself; the checks below only ask that it exists and is a folder.
    const std::string workingFolder = task.workingDir.empty() ? folder : JoinBelow(folder, task.workingDir);
    if (::stat(workingFolder.c_str(), &info) != 0)
        return Status::IOError("cannot use the working folder", workingFolder, errno);
    if (!S_ISDIR(info.st_mode)) return Status::Error("cannot use the working folder", workingFolder, "it is not a folder");

    launched.program = program;
    launched.arguments.clear();
    // The argument text stays in one piece: "-w -h" becomes a single argument with a space in it,
    // not two.
    if (!task.arguments.empty()) launched.arguments.push_back(task.arguments);
    launched.workingFolder = workingFolder;
    launched.link.clear();
    // The record may have been used before, so the fields a file task does not set are reset along
    // with the rest.
    launched.exitStatus = -1;
    return Status::OK();
}

Status PlayTaskLauncher::launch(const std::string& gameId, const std::string& installationFolder,
                                const PlayTaskStruct& task, Wait wait, Launched* launched) const
{
    Logger::LogInfo("Launching play task for game %s (%s)", gameId.c_str(), Describe(task).c_str());
    Launched started;

    // Handled before any file check, so a web link needs no installation folder.
    if (task.taskType == PTT_URLTask) {
        const Status opened = m_urlOpener.openUrl(task.link);
        if (!opened.ok()) {
            Logger::LogWarning("Failed to open url %s from play task for gameId %s", task.link.c_str(), gameId.c_str());
            return opened;
        }
        started.link = task.link;
        if (launched) *launched = started;
        return Status::OK();
    }

    // Tasks whose type the information file gives as an unknown word are kept with type none when
    // loaded, and this is where they are turned away.
    if (task.taskType != PTT_FileTask) {
        Logger::LogWarning("Play task %s of game %s is neither a program nor a web address; nothing started",
                           Describe(task).c_str(), gameId.c_str());
        return Status::Error("cannot start", Describe(task), "the task is neither a program nor a web address");
    }

    const Status resolved = resolveFileTask(installationFolder, task, started);
    if (!resolved.ok()) {
        Logger::LogError("Play task of game %s not started: %s", gameId.c_str(), resolved.message().c_str());
        return resolved;
    }
    Logger::LogInfo("PlayTask path %s", started.program.c_str());

    ProcessSpawner spawner(started.program, started.arguments);
    spawner.setWorkingDirectory(started.workingFolder);
    // Only the waiting call fills in the exit status; otherwise it keeps the -1 set by
    // resolveFileTask. A program that ran and ended with an error code still counts as launched
    // when the spawner reports success, so callers must look at `exitStatus` themselves.
    const bool ok = wait == Wait::UntilExit ? spawner.spawnAndWait(started.exitStatus) : spawner.spawnElevated();
    if (!ok) {
        Logger::LogWarning("Unable to launch process %s with error %s", started.program.c_str(),
                           spawner.getFailure().c_str());
        return Status::Error("cannot start", started.program, spawner.getFailure());
    }
    // Reached only on success; after a failure the caller's record still holds its old values.
    if (launched) *launched = started;
    return Status::OK();
}

}  // namespace OrvaneClient
