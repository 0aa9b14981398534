// The client engine started for one game, for commands that need it: starts the core with the
// account's stored refresh token (so it signs in at start-up), pumps its notifications to a
// ConsoleListener on the calling thread, and stops it in order on destruction. One per process;
// all calls from the thread that created it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "CliPreferences.h"
#include "ConsoleListener.h"

namespace OrvaneCli {

class EngineSession {
public:
    // `libraryPath` moves the game library (empty: below the support root); `downloadSpeedLimit`
    // (bytes per second, 0 for none) holds for this run.
    EngineSession(const std::string& gameId, const std::string& gamePath, const std::string& libraryPath = std::string(),
                  int32_t downloadSpeedLimit = 0);
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Delivers notifications every 10 ms until `done` holds (true) or `limit` passes (false).
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit);
    // Waits for the end of the start-up batch; true when it reported the game ready.
    bool waitForStart(std::chrono::seconds limit);

    ConsoleListener& listener() { return m_listener; }
    // Whether a stored sign-in was handed to the engine.
    bool hadStoredSignIn() const { return m_hadStoredSignIn; }

private:
    CliPreferences m_preferences;
    ConsoleListener m_listener;
    bool m_hadStoredSignIn = false;
};

}  // namespace OrvaneCli
