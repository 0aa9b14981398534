/*
 * Moves records to and from JSON files and text buffers, with a Poco JSON object as the middle
 * stage. On the way out, a record fills the object and JsonSerializer writes it to the path. On
 * the way in, the object is parsed first, its version is fetched, and both are handed to the
 * record. Store() reports failure as a Status, while Serialize() logs it and returns false.
 */
#include "serialization/Serializer.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "serialization/JsonSerializer.h"
#include "common/Logger.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

bool IsSupported(Serializer::SerializationType type)
{
    if (type == Serializer::TYPE_JSON) return true;
    Logger::LogError("Unsupported serialization type %d", static_cast<int>(type));
    return false;
}

// The version a record is handed, or false (with the error line) when "version" is unusable.
bool ReadVersion(const Poco::JSON::Object::Ptr& object, uint32_t& version)
{
    // When FetchVersion throws, the assignment never happens and `version` keeps the caller's
    // value.
    try {
        version = ISerializable::FetchVersion(object);
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error: %s.", e.displayText().c_str());
    }
    return false;
}

// Records are outside code: whatever they throw stays here.
bool Hand(ISerializable& record, const Poco::JSON::Object::Ptr& object, uint32_t version)
{
    try {
        return record.deserializeFromVersion(object, version);
    } catch (const Poco::Exception& e) {
        // Poco exceptions derive from std::exception, so they must be caught first. Their what()
        // gives only the general kind of error, while displayText() adds the specific message.
        Logger::LogError("Error: %s.", e.displayText().c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Error: %s.", e.what());
    }
    return false;
}

}  // namespace

Status Serializer::Store(ISerializable& record, const std::string& path, SerializationType type)
{
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    try {
        record.serialize(object);
    } catch (const std::exception& e) {
        return Status::Error("cannot write", path, e.what());
    }
    // Reached only when the record serialized without throwing, so a record that fails leaves an
    // existing file at `path` untouched.
    return Store(object, path, type);
}

Status Serializer::Store(const Poco::JSON::Object::Ptr& object, const std::string& path, SerializationType type)
{
    // A folder that cannot be made shows in the write's own error below.
    Utilities::CreateDirectoryForFile(path);
    // Tested directly instead of through IsSupported(), which would log; here the reason travels
    // in the returned Status.
    if (type != TYPE_JSON) {
        return Status::Error("cannot write", path, "unsupported serialization type " + std::to_string(type));
    }
    JsonSerializer serializer;
    return serializer.write(object, path);
}

bool Serializer::Serialize(ISerializable& record, const std::string& path, SerializationType type)
{
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    try {
        record.serialize(object);
    } catch (const std::exception& e) {
        Logger::LogError("Error: %s \nFile: %s.", e.what(), path.c_str());
        return false;
    }
    return Serialize(object, path, type);
}

bool Serializer::Serialize(const Poco::JSON::Object::Ptr& object, const std::string& path, SerializationType type)
{
    Utilities::CreateDirectoryForFile(path);
    if (!IsSupported(type)) return false;
    JsonSerializer serializer;
    const Status status = serializer.write(object, path);
    // The Status from the writer is turned into a log line here, since callers of this form
    // receive only true or false.
    if (!status.ok()) Logger::LogError("Error: %s \nFile: %s.", status.message().c_str(), status.path().c_str());
    return status.ok();
}

bool Serializer::Deserialize(ISerializable& record, const std::string& path, SerializationType type)
{
    Poco::JSON::Object::Ptr object;
    if (!Deserialize(object, path, type)) return false;
    // This starting value never reaches the record: ReadVersion() either overwrites it or returns
    // false, which ends the call.
    uint32_t version = 1;
    if (!ReadVersion(object, version)) return false;
    return Hand(record, object, version);
}

bool Serializer::Deserialize(Poco::JSON::Object::Ptr& object, const std::string& path, SerializationType type)
{
    if (!IsSupported(type)) return false;
    bool isFile = false;
    try {
        Poco::File file(path);
        // exists() comes first because isDirectory() throws for a missing path. A file that
        // vanishes between the two calls still throws, and the handler below counts that as no
        // file.
        isFile = file.exists() && !file.isDirectory();
    } catch (const Poco::Exception&) {
        isFile = false;
    }
    if (!isFile) {
        Logger::LogError("File does not exist or directory path was passed to Serializer::Deserialize ('%s')",
                         path.c_str());
        return false;
    }
    JsonSerializer serializer;
    return serializer.readFromFile(object, path);
}

bool Serializer::DeserializeFromBuffer(ISerializable& record, const std::string& text, SerializationType type)
{
    Poco::JSON::Object::Ptr object;
    // Parsing and the version check both come before the record is touched, so text that fails
    // either one leaves the record as it was.
    if (!DeserializeFromBuffer(object, text, type)) return false;
    uint32_t version = 1;
    if (!ReadVersion(object, version)) return false;
    return Hand(record, object, version);
}

bool Serializer::DeserializeFromBuffer(Poco::JSON::Object::Ptr& object, const std::string& text,
                                       SerializationType type)
{
    if (!IsSupported(type)) return false;
    JsonSerializer serializer;
    return serializer.readFromBuffer(object, text);
}

}  // namespace OrvaneClient
