// A product manifest as the install task reads it from the store: text, then the definition with
// its depots, redistributables and support commands. Whatever the text, reading ends with a
// result; a definition that was accepted holds only entries that passed the manifest rules.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "client/ManifestPathRules.h"
#include "client/RemoteProductDefinition.h"
#include "serialization/Serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    OrvaneClient::RemoteProductDefinition definition;
    if (OrvaneClient::Serializer::DeserializeFromBuffer(definition, text)) {
        for (const auto& file : definition.files) {
            FUZZ_CHECK(OrvaneClient::ManifestPathRules::IsSafeRelativePath(file->getPath()));
        }
    }
    return 0;
}
