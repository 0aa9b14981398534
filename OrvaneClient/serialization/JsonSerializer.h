// Reads and writes JSON documents whose root is an object, with POCO's parser and pretty printer
// (indentation 5). Stateless and reentrant. Failures log "Error: ..." and return false.
#pragma once

#include "common/Status.h"
#include "serialization/ISerializer.h"

namespace OrvaneClient {

class JsonSerializer : public ISerializer {
public:
    // Replaces the file at `path` with the document through a synced temporary file (DurableFile),
    // so a crash leaves the old document or the new one, whole. The status names the path and the
    // OS error on failure; nothing is logged.
    Status write(const Poco::JSON::Object::Ptr& object, const std::string& path) const;
    // write(), logging "Error: ..." with the failure.
    bool writeToFile(const Poco::JSON::Object::Ptr& object, const std::string& path) const override;
    bool readFromFile(Poco::JSON::Object::Ptr& object, const std::string& path) const override;
    bool readFromBuffer(Poco::JSON::Object::Ptr& object, const std::string& text) const override;
};

}  // namespace OrvaneClient
