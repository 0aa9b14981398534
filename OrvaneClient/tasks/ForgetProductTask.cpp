/*
 * Asks ClientCore to drop one product by its identifier and raises forgottenEvent only when that
 * call reports success.
 */
#include "tasks/ForgetProductTask.h"

#include "client/ClientCore.h"
#include "common/Logger.h"

namespace OrvaneClient {

ForgetProductTask::ForgetProductTask(const std::string& gameId) : m_gameId(gameId) {}

std::string ForgetProductTask::GetStrId() const { return "ForgetProductTask"; }

// Feeds getScheduledTaskId(): tasks for two games differ, while two for the same game share one
// identity.
std::string ForgetProductTask::GetGameId() const { return m_gameId; }

void ForgetProductTask::doWork()
{
    ClientTask::doWork();
    if (!ClientCore::ProductUninstalledExternally(m_gameId)) return;
    Logger::LogInfo("Product %s forgotten; its files stay in place", m_gameId.c_str());
    forgottenEvent.notify(this, m_gameId);
}

// Two storage calls: nothing to cut short.
void ForgetProductTask::onAuthLost() {}

void ForgetProductTask::abort() {}

}  // namespace OrvaneClient
