// The entry points for storing and loading JSON documents: records (ISerializable) or bare
// objects, to and from files or texts. Files are written to "<path>.temporary", flushed to the
// disk, renamed over the target and the folder flushed (DurableFile), so a reader, even after a
// power cut, sees either the old or the new document, never a partial one or none.
// Every entry point is static, reentrant and returns false with one error line on failure; no
// exception leaves it. Two writes of the same path must not overlap (they share the temporary).
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

#include "common/Status.h"
#include "serialization/ISerializable.h"

namespace OrvaneClient {

class Serializer {
public:
    enum SerializationType {
        TYPE_JSON = 0,  // the only supported format
    };

    // Lets the record fill a new object and writes it as below.
    static bool Serialize(ISerializable& record, const std::string& path, SerializationType type = TYPE_JSON);
    // Creates the target's folder, writes the temporary file and renames it over `path`. A failed
    // write or rename leaves the old target untouched and no temporary file behind.
    static bool Serialize(const Poco::JSON::Object::Ptr& object, const std::string& path,
                          SerializationType type = TYPE_JSON);

    // The same writes, logging nothing: the status names the path and the OS error on failure.
    static Status Store(ISerializable& record, const std::string& path, SerializationType type = TYPE_JSON);
    static Status Store(const Poco::JSON::Object::Ptr& object, const std::string& path,
                        SerializationType type = TYPE_JSON);

    // Reads the file and hands the record the object and its document version (1 when absent).
    static bool Deserialize(ISerializable& record, const std::string& path, SerializationType type = TYPE_JSON);
    // Fails without reading when `path` is missing or a folder.
    static bool Deserialize(Poco::JSON::Object::Ptr& object, const std::string& path,
                            SerializationType type = TYPE_JSON);

    // Parses `text` up to its first zero byte.
    static bool DeserializeFromBuffer(ISerializable& record, const std::string& text,
                                      SerializationType type = TYPE_JSON);
    static bool DeserializeFromBuffer(Poco::JSON::Object::Ptr& object, const std::string& text,
                                      SerializationType type = TYPE_JSON);
};

}  // namespace OrvaneClient
