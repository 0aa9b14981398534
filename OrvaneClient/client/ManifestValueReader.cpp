/*
 * Reads typed values from JSON objects that may be null, lack a key or hold the wrong type, and
 * formats and logs the errors that follow. The readers return false and leave the output untouched
 * when a value does not fit; the optional variants also accept a missing key. All integer reads
 * end in ToUInt64, which alone decides what counts as a number.
 */
#include "client/ManifestValueReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>

#include "common/Logger.h"

namespace OrvaneClient {

bool ManifestValueReader::Has(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    return object && object->has(key);
}

bool ManifestValueReader::ReadString(const Poco::JSON::Object::Ptr& object, const std::string& key, std::string& out)
{
    if (!Has(object, key)) return false;
    const Poco::Dynamic::Var value = object->get(key);
    // Checked first because extract throws when the held type differs, and nothing is converted:
    // the number 5 is not read as "5".
    if (!value.isString()) return false;
    out = value.extract<std::string>();
    return true;
}

bool ManifestValueReader::ReadBool(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& out)
{
    if (!Has(object, key)) return false;
    const Poco::Dynamic::Var value = object->get(key);
    if (!value.isBoolean()) return false;
    out = value.extract<bool>();
    return true;
}

bool ManifestValueReader::ReadUInt64(const Poco::JSON::Object::Ptr& object, const std::string& key, uint64_t& out)
{
    if (!Has(object, key)) return false;
    // Text is not allowed here, so a quoted number is refused.
    return ToUInt64(object->get(key), false, out);
}

bool ManifestValueReader::ReadUInt32(const Poco::JSON::Object::Ptr& object, const std::string& key, uint32_t& out)
{
    uint64_t wide = 0;
    // The wide value is checked before narrowing: 4294967296 is refused rather than cut to 0.
    if (!ReadUInt64(object, key, wide) || wide > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(wide);
    return true;
}

bool ManifestValueReader::ReadOptionalString(const Poco::JSON::Object::Ptr& object, const std::string& key,
                                             std::string& out)
{
    // A missing key succeeds and keeps the caller's default, but a present key of the wrong type
    // still fails.
    return !Has(object, key) || ReadString(object, key, out);
}

bool ManifestValueReader::ReadOptionalBool(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& out)
{
    return !Has(object, key) || ReadBool(object, key, out);
}

bool ManifestValueReader::ReadOptionalUInt32(const Poco::JSON::Object::Ptr& object, const std::string& key,
                                             uint32_t& out)
{
    return !Has(object, key) || ReadUInt32(object, key, out);
}

bool ManifestValueReader::ToUInt64(const Poco::Dynamic::Var& value, bool allowText, uint64_t& out)
{
    try {
        // Booleans must be turned away before the integer test, because POCO reports bool as an
        // integer type and true would be read as 1.
        if (value.isEmpty() || value.isBoolean()) return false;
        if (value.isInteger()) {
            // Signed and unsigned values are converted separately, so negatives are caught while
            // unsigned values above the int64_t maximum still fit.
            if (value.isSigned()) {
                const int64_t signedValue = value.convert<int64_t>();
                if (signedValue < 0) return false;
                out = static_cast<uint64_t>(signedValue);
            } else {
                out = value.convert<uint64_t>();
            }
            return true;
        }
        if (!allowText || !value.isString()) return false;
        const std::string& text = value.extract<std::string>();
        // Our own parse: POCO's accepts signs and blanks and wraps values just above 2^64.
        uint64_t result = 0;
        bool sawDigit = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == ',') {
                // A separator sits between digits, never first, last or doubled.
                if (!sawDigit || i + 1 == text.size() || text[i + 1] == ',') return false;
                continue;
            }
            if (c < '0' || c > '9') return false;
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tests before multiplying, so the sum cannot wrap. For 18446744073709551616 the last
            // digit is 6, the limit is 1844674407370955160 and the result so far ends in 161, so
            // it is refused.
            if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
            result = result * 10 + digit;
            sawDigit = true;
        }
        // Empty text reaches this point without a digit and is not taken as 0.
        if (!sawDigit) return false;
        out = result;
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::string ManifestValueReader::ToCompactJson(const Poco::JSON::Object::Ptr& object)
{
    if (!object) return "null";
    try {
        std::ostringstream out;
        Poco::JSON::Stringifier::condense(object, out);
        return out.str();
    } catch (const Poco::Exception& e) {
        // The exception's text stands in for the JSON, so the result is not certain to parse.
        return e.displayText();
    }
}

std::string ManifestValueReader::Format(const char* format, ...)
{
    const size_t limit = Logger::kMaxMessageLength;
    std::string text(limit + 1, '\0');
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so a cut message must be clamped to
    // the limit; a negative result gives empty text.
    text.resize(written < 0 ? 0 : std::min(static_cast<size_t>(written), limit));
    return text;
}

void ManifestValueReader::ReportError(std::string* error, const std::string& text)
{
    // The text goes in as an argument, so a percent sign from a URL is not read as a format
    // directive.
    Logger::LogError("%s", text.c_str());
    NoteError(error, text);
}

void ManifestValueReader::NoteError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

}  // namespace OrvaneClient
