// The desktop's IUrlOpener: hands an http or https address to the user's default handler for it
// (a browser) through GIO. Anything else (file:, javascript:, a custom scheme, text that is no
// address) is refused before GIO sees it, so a game's information file or a page cannot make the
// client open a local file or start another program.
// Stateless; safe from any thread. Opening returns once the handler was started, not when the
// page has loaded.
#pragma once

#include <string>

#include "utils/IUrlOpener.h"

namespace OrvaneClient {

class GioUrlOpener : public IUrlOpener {
public:
    Status openUrl(const std::string& url) override;

    // Whether `url` is an http or https address with a host and without blanks or control
    // characters: the only kind openUrl hands on.
    static bool IsWebAddress(const std::string& url);
};

}  // namespace OrvaneClient
