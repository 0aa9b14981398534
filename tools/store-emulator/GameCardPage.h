// The game card page served for a published product that brings no page of its own: a small
// HTML page that speaks the game card message contract (it renders "UpdateLayout" messages
// received through `receiveMessage` and sends "LaunchPrimaryPlayTask", "LanguageChange" and
// "RevisionChange" through `window.gameCard.sendMessage`). Stateless.
#pragma once

#include <string>

namespace OrvaneEmulator {

class GameCardPage {
public:
    static std::string Render(const std::string& gameId, const std::string& name);
    // Text made safe for HTML element content and attribute values.
    static std::string EscapeHtml(const std::string& text);
};

}  // namespace OrvaneEmulator
