// One "UpdateLayout" message for the game card page, built from the shown product and the view
// state: title, launch options, languages and add-ons at construction; install progress, the
// state label and the finishing rules of extractJSMessage() on request. Keys are written in byte
// order, so the same inputs always give the same text. A value for one thread; it copies what it
// needs and keeps no reference to its inputs.
#pragma once

#include <cstdint>
#include <string>

#include "client/ClientResults.h"
#include "client/ProductPresentationData.h"
#include "common/JsonMessageBuilder.h"
#include "controls/GameViewState.h"

namespace OrvaneClient {

class GameViewUpdateMessage {
public:
    // The one game whose card never shows the language and add-on selectors.
    static const char* const kGameWithoutSelectors;  // "1453108862"

    GameViewUpdateMessage(const ProductPresentationData& data, const GameViewState& state);

    // Adds "Progress" for the installation phase `code` at fraction `progress` of `totalBytes`.
    void updateInstallProgress(EInstallStatusCode code, uint64_t totalBytes, float progress);
    // A visible state label with the description of `result`.
    void updateInstallationStatus(EInstallResult result);
    // Adds the state label unless the message already has one.
    void updateGameStateLabel(const std::string& text, bool visible);
    // Signed in and no installation running: the page may offer language and add-on changes.
    bool isProductChangeEnabled() const;
    // Adds the state label the rules give (when none is there yet) and returns the message text.
    std::string extractJSMessage();

    // The state label's text for an installation result; "" for a value outside the list.
    static std::string getInstallResultDescription(EInstallResult result);

private:
    void addTitle(const ProductPresentationData& data);
    void addLaunchOptions(const ProductPresentationData& data);
    void addLanguages(const ProductPresentationData& data);
    void addGameIds(const ProductPresentationData& data);

    GameViewState m_state;
    JsonMessageBuilder m_builder;
    JsonMessageBuilder::JsonObject::Ptr m_arguments;
};

}  // namespace OrvaneClient
