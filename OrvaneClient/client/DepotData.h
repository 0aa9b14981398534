// One depot entry of a product manifest: the game identifiers it serves, its language codes (or
// the single "Neutral") and the name of its depot manifest. A plain value; read once, then copied.
#pragma once

#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "client/LanguageList.h"

namespace OrvaneClient {

class DepotData {
public:
    DepotData() = default;
    DepotData(std::vector<std::string> gameIDs_, std::vector<std::string> languages_, const std::string& manifest_)
        : gameIDs(std::move(gameIDs_)), languages(std::move(languages_)), manifest(manifest_)
    {
    }

    // Reads one depot entry and adds each of its languages (the implied "Neutral" too) to
    // `available`. False when "manifest" or "gameIDs" is missing or a member has the wrong type.
    bool deserializeAndAddAvailableLanguages(const Poco::JSON::Object::Ptr& object, LanguageList& available);

    std::vector<std::string> gameIDs;
    std::vector<std::string> languages;
    std::string manifest;
};

}  // namespace OrvaneClient
