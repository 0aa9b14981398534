// A minimal JSON writer for the messages this program sends: problem reports and the command
// messages of the game card page. Values are held through POCO shared pointers; an object keeps
// its keys in byte order, so output is deterministic ("Arguments" sorts before "Command" and
// "ProblemReport"). Objects write one entry per line; arrays write "[ a, b ]".
// Not thread-safe: build and render a message on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

namespace JsonValues {

class JsonVar {
public:
    using Ptr = Poco::SharedPtr<JsonVar>;
    virtual std::string toString() const = 0;
    virtual ~JsonVar() = default;
};

class JsonString : public JsonVar {
public:
    explicit JsonString(std::string value) : m_value(std::move(value)) {}
    // Quoted; backslash, double quote and U+0000..U+001F escaped. Other bytes are kept as they are.
    std::string toString() const override;
    // `text` as a JSON string literal, quotes included.
    static std::string Quote(const std::string& text);

private:
    std::string m_value;
};

class JsonBoolean : public JsonVar {
public:
    explicit JsonBoolean(bool value) : m_value(value) {}
    std::string toString() const override { return m_value ? "true" : "false"; }

private:
    bool m_value;
};

class JsonNumeric : public JsonVar {
public:
    explicit JsonNumeric(uint64_t value) : m_value(value) {}
    std::string toString() const override { return std::to_string(m_value); }

private:
    uint64_t m_value;
};

class JsonFloat : public JsonVar {
public:
    explicit JsonFloat(float value) : m_value(value) {}
    // POCO's float formatting; a value JSON cannot express (NaN, infinity) is written as null.
    std::string toString() const override;

private:
    float m_value;
};

class JsonArray : public JsonVar {
public:
    using Ptr = Poco::SharedPtr<JsonArray>;
    JsonArray() = default;
    explicit JsonArray(std::vector<JsonVar::Ptr> values) : m_values(std::move(values)) {}
    JsonArray& add(JsonVar::Ptr value);
    std::string toString() const override;

private:
    std::vector<JsonVar::Ptr> m_values;
};

class JsonObject : public JsonVar {
public:
    using Ptr = Poco::SharedPtr<JsonObject>;

    // Each add replaces an earlier value under the same key and returns this object.
    JsonObject& addStringProperty(const std::string& key, const std::string& value);
    JsonObject& addBoolProperty(const std::string& key, bool value);
    JsonObject& addNumericProperty(const std::string& key, uint64_t value);
    JsonObject& addFloatProperty(const std::string& key, float value);
    JsonObject& addArrayProperty(const std::string& key, const std::vector<JsonVar::Ptr>& values);
    JsonObject& addProperty(const std::string& key, JsonVar::Ptr value);
    // Adds an empty object under `key` and returns it for filling.
    Ptr addObject(const std::string& key);
    // True when an entry (of any kind) is stored under `key`.
    bool containsObject(const std::string& key) const;

    std::string toString() const override;

private:
    std::map<std::string, JsonVar::Ptr> m_entries;
};

}  // namespace JsonValues

// The root object of a message.
class JsonMessageBuilder : public JsonValues::JsonObject {
public:
    using JsonVar = JsonValues::JsonVar;
    using JsonObject = JsonValues::JsonObject;
    using JsonArray = JsonValues::JsonArray;
    using JsonString = JsonValues::JsonString;
    using JsonBoolean = JsonValues::JsonBoolean;
    using JsonNumeric = JsonValues::JsonNumeric;
    using JsonFloat = JsonValues::JsonFloat;

    // Each sets "Command" (or "ProblemReport") to `name` and returns a new, empty "Arguments".
    JsonObject::Ptr makeCommand(const std::string& name);
    JsonObject::Ptr makeProblemReport(const std::string& type);
};

}  // namespace OrvaneClient
