#include "tasks/ForgetProductTask.h"

#include "common/Logger.h"
#include "serialization/StorageDBSerializer.h"

namespace OrvaneClient {

ForgetProductTask::ForgetProductTask(const std::string& gameId) : m_gameId(gameId) {}

std::string ForgetProductTask::GetStrId() const { return "ForgetProductTask"; }

std::string ForgetProductTask::GetGameId() const { return m_gameId; }

void ForgetProductTask::doWork()
{
    ClientTask::doWork();
    if (!StorageDBSerializer::DeleteProductFromIndex(m_gameId)) return;
    // The index no longer points at the database; a database left behind is only wasted space.
    StorageDBSerializer::DeleteProductDB(m_gameId);
    Logger::LogInfo("Product %s forgotten; its files stay in place", m_gameId.c_str());
    forgottenEvent.notify(this, m_gameId);
}

// Two storage calls: nothing to cut short.
void ForgetProductTask::onAuthLost() {}

void ForgetProductTask::abort() {}

}  // namespace OrvaneClient
