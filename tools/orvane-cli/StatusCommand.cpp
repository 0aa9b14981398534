// orvane-cli status: what the store says (status, hosts) and every product this machine knows,
// with its state, folder, language and whether it needs updating.
#include <map>
#include <string>
#include <vector>

#include <Poco/Delegate.h>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "NetworkPump.h"
#include "StoreSession.h"
#include "common/ApplicationEnvironment.h"
#include "common/CommonConstants.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "http/HostProvider.h"
#include "serialization/ProductLock.h"
#include "serialization/StorageDBSerializer.h"
#include "tasks/CheckForUpdatesToManifestsTask.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "status";

// Gathers the update check's results by game id; a second result for the same game replaces the
// first. A game that got no result has no entry, which Run treats as not checked.
struct UpdateCodes {
    std::map<std::string, EManifestUpdateCode> byGame;
    void onResult(const void*, ProductUpdateCheckResultStruct& result) { byGame[result.gameId] = result.code; }
};

// The default branch takes MUC_CheckFailed and any code not named here, so an unfamiliar value is
// never shown as up to date.
const char* CodeText(EManifestUpdateCode code)
{
    switch (code) {
    case MUC_UpToDate:
        return "up to date";
    case MUC_NeedsUpdating:
        return "needs updating";
    default:
        return "not checked";
    }
}

// Has to run after StoreSession::CheckStatus, since the configuration document can move the hosts
// that HostProvider returns. The "configuration" entry is a constant and does not move.
void PrintHosts()
{
    Http::HostProvider* hosts = Http::HostProvider::Instance();
    const std::vector<std::pair<std::string, std::string>> all = {
        {"configuration", API_STATUS_ENDPOINT_HOST}, {"auth", hosts->getAuthHost()},
        {"users", hosts->getUsersHost()},            {"products", hosts->getProductsHost()},
        {"files", hosts->getFilesHost()},            {"gamecards", hosts->getGamecardHost()}};
    for (const auto& host : all) {
        CliOutput::Event("host", "host " + host.first + ": " + host.second, {{"name", host.first}, {"host", host.second}});
    }
}

int Run(const std::vector<std::string>& arguments)
{
    const CliArguments options(arguments, {}, {"verbose", "no-update-check"});
    if (!options.ok() || !options.positional().empty()) {
        CliOutput::Error(kName, options.ok() ? "unexpected argument " + options.positional()[0] : options.problem());
        return kExitUsage;
    }
    if (options.has("verbose")) {
        Logger::Start("OrvaneClient", Utilities::AppendPath(ApplicationEnvironment::GetLogsPath(), "OrvaneClient.log"));
    }
    // Has to be running before CheckStatus and the sign-in below, which both depend on it.
    NetworkPump pump;
    // Both successful exits below pair this with Shutdown(); a new return added after this point
    // needs the same.
    StorageDBSerializer::Start();

    const APIStatusResult status = StoreSession::CheckStatus();
    // Only status 1 counts as online; any other value reads as offline, and the update check below
    // tests the same value.
    const std::string state = status.status == 1 ? "online" : "offline";
    CliOutput::Event("api-status",
                     "store " + state + "; game cards " + (status.gamecardHost.empty() ? "-" : status.gamecardHost) +
                         "; talk interval " + std::to_string(status.talkInterval) + " s",
                     {{"status", state}, {"gamecardHost", status.gamecardHost},
                      {"talkInterval", std::to_string(status.talkInterval)}});
    PrintHosts();

    StorageDBSerializer::ProductList products;
    const bool indexRead = StorageDBSerializer::DeserializeIndex(products);
    // Ends early only when the read failed and gave no products. If a failed read did fill in
    // some, they are still listed below.
    if (!indexRead && products.empty()) {
        CliOutput::Event("products", "no products on this machine (" + StorageDBSerializer::getIndexDBPath() + ")",
                         {{"count", "0"}, {"index", StorageDBSerializer::getIndexDBPath()}});
        StorageDBSerializer::Shutdown();
        return kExitSuccess;
    }

    // Lives outside the condition so that the listing can look games up in it even when the check
    // was skipped and the map is empty.
    UpdateCodes codes;
    if (!options.has("no-update-check")) {
        std::string failure;
        // The short circuit keeps an offline store from being asked to sign in. In that case
        // failure stays empty, which is why the error text below tests the status again before
        // using it.
        if (status.status == 1 && StoreSession::SignInWithStoredToken(failure)) {
            CheckForUpdatesToManifestsTask::Ptr check(new CheckForUpdatesToManifestsTask(products));
            // Subscribed before doWork() so that results raised during the check reach the map.
            check->resultEvent += Poco::delegate(&codes, &UpdateCodes::onResult);
            check->doWork();
        } else {
            // A skipped check is reported but does not end the command: the products are still
            // listed and the exit status stays success.
            CliOutput::Error(kName, "no update check: " + (status.status == 1 ? failure : "the store is offline"));
        }
    }
    for (const auto& product : products) {
        const auto found = codes.byGame.find(product->getGameId());
        // A game without a result gets MUC_CheckFailed, so --no-update-check, an offline store and
        // a refused sign-in all show "not checked".
        const EManifestUpdateCode code = found == codes.byGame.end() ? MUC_CheckFailed : found->second;
        // The "-" stands in only in the readable line; the event's folder and language fields
        // carry the original, possibly empty, text.
        const std::string folder = product->getLocalPath().empty() ? "-" : product->getLocalPath();
        const std::string language = product->getLanguage().empty() ? "-" : product->getLanguage();
        // The index may lag behind a process working on the game right now: say so.
        std::string holderName;
        const pid_t holder = ProductLock::holder(product->getGameId(), holderName);
        // A process id above 0 means the game is held. Holder 4321 named "updater" gives "; busy:
        // process 4321 (updater) is working on it"; without a name the brackets are left out, and
        // without a holder the whole text is empty.
        const std::string busy = holder > 0 ? "; busy: process " + std::to_string(holder) +
                                                  (holderName.empty() ? std::string() : " (" + holderName + ")") +
                                                  " is working on it"
                                            : std::string();
        // The update code appears as number and text, for example "1 (needs updating)", matching
        // the numbers in the help below.
        CliOutput::Event("product",
                         "game " + product->getGameId() + ": " + ProductStateName(product->getProductState()) +
                             ", folder " + folder + ", language " + language + ", update check " +
                             std::to_string(code) + " (" + CodeText(code) + ")" + busy,
                         {{"gameId", product->getGameId()}, {"state", ProductStateName(product->getProductState())},
                          {"folder", product->getLocalPath()}, {"language", product->getLanguage()},
                          {"updateCode", std::to_string(code)}, {"busyProcess", holder > 0 ? std::to_string(holder) : ""}});
    }
    StorageDBSerializer::Shutdown();
    return kExitSuccess;
}

}  // namespace

CliCommand StatusCommand()
{
    return {kName, "show the store's status, its hosts and the products on this machine",
            "usage: orvane-cli status [--no-update-check] [--verbose] [--json]\n"
            "\n"
            "Reads the store's configuration (online or offline, the hosts it names), then lists\n"
            "every product of this machine's index with its state, folder and language. Signed in\n"
            "(orvane-cli sign-in), it also compares each product with its manifest on the store:\n"
            "update check 0 up to date, 1 needs updating, 2 not checked.\n"
            "\n"
            "  --no-update-check  list the products without asking the store about them\n"
            "  --verbose          also write the engine's log\n"
            "  --json             print one JSON object per line\n",
            Run};
}

}  // namespace OrvaneCli
