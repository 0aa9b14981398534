// An installed game as the play-task commands need it (tasks, launch): its installation folder
// from this machine's product index, and its name and play tasks as its information files in that
// folder list them now. Points the storage at the preferences' folders, like StoredProduct. One
// thread.
#pragma once

#include <string>
#include <vector>

#include "StoredProduct.h"
#include "client/PlayTaskStruct.h"

namespace OrvaneCli {

struct InstalledGame {
    std::string gameId;
    std::string name;
    std::string folder;
    std::vector<OrvaneClient::PlayTaskStruct> playTasks;  // in the order the game card lists them

    // Index into playTasks of the first primary task, or -1.
    int primaryTask() const;
};

class InstalledGames {
public:
    // Reads game `gameId`. Returns 0, or prints the one-line failure for `command` and returns
    // its exit status: 69 when the game is not installed here or its folder is gone.
    int load(const char* command, const std::string& gameId, InstalledGame& game);

    // The game's entry in the product index (no database read), or null when it is not listed
    // or there is no index.
    OrvaneClient::ProductInfo::Ptr find(const std::string& gameId);

private:
    StoredProduct m_store;
};

}  // namespace OrvaneCli
