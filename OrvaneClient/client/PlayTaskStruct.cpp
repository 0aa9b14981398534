#include "client/PlayTaskStruct.h"

#include <typeinfo>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

namespace OrvaneClient {

namespace {

// Information files are written by hand; members are taken with conversion, as text or truth
// value. An object or array where a text belongs would otherwise turn into its JSON text.
bool ConvertMember(const Poco::JSON::Object::Ptr& object, const std::string& key, std::string& out)
{
    if (!object->has(key)) return false;
    const Poco::Dynamic::Var value = object->get(key);
    if (value.type() == typeid(Poco::JSON::Object::Ptr) || value.type() == typeid(Poco::JSON::Array::Ptr)) {
        throw Poco::DataFormatException("not a text", key);
    }
    out = value.convert<std::string>();
    return true;
}

}  // namespace

PlayTaskStruct::PlayTaskStruct(const std::string& workingDir_, const std::string& gameName_)
    : gameName(gameName_), workingDir(workingDir_)
{
}

bool PlayTaskStruct::deserializeFromJSON(const Poco::JSON::Object::Ptr& object)
{
    if (!object) return false;
    try {
        isPrimary = object->has("isPrimary") && object->get("isPrimary").convert<bool>();
        if (!ConvertMember(object, "name", name) && isPrimary) name = "Play";
        std::string type;
        if (!ConvertMember(object, "type", type)) return false;
        if (type == "URLTask") {
            taskType = PTT_URLTask;
            return ConvertMember(object, "link", link) || ConvertMember(object, "Link", link);
        }
        if (type == "FileTask") {
            taskType = PTT_FileTask;
            if (!ConvertMember(object, "path", path)) return false;
            ConvertMember(object, "arguments", arguments);
            return true;
        }
        taskType = PTT_None;
        return true;
    } catch (const Poco::Exception&) {
        // A member that cannot be converted (an object where a text belongs) makes the task unusable.
        return false;
    }
}

bool PlayTaskStruct::operator==(const PlayTaskStruct& other) const
{
    return taskType == other.taskType && path == other.path && arguments == other.arguments &&
           workingDir == other.workingDir && link == other.link;
}

}  // namespace OrvaneClient
