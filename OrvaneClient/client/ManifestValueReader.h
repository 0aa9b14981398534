// Strict readers for the members of manifest and link documents. Manifests are outside input, so
// a member of the wrong JSON type, a negative or fractional number, or a number too large for its
// field is refused instead of being converted; POCO's own conversions would quietly accept
// strings, truncate fractions and wrap oversized values. Stateless; any thread; never throws.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

namespace OrvaneClient {

class ManifestValueReader {
public:
    // Each reader: true and `out` set when `key` is present with the right type and range; false
    // (with `out` untouched) otherwise. `Has` tells a missing member from a wrong one.
    static bool Has(const Poco::JSON::Object::Ptr& object, const std::string& key);
    static bool ReadString(const Poco::JSON::Object::Ptr& object, const std::string& key, std::string& out);
    static bool ReadBool(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& out);
    static bool ReadUInt64(const Poco::JSON::Object::Ptr& object, const std::string& key, uint64_t& out);
    static bool ReadUInt32(const Poco::JSON::Object::Ptr& object, const std::string& key, uint32_t& out);

    // Like the readers above, but a missing member leaves `out` at its default and succeeds.
    static bool ReadOptionalString(const Poco::JSON::Object::Ptr& object, const std::string& key, std::string& out);
    static bool ReadOptionalBool(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& out);
    static bool ReadOptionalUInt32(const Poco::JSON::Object::Ptr& object, const std::string& key, uint32_t& out);

    // A value as an unsigned integer: a JSON integer, or (`allowText`) a text holding a decimal
    // integer with optional "," thousands separators. Refuses signs, fractions and overflow.
    static bool ToUInt64(const Poco::Dynamic::Var& value, bool allowText, uint64_t& out);

    // The object written as compact JSON, for error lines.
    static std::string ToCompactJson(const Poco::JSON::Object::Ptr& object);

    // printf into a string (cut at the log's line length).
    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Writes `text` as one error line and keeps it in `*error` (when given) for the caller.
    static void ReportError(std::string* error, const std::string& text);
    // Keeps `text` for the caller without a log line, for failures whose line is the caller's.
    static void NoteError(std::string* error, const std::string& text);
};

}  // namespace OrvaneClient
