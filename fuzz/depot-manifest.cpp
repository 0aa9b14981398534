// A depot manifest as the depot selector reads it: text to a JSON object, then the definition,
// with library exceptions caught as the selector catches them. Whatever the text, reading ends
// with a result; an accepted definition holds only safe paths and part lists a file can track.
#include <cstdint>
#include <limits>
#include <string>

#include <Poco/Exception.h>

#include "FuzzCheck.h"
#include "client/DepotDefinition.h"
#include "client/ManifestPathRules.h"
#include "serialization/Serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace OrvaneClient;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr root;
    if (!Serializer::DeserializeFromBuffer(root, text) || !root) return 0;
    DepotDefinition definition("fuzz");
    bool read = false;
    try {
        read = definition.deserializeFromVersion(root, ISerializable::FetchVersion(root));
    } catch (const Poco::Exception&) {
        return 0;
    }
    if (!read) return 0;
    for (const auto& file : definition.files) {
        FUZZ_CHECK(ManifestPathRules::IsSafeRelativePath(file->getPath()));
        FUZZ_CHECK(file->getPartSizes().size() <= std::numeric_limits<uint16_t>::max());
    }
    for (const auto& dir : definition.dirs) FUZZ_CHECK(ManifestPathRules::IsSafeRelativePath(dir->path));
    for (const auto& link : definition.symlinks) {
        FUZZ_CHECK(ManifestPathRules::IsSafeLinkTarget(link->path, link->target));
    }
    return 0;
}
