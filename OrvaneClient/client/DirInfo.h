// One directory of a product and where its creation or removal stands. The removal mark and the
// full path live in memory only; the databases store the definition's path and support flag and
// the state.
// A plain value kept in the product's ordered list; only the task working on the product changes it.
#pragma once

#include <cstdint>
#include <string>

#include "client/RemoteDirDefinition.h"

namespace OrvaneClient {

class DirInfo {
public:
    // The directory still has to be created (or, with the removal mark, removed).
    static constexpr int32_t STATE_PENDING = 1;
    static constexpr int32_t STATE_DONE = 2;

    DirInfo() = default;
    DirInfo(const RemoteDirDefinition::Ptr& definition, int32_t state, const std::string& fullPath = std::string())
        : m_definition(definition), m_state(state), m_fullPath(fullPath)
    {
    }

    const RemoteDirDefinition::Ptr& getDefinition() const { return m_definition; }
    void setDefinition(const RemoteDirDefinition::Ptr& definition) { m_definition = definition; }
    // The definition's relative path; empty without a definition.
    const std::string& getPath() const;
    bool isSupport() const { return m_definition && m_definition->isSupport(); }

    // The directory is no longer in the remote definition.
    bool isMarkedForRemoval() const { return (m_flags & FLAG_REMOVAL) != 0; }
    void setRemovalMark(bool marked) { m_flags = marked ? (m_flags | FLAG_REMOVAL) : (m_flags & ~FLAG_REMOVAL); }

    int32_t getState() const { return m_state; }
    void setState(int32_t state) { m_state = state; }
    const std::string& getFullPath() const { return m_fullPath; }
    void setFullPath(const std::string& fullPath) { m_fullPath = fullPath; }

private:
    static constexpr uint32_t FLAG_REMOVAL = 1u;

    RemoteDirDefinition::Ptr m_definition;
    uint32_t m_flags = 0;
    int32_t m_state = STATE_PENDING;
    std::string m_fullPath;
};

}  // namespace OrvaneClient
