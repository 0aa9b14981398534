// Reads and writes JSON documents whose root is an object, with POCO's parser and pretty printer
// (indentation 5). Stateless and reentrant. Failures log "Error: ..." and return false.
#pragma once

#include "serialization/ISerializer.h"

namespace OrvaneClient {

class JsonSerializer : public ISerializer {
public:
    // Writes the whole text and flushes it to the disk before closing, so that a file renamed
    // into place afterwards is complete even after a crash.
    bool writeToFile(const Poco::JSON::Object::Ptr& object, const std::string& path) const override;
    bool readFromFile(Poco::JSON::Object::Ptr& object, const std::string& path) const override;
    bool readFromBuffer(Poco::JSON::Object::Ptr& object, const std::string& text) const override;
};

}  // namespace OrvaneClient
