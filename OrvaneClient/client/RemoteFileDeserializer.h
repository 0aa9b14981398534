// Reads one item of a depot manifest's "files" array into a shared definition. Manifests are
// outside input: an item whose path (or link target) is absolute, climbs out with "..", or whose
// numbers do not fit their fields is refused like a malformed one. Stateless; any thread.
#pragma once

#include <Poco/JSON/Object.h>

#include "client/RemoteDirDefinition.h"
#include "client/RemoteFileDefinition.h"
#include "client/RemoteSymLinkDefinition.h"

namespace OrvaneClient {

class RemoteFileDeserializer {
public:
    // Null when the item cannot be used; a missing "path" or "size" and an unsafe item log one
    // error line, an empty "url" or "hash" on a non-empty file logs nothing.
    static RemoteFileDefinition::Ptr DeserializeFile(const Poco::JSON::Object::Ptr& item);
    static RemoteDirDefinition::Ptr DeserializeDir(const Poco::JSON::Object::Ptr& item);
    static RemoteSymLinkDefinition::Ptr DeserializeSymLink(const Poco::JSON::Object::Ptr& item);
};

}  // namespace OrvaneClient
