// orvane-cli install: installs a game (or brings it up to date) through the engine, drawing its
// progress, and exits with the installation's result. Ctrl-C (or SIGTERM) aborts the installation
// cleanly: what was downloaded and verified stays, and the next install resumes from there. A
// second one while the first is being honoured ends the program at once (status 130): every
// store of the product is a transaction or a swap, so the records stay whole and the next run
// resumes from the last batch stored. The game is held for this process from the start; a game
// another process works on ends the command at once, naming that process.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <Poco/StringTokenizer.h>

#include <Poco/Path.h>

#include "CliArguments.h"
#include "CliPreferences.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "DownloadRate.h"
#include "EngineLogTail.h"
#include "EngineSession.h"
#include "InstallResultText.h"
#include "ProgressLine.h"
#include "client/ClientCore.h"
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "serialization/ProductLock.h"
#include "serialization/StorageDBSerializer.h"
#include "utils/GameLauncherFile.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "install";

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int)
{
    if (g_interrupted.exchange(true)) {
        static const char kLine[] = "\norvane-cli: install: interrupted again: stopped at once; run it again to resume\n";
        const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
        (void)written;
        ::_exit(kExitInterrupted);
    }
}

// Restores the previous handlers when the command ends.
class InterruptGuard {
public:
    InterruptGuard()
    {
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~InterruptGuard()
    {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
    }

private:
    struct sigaction m_previousInt = {};
    struct sigaction m_previousTerm = {};
};

bool ParseGameIds(const std::string& list, std::vector<std::string>& ids)
{
    Poco::StringTokenizer tokens(list, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& id : tokens) {
        if (!StorageDBSerializer::IsValidGameId(id)) return false;
        ids.push_back(id);
    }
    return true;
}

// The engine's line that best says why: the last one naming a file with the OS's reason (they
// read "<what> '<path>': <reason>"), else its last complaint. Lines that only sum up a failure
// come after the reason and say less.
std::string FailureReason()
{
    const std::string named = EngineLogTail::Last("': ");
    return named.empty() ? EngineLogTail::Last() : named;
}

// The desktop launcher of the installed game, starting the client beside this program. A launcher
// that cannot be written is told but does not change the installation's result.
void WriteLauncher(const std::string& gameId, const std::string& gameFolder, const std::string& libraryOption)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string client =
        GameLauncherFile::ClientProgramBeside(length > 0 ? std::string(self, static_cast<size_t>(length)) : "");
    if (client.empty()) {
        CliOutput::Error(kName, "no desktop launcher written: the desktop client OrvaneClient is not installed beside "
                                "orvane-cli");
        return;
    }
    GameLauncherFile::Game game;
    game.gameId = gameId;
    game.libraryPath = Poco::Path(libraryOption.empty() ? CliPreferences().getLibraryPath() : libraryOption)
                           .absolute()
                           .toString();
    while (game.libraryPath.size() > 1 && game.libraryPath.back() == '/') game.libraryPath.pop_back();
    game = GameLauncherFile::WithInformationFrom(game, gameFolder);
    const Status written = GameLauncherFile::Write(game, client);
    if (!written.ok()) {
        CliOutput::Error(kName, "no desktop launcher written: " + written.message());
        return;
    }
    const std::string path = GameLauncherFile::PathFor(gameId);
    CliOutput::Event("launcher", "desktop launcher " + path, {{"gameId", gameId}, {"path", path}});
}

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {"path", "language", "dlc", "limit-rate"}, {"verbose", "no-shortcut"});
    if (!options.ok() || options.positional().size() != 1) {
        CliOutput::Error(kName, options.ok() ? "needs exactly one game id (orvane-cli install --help)" : options.problem());
        return kExitUsage;
    }
    const std::string gameId = options.positional()[0];
    tRevisionList revisions;
    revisions.push_back(gameId);
    std::vector<std::string> addOns;
    if (!StorageDBSerializer::IsValidGameId(gameId) || !ParseGameIds(options.value("dlc"), addOns)) {
        CliOutput::Error(kName, "a game id is a name without '/' (got '" + gameId + "' and --dlc '" +
                                    options.value("dlc") + "')");
        return kExitUsage;
    }
    for (const std::string& id : addOns) {
        if (!revisions.containsGID(id)) revisions.push_back(id);
    }
    const std::string language = options.value("language", "en");
    int32_t speedLimit = 0;
    if (options.has("limit-rate") && !ParseDownloadRate(options.value("limit-rate"), speedLimit)) {
        CliOutput::Error(kName, "--limit-rate takes bytes per second with an optional K, M or G, below 2G (got '" +
                                    options.value("limit-rate") + "')");
        return kExitUsage;
    }

    // The engine's own lines would break the progress line; --verbose shows them (and keeps the
    // log file), otherwise only its last complaint is kept to explain a failure.
    if (options.has("verbose"))
        Logger::Start("OrvaneClient", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));
    else
        EngineLogTail::Install();
    InterruptGuard interrupts;

    // Taken before the engine reads anything of the game, and kept to the end: the engine's own
    // hold on it nests inside this one. (The storage folder is the same with or without --path.)
    ProductLock::Attempt held = ProductLock::acquire(gameId);
    if (held.outcome != ProductLock::Outcome::Acquired) {
        CliOutput::Error(kName, held.problem);
        return held.outcome == ProductLock::Outcome::Busy ? kExitBusy : kExitIoError;
    }
    EngineSession session(gameId, std::string(), options.value("path"), speedLimit);
    if (!session.hadStoredSignIn()) {
        CliOutput::Error(kName, "not signed in: run orvane-cli sign-in first");
        return IR_NotAuthorized;
    }
    if (!session.pumpUntil([&] { return session.listener().initialized.load() || g_interrupted.load(); },
                           std::chrono::seconds(120)) ||
        g_interrupted) {
        CliOutput::Error(kName, g_interrupted ? "interrupted before the installation started"
                                              : "the engine did not finish starting within 120 seconds");
        return g_interrupted ? IR_Aborted : IR_ConnectionProblem;
    }

    const bool drawProgress = !CliOutput::IsJson();
    // Progress on standard error: standard output keeps the results for whoever reads them.
    ProgressLine progress(std::cerr, isatty(STDERR_FILENO) == 1);
    if (drawProgress) {
        session.listener().progressSink = [&progress](EInstallStatusCode status, float fraction, uint64_t total) {
            progress.update(status, fraction, total);
        };
    }

    ClientCore::instance()->installProductAsync(gameId, revisions, language);
    // An installation of any size ends with a result; the limit only guards against a lost one.
    session.pumpUntil(
        [&] {
            if (g_interrupted) {
                // The task may still be queued; asking again each turn reaches it once it runs.
                ClientCore::instance()->abortInstallProductAsync();
            }
            return session.listener().installResult.load() >= 0;
        },
        std::chrono::hours(24 * 30));
    progress.finish();
    session.listener().progressSink = nullptr;

    const int result = session.listener().installResult.load();
    if (result < 0) {
        CliOutput::Error(kName, "the installation did not report a result");
        return kExitSoftware;
    }
    // The core lists the product again once the installer thread has finished with it.
    ProductInfo::Ptr product;
    session.pumpUntil(
        [&] {
            product = ClientCore::instance()->findProduct(gameId);
            return product && !product->getLocalPath().empty();
        },
        std::chrono::seconds(5));
    const std::string where = product ? product->getLocalPath() : std::string();
    if (result == IR_UpToDate) {
        CliOutput::Event("installed", "game " + gameId + " is installed in " + where,
                         {{"gameId", gameId}, {"path", where}, {"result", "0"}});
        if (!options.has("no-shortcut")) WriteLauncher(gameId, where, options.value("path"));
    } else {
        std::string line = "game " + gameId + ": " + InstallResultText(static_cast<EInstallResult>(result)) +
                           " (result " + std::to_string(result) + ")";
        const std::string reason = options.has("verbose") ? std::string() : FailureReason();
        if (!reason.empty() && result != IR_Aborted) line += "; the engine said: " + reason;
        CliOutput::Error(kName, line);
    }
    return result;
}

}  // namespace

