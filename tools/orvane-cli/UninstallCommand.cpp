// orvane-cli uninstall: removes an installed game from this machine: the files and links its
// records list, the folders that are empty afterwards, its unfinished downloads, and its entry in
// the product index and its database. Files in the game's folder that the records do not list
// (saved games, user files) stay, and so does the folder holding them.
#include <algorithm>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "CliArguments.h"
#include "CliCommand.h"
#include "CliOutput.h"
#include "StoredProduct.h"
#include "client/ClientResults.h"
#include "common/Utilities.h"
#include "serialization/StorageDBSerializer.h"
#include "utils/GameLauncherFile.h"

using namespace OrvaneClient;

namespace OrvaneCli {

namespace {

const char* const kName = "uninstall";

// True when `path` is `folder` itself or lies below it, compared as written: records hold
// normalized absolute paths, and anything else is left alone.
bool IsInside(const std::string& folder, const std::string& path)
{
    if (folder.empty() || folder == "/") return false;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool RemoveEntry(const std::string& path, std::string& failure)
{
    try {
        Poco::File entry(path);
        // A link is removed itself, never what it points to.
        if (entry.exists() || entry.isLink()) entry.remove(false);
        return true;
    } catch (const Poco::FileNotFoundException&) {
        return true;
    } catch (const Poco::Exception& e) {
        failure = path + ": " + e.displayText();
        return false;
    }
}

// Removes empty folders from `path` upwards, stopping at `root` (which goes too when empty).
void RemoveEmptyFolders(const std::string& root, std::string path)
{
    while (IsInside(root, path) || path == root) {
        try {
            Poco::File folder(path);
            if (!folder.exists() || !folder.isDirectory() || folder.isLink()) return;
            std::vector<std::string> names;
            folder.list(names);
            if (!names.empty()) return;
            folder.remove(false);
        } catch (const Poco::Exception&) {
            return;
        }
        if (path == root) return;
        path = Poco::Path(path).parent().toString();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
    }
}

int Run(const std::vector<std::string>& arguments)
{
    StoredProduct store;
    int exitStatus = kExitFailure;
    const ProductInfo::Ptr product = store.loadFromArguments(kName, arguments, exitStatus);
    if (!product) return exitStatus;
    const std::string gameId = product->getGameId();
    const std::string local = product->getLocalPath();
    const std::string support = product->getSupportPath();

    std::vector<std::string> removed;
    std::vector<std::string> failures;
    auto removeListed = [&](const std::string& fullPath) {
        if (!IsInside(local, fullPath) && !IsInside(support, fullPath)) return;
        std::string why;
        if (RemoveEntry(fullPath, why))
            removed.push_back(fullPath);
        else
            failures.push_back(why);
    };
    for (const auto& entry : product->getFiles().installed()) removeListed(entry.second->getFullPath());
    for (const auto& entry : product->getLinks().installed())
        removeListed(Utilities::AppendPath(local, entry.second->getFullPath()));

    if (!failures.empty()) {
        for (const std::string& why : failures) CliOutput::Error(kName, "could not remove " + why);
        CliOutput::Error(kName, "game " + gameId + " stays registered; run the command again once fixed");
        return IR_DiskAccessProblem;
    }
    // Deepest first, so a folder is looked at after everything below it.
    std::sort(removed.begin(), removed.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& path : removed) {
        std::string parent = Poco::Path(path).parent().toString();
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        RemoveEmptyFolders(IsInside(local, path) ? local : support, parent);
    }
    // Unfinished downloads belong to the client alone.
    if (!product->getDownloadsPath().empty()) {
        try {
            Poco::File downloads(product->getDownloadsPath());
            if (downloads.exists()) downloads.remove(true);
        } catch (const Poco::Exception& e) {
            CliOutput::Error(kName, "could not remove the downloads folder " + product->getDownloadsPath() + ": " +
                                        e.displayText());
        }
    }
    if (!StorageDBSerializer::DeleteProductFromIndex(gameId)) {
        const std::string why = StorageDBSerializer::LastFailure();
        CliOutput::Error(kName, "the product index at " + StorageDBSerializer::getIndexDBPath() +
                                    " could not be updated" + (why.empty() ? std::string() : ": " + why));
        return IR_DiskAccessProblem;
    }
    StorageDBSerializer::DeleteProductDB(gameId);
    const Status launcher = GameLauncherFile::Remove(gameId);
    if (!launcher.ok()) CliOutput::Error(kName, "the desktop launcher stays: " + launcher.message());
    CliOutput::Event("uninstalled",
                     "game " + gameId + " uninstalled: " + std::to_string(removed.size()) + " files removed from " +
                         local,
                     {{"gameId", gameId}, {"files", std::to_string(removed.size())}, {"path", local}});
    return kExitSuccess;
}

}  // namespace

CliCommand UninstallCommand()
{
    return {kName, "remove an installed game and forget it",
            "usage: orvane-cli uninstall <gameId> [--json]\n"
            "\n"
            "Removes the files and links the game's records list, the folders left empty, its\n"
            "unfinished downloads, and its entry in the product index. Files the records do not\n"
            "list (saved games, your own files) stay where they are. Its desktop launcher goes.\n"
            "Exit status: 0 removed;\n"
            "3 a file or the index could not be changed (the game stays registered); 75 another\n"
            "process is working on the game; 74 its records could not be read; 69 not installed.\n",
            Run};
}

}  // namespace OrvaneCli
