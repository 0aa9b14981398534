// The content of one depot manifest: its files, directories and symbolic links in manifest order,
// and the manifest name it was read for. Read once on the installer thread, then shared read-only.
// A failed reading leaves what was read so far; callers drop such a definition.
#pragma once

#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/RemoteDirDefinition.h"
#include "client/RemoteFileDefinition.h"
#include "client/RemoteSymLinkDefinition.h"
#include "serialization/ISerializable.h"

namespace OrvaneClient {

class DepotDefinition : public ISerializable {
public:
    using Ptr = Poco::SharedPtr<DepotDefinition>;

    explicit DepotDefinition(const std::string& name);

    uint32_t getCurrentVersion() const override { return m_version; }
    // Definitions are only ever read from manifests; writing one does nothing.
    void serialize(Poco::JSON::Object::Ptr& object) override;
    // Reads {"depot": {"files": [...]}}. False when a member is missing, has the wrong type, or an
    // entry is unsafe (see RemoteFileDeserializer); one error line says which.
    bool deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t version) override;

    const std::string& getName() const { return name; }
    // What made the last reading fail (the text of its error line, if it wrote one); empty after
    // a successful reading.
    const std::string& getReadError() const { return m_readError; }

    std::vector<RemoteFileDefinition::Ptr> files;
    std::vector<RemoteDirDefinition::Ptr> dirs;
    std::vector<RemoteSymLinkDefinition::Ptr> symlinks;
    std::string name;

private:
    uint32_t m_version = 1;
    std::string m_readError;
};

}  // namespace OrvaneClient
