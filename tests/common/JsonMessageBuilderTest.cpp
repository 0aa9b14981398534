/*
 * Pins down the exact text JsonMessageBuilder renders and, in several tests, has Poco's parser
 * read it back. The expected strings fix the layout to the byte: keys sorted by byte value, a
 * comma and newline between members, and a newline before the closing brace of an object that has
 * members. Messages are filled through chained add calls on an arguments object that stays linked
 * to its builder, so toString shows what has been added up to that moment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "common/JsonMessageBuilder.h"

using namespace OrvaneClient;
using JsonObject = JsonMessageBuilder::JsonObject;
using JsonString = JsonMessageBuilder::JsonString;
using JsonVar = JsonMessageBuilder::JsonVar;

namespace {

// What a standard JSON reader makes of the text.
Poco::JSON::Object::Ptr Parse(const std::string& text)
{
    // Malformed text, or a top level that is not an object, makes Poco throw, which fails the
    // calling test.
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

}  // namespace

TEST(JsonMessageBuilderTest, StringsAreEscapedAndReadBackUnchanged)
{
    const struct {
        // A std::string with an explicit length keeps all 6 bytes of the case with a NUL inside; a
        // plain C string would stop at the NUL.
        std::string text;
        std::string rendered;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\games\\x", "\"C:\\\\games\\\\x\""},
        {"line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\""},
        {"\b\f", "\"\\b\\f\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
        {"caf\xC3\xA9 / path", "\"caf\xC3\xA9 / path\""},  // UTF-8 and "/" stay as they are
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.text).toString(), c.rendered) << c.text;
        JsonObject object;
        object.addStringProperty("value", c.text);
        EXPECT_EQ(Parse(object.toString())->getValue<std::string>("value"), c.text) << c.text;
    }
}

TEST(JsonMessageBuilderTest, ObjectsWriteKeysInByteOrderOnePerLine)
{
    JsonObject object;
    // Added out of order on purpose. Sorting by byte gives B (0x42), Z (0x5A), _ (0x5F), a (0x61),
    // b (0x62), so capitals come before the underscore and small letters.
    object.addNumericProperty("b", 2).addBoolProperty("a", true).addStringProperty("B", "x").addBoolProperty("_", false);
    object.addNumericProperty("\xC3\xA9", 1);  // a byte above 0x7F sorts after every ASCII key
    // The largest 64-bit value must print in full; passing it through a double would lose its last
    // digits.
    object.addNumericProperty("Z", std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(object.toString(),
              "{\"B\":\"x\",\n"
              "\"Z\":18446744073709551615,\n"
              "\"_\":false,\n"
              "\"a\":true,\n"
              "\"b\":2,\n"
              "\"\xC3\xA9\":1\n"
              "}");
    // With no members there is no newline before the brace.
    EXPECT_EQ(JsonObject().toString(), "{}");
}

TEST(JsonMessageBuilderTest, AddReplacesTheEarlierValueAndChains)
{
    JsonObject object;
    // The second add changes the type as well as the value: the string "first" gives way to the
    // number 7 under a single key.
    JsonObject& chained = object.addStringProperty("key", "first").addNumericProperty("key", 7);
    EXPECT_EQ(&chained, &object);
    EXPECT_EQ(object.toString(), "{\"key\":7\n}");
    EXPECT_TRUE(object.containsObject("key"));
    EXPECT_FALSE(object.containsObject("other"));

    // The child is attached while empty and filled afterwards through the returned pointer, so the
    // parent must share it, not copy it.
    JsonObject::Ptr child = object.addObject("child");
    child->addStringProperty("inner", "v");
    EXPECT_TRUE(object.containsObject("child"));
    EXPECT_EQ(object.toString(), "{\"child\":{\"inner\":\"v\"\n},\n\"key\":7\n}");
}

TEST(JsonMessageBuilderTest, ArraysAndNumbers)
{
    JsonObject object;
    object.addArrayProperty("empty", {});
    object.addArrayProperty("mixed", {new JsonMessageBuilder::JsonNumeric(1), new JsonString("x"),
                                      new JsonMessageBuilder::JsonBoolean(false), new JsonMessageBuilder::JsonArray()});
    // An empty array keeps the space after its opening bracket and the one before its closing
    // bracket, hence two spaces.
    EXPECT_EQ(object.toString(), "{\"empty\":[  ],\n\"mixed\":[ 1, \"x\", false, [  ] ]\n}");
    EXPECT_EQ(Parse(object.toString())->getArray("mixed")->size(), 4u);

    // 0.5 and 2.25 are exact in binary, so no rounding can blur the expected text. JSON has no NaN
    // or infinity, so both become null.
    const struct {
        float value;
        const char* rendered;
    } floats[] = {
        {0.5f, "0.5"},
        {2.25f, "2.25"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : floats) {
        EXPECT_EQ(JsonMessageBuilder::JsonFloat(c.value).toString(), c.rendered) << c.value;
    }
}

TEST(JsonMessageBuilderTest, ProblemReportPutsArgumentsFirst)
{
    JsonMessageBuilder builder;
    builder.makeProblemReport("Hash-Mismatch")
        ->addStringProperty("gid", "1207658924")
        .addStringProperty("gameName", "A \"quoted\" game")
        .addStringProperty("filePath", "bin/game.bin")
        .addStringProperty("probableSourceUrl", "https://cdn.example/x?y=1&z=2");
    const std::string text = builder.toString();
    // Arguments comes first because "A" sorts before "P", not because of the order of the calls;
    // likewise gameName precedes gid, though gid was added first.
    EXPECT_EQ(text,
              "{\"Arguments\":{\"filePath\":\"bin/game.bin\",\n"
              "\"gameName\":\"A \\\"quoted\\\" game\",\n"
              "\"gid\":\"1207658924\",\n"
              "\"probableSourceUrl\":\"https://cdn.example/x?y=1&z=2\"\n"
              "},\n"
              "\"ProblemReport\":\"Hash-Mismatch\"\n"
              "}");

    const Poco::JSON::Object::Ptr parsed = Parse(text);
    EXPECT_EQ(parsed->getValue<std::string>("ProblemReport"), "Hash-Mismatch");
    EXPECT_EQ(parsed->getObject("Arguments")->getValue<std::string>("gameName"), "A \"quoted\" game");
}

TEST(JsonMessageBuilderTest, CommandMessageHasCommandAndArguments)
{
    JsonMessageBuilder builder;
    // The pointer refers to the nested Arguments object, so properties added through it do not
    // land beside Command.
    JsonObject::Ptr arguments = builder.makeCommand("UpdateLayout");
    arguments->addBoolProperty("installed", true).addFloatProperty("progress", 0.5f);
    EXPECT_EQ(builder.toString(),
              "{\"Arguments\":{\"installed\":true,\n\"progress\":0.5\n},\n\"Command\":\"UpdateLayout\"\n}");
    // Values are shared, so the returned object stays part of the message.
    arguments->addStringProperty("late", "yes");
    EXPECT_TRUE(Parse(builder.toString())->getObject("Arguments")->has("late"));
}
