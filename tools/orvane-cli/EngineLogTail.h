// Keeps the last warning or error the engine logged while the full log is not running, so that a
// command's one-line failure can quote the engine's own reason (the store's error text, say).
// Install it before the engine logs anything; it replaces the log channel of every logger and
// stays for the rest of the process. Lines are already masked by the engine. Safe from any
// thread.
#pragma once

#include <string>

namespace OrvaneCli {

class EngineLogTail {
public:
    static void Install();
    // The last warning or error logged since Install() whose text contains `fragment` (the last
    // of all when `fragment` is empty); "" when none.
    static std::string Last(const std::string& fragment = std::string());
};

}  // namespace OrvaneCli
