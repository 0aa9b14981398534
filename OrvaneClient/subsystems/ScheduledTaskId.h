// A task's identity in a SubSystem queue: its class identifier and its game identifier. Two tasks
// with equal identities never wait or run at the same time in one subsystem.
#pragma once

#include <string>
#include <tuple>

namespace OrvaneClient {

class ScheduledTaskId {
public:
    ScheduledTaskId(std::string strId, std::string gameId) : m_strId(std::move(strId)), m_gameId(std::move(gameId)) {}

    const std::string& strId() const { return m_strId; }
    const std::string& gameId() const { return m_gameId; }

    bool operator<(const ScheduledTaskId& other) const
    {
        return std::tie(m_strId, m_gameId) < std::tie(other.m_strId, other.m_gameId);
    }
    bool operator==(const ScheduledTaskId& other) const
    {
        return m_strId == other.m_strId && m_gameId == other.m_gameId;
    }

private:
    std::string m_strId;
    std::string m_gameId;
};

}  // namespace OrvaneClient
