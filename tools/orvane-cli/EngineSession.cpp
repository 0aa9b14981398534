/*
 * Runs the engine on the calling thread: the constructor hands the core pointers to two members,
 * pumpUntil keeps calling serviceCalls until a condition holds, and both waitForStart and the
 * destructor wait through that loop on flags of the listener.
 */
#include "EngineSession.h"

#include <thread>

#include "client/ClientCore.h"
#include "tasks/RefreshTokenProvider.h"

using namespace OrvaneClient;

namespace OrvaneCli {

EngineSession::EngineSession(const std::string& gameId, const std::string& gamePath, const std::string& libraryPath,
                             int32_t downloadSpeedLimit)
    : m_preferences(libraryPath, downloadSpeedLimit), m_listener(gameId, gamePath)
{
    std::string refreshToken;
    m_hadStoredSignIn = RefreshTokenProvider::get(refreshToken);
    ClientCore::StartWithGameId(&m_preferences, &m_listener, gameId, refreshToken);
}

EngineSession::~EngineSession()
{
    ClientCore::RequestShutdown();
    // Shutdown() runs even if the notice has not come after 30 seconds, so an engine that stays
    // silent delays the exit but cannot block it here.
    pumpUntil([this] { return m_listener.shutdownHeard.load(); }, std::chrono::seconds(30));
    ClientCore::Shutdown();
}

bool EngineSession::pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ClientCore* core = ClientCore::instance()) core->serviceCalls();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool EngineSession::waitForStart(std::chrono::seconds limit)
{
    // initializedOk is read only once initialized is set; a timeout gives false without looking at
    // it.
    return pumpUntil([this] { return m_listener.initialized.load(); }, limit) && m_listener.initializedOk;
}

}  // namespace OrvaneCli
