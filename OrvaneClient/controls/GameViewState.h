// What the game card knows about the shown game beyond its presentation data: whether the user is
// signed in, whether an installation runs, whether the game runs or cannot be launched, and the
// result of the last installation. A plain value; GameViewHandler guards the one it owns.
#pragma once

#include "client/ClientResults.h"

namespace OrvaneClient {

class GameViewState {
public:
    explicit GameViewState(bool userSignedIn) : m_userSignedIn(userSignedIn) {}

    void gameStarted() { m_gameRunning = true; }
    void gameClosed() { m_gameRunning = false; }
    bool isGameRunning() const { return m_gameRunning; }

    void updateInProgress() { m_updateInProgress = true; }
    bool isUpdateInProgress() const { return m_updateInProgress; }

    void gameUnplayable() { m_gameUnplayable = true; }
    void gamePlayable() { m_gameUnplayable = false; }
    bool isGameUnplayable() const { return m_gameUnplayable; }

    // An installation ended: it no longer runs, the game is playable and `result` is remembered.
    void updateComplete(EInstallResult result)
    {
        m_updateInProgress = false;
        m_gameUnplayable = false;
        m_lastInstallResult = result;
        m_hasLastInstallResult = true;
    }
    bool hasLastInstallResult() const { return m_hasLastInstallResult; }
    // Meaningful only when hasLastInstallResult().
    EInstallResult getLastInstallResult() const { return m_lastInstallResult; }

    bool isUserSignedIn() const { return m_userSignedIn; }
    void onUserStateChanged(bool signedIn) { m_userSignedIn = signedIn; }

    bool isPlayButtonEnabled() const { return !m_gameUnplayable && !m_gameRunning; }

private:
    bool m_userSignedIn;
    bool m_updateInProgress = false;
    bool m_gameRunning = false;
    bool m_gameUnplayable = false;
    EInstallResult m_lastInstallResult = IR_UpToDate;
    bool m_hasLastInstallResult = false;
};

}  // namespace OrvaneClient
