// Reads one item of a depot manifest's "files" array into a shared definition. Manifests are
// outside input: an item whose path (or link target) is absolute, climbs out with "..", or whose
// numbers do not fit their fields is refused like a malformed one. Stateless; any thread.
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

#include "client/RemoteDirDefinition.h"
#include "client/RemoteFileDefinition.h"
#include "client/RemoteSymLinkDefinition.h"

namespace OrvaneClient {

class RemoteFileDeserializer {
public:
    // Null when the item cannot be used; a missing "path" or "size" and an unsafe item log one
    // error line, an empty "url" or "hash" on a non-empty file logs nothing. `error`, when given,
    // receives what failed in every case.
    static RemoteFileDefinition::Ptr DeserializeFile(const Poco::JSON::Object::Ptr& item, std::string* error = nullptr);
    static RemoteDirDefinition::Ptr DeserializeDir(const Poco::JSON::Object::Ptr& item, std::string* error = nullptr);
    static RemoteSymLinkDefinition::Ptr DeserializeSymLink(const Poco::JSON::Object::Ptr& item,
                                                           std::string* error = nullptr);
};

}  // namespace OrvaneClient
