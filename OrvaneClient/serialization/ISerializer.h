// The worker behind Serializer: reads and writes one document format. Implementations hold no
// state, so one object may serve any number of threads; every operation reports failure as false
// with one error line and never throws.
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

namespace OrvaneClient {

class ISerializer {
public:
    virtual ~ISerializer() = default;

    // Writes `object` to `path`, replacing what was there.
    virtual bool writeToFile(const Poco::JSON::Object::Ptr& object, const std::string& path) const = 0;
    // Parses the file at `path`; on success `object` points to its root object.
    virtual bool readFromFile(Poco::JSON::Object::Ptr& object, const std::string& path) const = 0;
    // Parses `text` (up to its first zero byte); on success `object` points to its root object.
    virtual bool readFromBuffer(Poco::JSON::Object::Ptr& object, const std::string& text) const = 0;
};

}  // namespace OrvaneClient