CliCommand InstallCommand()
{
    return {kName, "install a game or bring it up to date",
            "usage: orvane-cli install <gameId> [--path DIR] [--language xx] [--dlc id,...] [--limit-rate R]\n"
            "                          [--no-shortcut] [--verbose] [--json]\n"
            "\n"
            "Checks that the signed-in account owns the game (and each add-on), reads its manifest,\n"
            "downloads and verifies what is missing or changed, and moves it into place.\n"
            "  --path DIR      the library folder; the game gets its own folder inside it\n"
            "                  (default: Library below the support root)\n"
            "  --language xx   the language of the files to install (default en)\n"
            "  --dlc ids       comma-separated add-on game ids to install with the game\n"
            "  --limit-rate R  download at most R bytes per second for this run; K, M and G\n"
            "                  multiply by 1024, 1024^2 and 1024^3 (5M: 5 MiB/s; 0: no limit)\n"
            "  --no-shortcut   write no desktop launcher for the game\n"
            "  --verbose       print the engine's log lines and keep OrvaneClient.log\n"
            "\n"
            "Once installed, the game gets a desktop launcher that starts the desktop client for it:\n"
            "$XDG_DATA_HOME/applications/orvane-<gameId>.desktop (uninstall removes it).\n"
            "Progress goes to standard error, results to standard output.\n"
            "\n"
            "Ctrl-C aborts cleanly; running the command again resumes. A second Ctrl-C stops at\n"
            "once (status 130); the game's records stay whole and the next run resumes too.\n"
            "The exit status is the installation's result: 0 installed, 1 aborted, 2 postponed\n"
            "(the game is running), 3 disk access problem, 4 not enough disk space, 5 connection\n"
            "problem, 6 not authorized, 7 server problem, 8 game unknown to the store; 64 a usage\n"
            "error, 70 no result from the engine, 74 the game's lock file could not be used,\n"
            "75 another process is working on the game (its id is printed).\n",
            Run};
}

}  // namespace OrvaneCli
