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
        Logger::LogError("Error: %s.", e.displayText().c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Error: %s.", e.what());
    }
    return false;
}

void RemoveQuietly(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
    } catch (const Poco::Exception&) {
    }
}

}  // namespace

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
    const std::string temporaryPath = path + ".temporary";
    if (!IsSupported(type)) return false;

    JsonSerializer serializer;
    if (!serializer.writeToFile(object, temporaryPath)) {
        RemoveQuietly(temporaryPath);
        return false;
    }
    try {
        Poco::File(temporaryPath).renameTo(path);
        return true;
    } catch (const Poco::Exception& e) {
        // The target keeps its old content; the caller must know the new one was not stored.
        Logger::LogError("Error: %s \nFile: %s.", e.displayText().c_str(), path.c_str());
    }
    RemoveQuietly(temporaryPath);
    return false;
}

bool Serializer::Deserialize(ISerializable& record, const std::string& path, SerializationType type)
{
    Poco::JSON::Object::Ptr object;
    if (!Deserialize(object, path, type)) return false;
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
