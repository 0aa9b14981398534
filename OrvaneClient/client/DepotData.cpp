/*
 * Reads one depot entry from parsed JSON into its name, languages and game identifiers, and merges
 * the languages into a list shared by the caller. Wrong types and Poco exceptions both end as
 * false.
 */
#include "client/DepotData.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "client/ManifestValueReader.h"

namespace OrvaneClient {

namespace {

// Every element must be a string; anything else makes the entry unreadable.
bool ReadStringArray(const Poco::JSON::Object::Ptr& object, const std::string& key, std::vector<std::string>& out)
{
    // A missing key and a value that is not an array both give a null pointer here.
    const Poco::JSON::Array::Ptr array = object->getArray(key);
    if (!array) return false;
    std::vector<std::string> values;
    for (size_t i = 0; i < array->size(); ++i) {
        const Poco::Dynamic::Var value = array->get(static_cast<unsigned int>(i));
        if (!value.isString()) return false;
        values.push_back(value.extract<std::string>());
    }
    // Handed over only once every element has passed, so a failed read leaves the output as it
    // was.
    out = std::move(values);
    return true;
}

}  // namespace

bool DepotData::deserializeAndAddAvailableLanguages(const Poco::JSON::Object::Ptr& object, LanguageList& available)
{
    try {
        if (!ManifestValueReader::ReadString(object, "manifest", manifest)) return false;
        if (object->has("languages")) {
            if (!ReadStringArray(object, "languages", languages)) return false;
        } else {
            // Only an absent key implies the neutral language; an empty "languages" array is
            // accepted and leaves the list empty.
            languages.assign(1, LanguageInfo::NeutralLanguageString);
        }
        for (const std::string& code : languages) available.add_unique(LanguageInfo(code));
        return ReadStringArray(object, "gameIDs", gameIDs);
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace OrvaneClient
