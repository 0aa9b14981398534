// A product manifest as read for one installation: the product part, its depot and
// redistributable entries, and (filled later by the depot selector) the merged files, directories
// and links of the selected depots. Created by the core or a task, filled and used on the
// installer thread, shared by reference count.
#pragma once

#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/DepotData.h"
#include "client/ProductDefinitionBase.h"
#include "client/RemoteDirDefinition.h"
#include "client/RemoteFileDefinition.h"
#include "client/RemoteRedistInfo.h"
#include "client/RemoteSymLinkDefinition.h"

namespace OrvaneClient {

class RemoteProductDefinition : public ProductDefinitionBase {
public:
    using Ptr = Poco::SharedPtr<RemoteProductDefinition>;

    RemoteProductDefinition() = default;
    // `flag` is kept with the definition for the creator; the core's installs pass false.
    RemoteProductDefinition(const std::string& gameId, const tRevisionList& revisions, const std::string& language,
                            bool flag);

    // Reads the product part and every "depots" element. False, with one error line, when a
    // required member is missing, a member has the wrong type, or an entry is unsafe.
    bool deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t version) override;

    // True when the product lists support commands.
    bool getNeedsWindowsInstallation() const { return !supportCommands.empty(); }
    bool getFlag() const { return m_flag; }

    std::vector<RemoteFileDefinition::Ptr> files;
    std::vector<RemoteDirDefinition::Ptr> dirs;
    std::vector<RemoteSymLinkDefinition::Ptr> symlinks;
    std::vector<RemoteRedistInfo> redists;
    std::vector<DepotData> depots;

private:
    bool m_flag = false;
};

}  // namespace OrvaneClient
