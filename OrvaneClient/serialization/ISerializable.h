// A record that can be stored as a JSON document. The record writes the version it knows
// (getCurrentVersion) and reads any older version it still understands (deserializeFromVersion).
// Implementations are called from whatever thread stores or loads them; they must not throw.
#pragma once

#include <cstdint>

#include <Poco/JSON/Object.h>

namespace OrvaneClient {

class ISerializable {
public:
    virtual ~ISerializable() = default;

    // The version number this record writes into its documents.
    virtual uint32_t getCurrentVersion() const = 0;
    // Fills `object`, which is empty and never null.
    virtual void serialize(Poco::JSON::Object::Ptr& object) = 0;
    // Reads the record from a parsed document of the given version; false when it cannot.
    virtual bool deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t version) = 0;

    // The document's top-level "version" member, or 1 when it has none. A member that is not an
    // unsigned 32-bit number raises a Poco::Exception; the Serializer entry points catch it.
    static uint32_t FetchVersion(const Poco::JSON::Object::Ptr& object);
};

}  // namespace OrvaneClient
