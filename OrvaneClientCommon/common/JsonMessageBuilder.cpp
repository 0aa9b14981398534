/*
 * Builds JSON text from a tree of shared values. Each toString renders its own node and asks its
 * children for theirs, so rendering the root walks the whole tree. Children are held by shared
 * pointer, which lets a caller attach a nested object first and fill it afterwards; render only
 * once the tree is filled. A value must not contain itself, or the recursion would not end.
 */
#include "common/JsonMessageBuilder.h"

#include <cmath>
#include <cstdio>

#include <Poco/NumericString.h>

namespace OrvaneClient {

namespace JsonValues {

std::string JsonString::Quote(const std::string& text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\b': quoted += "\\b"; break;
            case '\f': quoted += "\\f"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                // Plain char may be signed, so the cast keeps UTF-8 bytes out of this branch: 0xC3
                // would otherwise compare as -61 and be escaped like a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[7];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

std::string JsonString::toString() const { return Quote(m_value); }

std::string JsonFloat::toString() const
{
    if (!std::isfinite(m_value)) return "null";
    std::string text;
    Poco::floatToStr(text, m_value);
    return text;
}

JsonArray& JsonArray::add(JsonVar::Ptr value)
{
    m_values.push_back(std::move(value));
    return *this;
}

std::string JsonArray::toString() const
{
    std::string text = "[ ";
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (i > 0) text += ", ";
        text += m_values[i] ? m_values[i]->toString() : "null";
    }
    // With no elements the two halves meet as "[  ]", which is still valid JSON.
    text += " ]";
    return text;
}

JsonObject& JsonObject::addStringProperty(const std::string& key, const std::string& value)
{
    return addProperty(key, new JsonString(value));
}

JsonObject& JsonObject::addBoolProperty(const std::string& key, bool value)
{
    return addProperty(key, new JsonBoolean(value));
}

JsonObject& JsonObject::addNumericProperty(const std::string& key, uint64_t value)
{
    return addProperty(key, new JsonNumeric(value));
}

JsonObject& JsonObject::addFloatProperty(const std::string& key, float value)
{
    return addProperty(key, new JsonFloat(value));
}

JsonObject& JsonObject::addArrayProperty(const std::string& key, const std::vector<JsonVar::Ptr>& values)
{
    return addProperty(key, new JsonArray(values));
}

JsonObject& JsonObject::addProperty(const std::string& key, JsonVar::Ptr value)
{
    m_entries[key] = std::move(value);
    return *this;
}

JsonObject::Ptr JsonObject::addObject(const std::string& key)
{
    Ptr object(new JsonObject);
    // The map and the caller share one object, so properties added through the returned pointer
    // appear when the parent is rendered.
    m_entries[key] = object;
    return object;
}

bool JsonObject::containsObject(const std::string& key) const { return m_entries.count(key) > 0; }

std::string JsonObject::toString() const
{
    std::string text = "{";
    size_t remaining = m_entries.size();
    for (const auto& entry : m_entries) {
        // Keys are quoted like strings so that an unusual key cannot break the document.
        text += JsonString::Quote(entry.first);
        text += ':';
        text += entry.second ? entry.second->toString() : "null";
        // The countdown leaves the comma off the last entry: with two entries remaining goes 2, 1,
        // 0, and only the first gets one.
        if (--remaining > 0) text += ',';
        text += '\n';
    }
    text += '}';
    return text;
}

}  // namespace JsonValues

JsonMessageBuilder::JsonObject::Ptr JsonMessageBuilder::makeCommand(const std::string& name)
{
    addStringProperty("Command", name);
    // A second call on the same builder stores a new object here; a pointer returned earlier then
    // fills one that is no longer part of the message.
    return addObject("Arguments");
}

JsonMessageBuilder::JsonObject::Ptr JsonMessageBuilder::makeProblemReport(const std::string& type)
{
    addStringProperty("ProblemReport", type);
    return addObject("Arguments");
}

}  // namespace OrvaneClient
