// What identifies one installation request: the product's game identifier, the manifest timestamp,
// the game identifiers to install (base game and chosen add-ons) and the language code.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/SharedPtr.h>

#include "client/tRevisionList.h"

namespace OrvaneClient {

class ProductIdentification {
public:
    using Ptr = Poco::SharedPtr<ProductIdentification>;

    ProductIdentification() = default;
    ProductIdentification(std::string gid, uint64_t manifestTimestamp, tRevisionList revisions, std::string language);
    virtual ~ProductIdentification() = default;

    // "gid 'G' (language 'L' manifestTimestamp 'T' revisions 'A B')".
    std::string getDebugIdentificationString() const;

    std::string gid;
    uint64_t manifestTimestamp = 0;
    tRevisionList revisions;
    std::string language;
};

}  // namespace OrvaneClient
