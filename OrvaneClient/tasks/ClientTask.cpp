/*
 * Gives tasks their default behaviour: a start message in the log, an identity built from
 * GetStrId() and GetGameId(), and a release callback for that identity which runs at most once.
 */
#include "tasks/ClientTask.h"

#include "common/Logger.h"

namespace OrvaneClient {

std::string ClientTask::GetStrId() const { return "ClientTask"; }

std::string ClientTask::GetGameId() const { return std::string(); }

void ClientTask::doWork() { Logger::LogInfo("Starting ClientTask: %s", GetStrId().c_str()); }

ScheduledTaskId ClientTask::getScheduledTaskId() const { return ScheduledTaskId(GetStrId(), GetGameId()); }

void ClientTask::setScheduledIdentityRelease(std::function<void()> release) { m_releaseIdentity = std::move(release); }

void ClientTask::releaseScheduledIdentity()
{
    // A call made before a callback is set does not use up the release. The flag is set before the
    // callback runs, so a nested call returns at once.
    if (m_identityReleased || !m_releaseIdentity) return;
    m_identityReleased = true;
    m_releaseIdentity();
}

}  // namespace OrvaneClient
