#include "serialization/ISerializable.h"

#include <cmath>

#include <Poco/Exception.h>

namespace OrvaneClient {

uint32_t ISerializable::FetchVersion(const Poco::JSON::Object::Ptr& object)
{
    if (!object) throw Poco::NullPointerException("no document");
    if (!object->has("version")) return 1;
    const Poco::Dynamic::Var version = object->get("version");
    // A boolean or a fraction is not a version number, although POCO would convert both.
    if (version.isBoolean() ||
        (version.isNumeric() && !version.isInteger() && version.convert<double>() != std::floor(version.convert<double>()))) {
        throw Poco::SyntaxException("Not a valid version number", version.toString());
    }
    return version.convert<Poco::UInt32>();
}

}  // namespace OrvaneClient
