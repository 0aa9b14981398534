// Product manifests read into a remote product definition: the product part with its timestamp
// forms, support commands and offered game identifiers, depot and redistributable entries with
// their languages and folders, the game name and identification, and the entries that fail the
// manifest (missing members, wrong types, paths that would leave their folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "client/RemoteProductDefinition.h"
#include "common/Utilities.h"
#include "support/LogCapture.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// Malformed JSON makes parse throw, and a top level that is not an object makes extract throw. A
// slip in a test's own text therefore shows up as an exception and is not mistaken for a false
// result from deserializeFromVersion.
Poco::JSON::Object::Ptr Parse(const std::string& text)
{
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// A product manifest whose "product" object holds `members` plus whatever `depots` says.
std::string Manifest(const std::string& members, const std::string& depots = R"([{"manifest": "m.json", "gameIDs": ["1"]}])")
{
    // Both the outer object and "product" stay open until the closing "}}", so `members` has to be
    // a list of members without braces. Manifest(kRequired, "") writes no "depots" at all, which
    // is how the missing-depots case is made, and the comma appears only between two non-empty
    // parts.
    std::string text = R"({"version": 2, "product": {)" + members;
    if (!depots.empty()) text += std::string(members.empty() ? "" : ", ") + R"("depots": )" + depots;
    return text + "}}";
}

// Together with "depots" these are the members a manifest cannot do without. The text has no
// trailing comma, so a test that appends to it must begin its own text with one.
const std::string kRequired = R"("installDirectory": "Sample", "rootGameID": "1", "timestamp": 1400000000)";

// Counts by priority whatever the text, which lets a test rule out extra error lines that a search
// for one message would not notice.
size_t Lines(const LogCapture& log, Poco::Message::Priority priority)
{
    size_t count = 0;
    for (const auto& line : log.lines()) {
        if (line.priority == priority) ++count;
    }
    return count;
}

std::vector<std::string> Codes(const LanguageList& list)
{
    std::vector<std::string> codes;
    for (const LanguageInfo& info : list) codes.push_back(info.code);
    return codes;
}

}  // namespace

TEST(RemoteProductDefinitionTest, ReadsEveryMemberOfAProductManifest)
{
    RemoteProductDefinition definition("1", tRevisionList{"1", "2"}, "en", false);
    LogCapture log;
    ASSERT_TRUE(definition.deserializeFromVersion(Parse(R"({"version": 2, "product": {
        "installDirectory": "Sample Game", "disableSync": true, "rootGameID": "1", "timestamp": "1,400,000,000",
        "support_commands": [{"executable": "setup/install.sh", "argument": "--quiet", "gameID": "1"}],
        "gameIDs": [{"gameID": "1", "name": {"en": "Sample Game"}},
                    {"gameID": "2", "standalone": false, "dependencies": ["1"], "name": {"en": "Night Levels"}}],
        "depots": [{"manifest": "common.json", "gameIDs": ["1"]},
                   {"redist": "vcrt", "executable": "vcrt/setup.exe", "argument": "/q"},
                   {"manifest": "en.json", "gameIDs": ["1"], "languages": ["en"]},
                   {"manifest": "de.json", "gameIDs": ["1", "2"], "languages": ["de", "en"]},
                   {"redist": "physx", "targetDir": "engine/physx"}]}})"),
                                                  2));
    EXPECT_EQ(0u, Lines(log, Poco::Message::PRIO_ERROR));
    // Stays 0 after a manifest read as version 2, so it is not the version passed to
    // deserializeFromVersion.
    EXPECT_EQ(0u, definition.getCurrentVersion());
    EXPECT_EQ("1", definition.gameId);
    EXPECT_EQ("Sample Game", definition.installDirectory);
    EXPECT_TRUE(definition.disableSync);
    EXPECT_EQ("1", definition.rootGameID);
    EXPECT_EQ(1400000000u, definition.timestamp);
    EXPECT_FALSE(definition.getFlag());

    ASSERT_EQ(1u, definition.supportCommands.size());
    EXPECT_EQ(RemoteSupportInfo("1", "setup/install.sh", "--quiet"), definition.supportCommands[0]);
    EXPECT_TRUE(definition.getNeedsWindowsInstallation());

    ASSERT_EQ(2u, definition.gameIDs.size());
    EXPECT_TRUE(definition.gameIDs[0].standalone);
    EXPECT_FALSE(definition.gameIDs[1].standalone);
    EXPECT_EQ(std::vector<std::string>{"1"}, definition.gameIDs[1].dependencies);
    EXPECT_EQ("Night Levels", definition.gameIDs[1].name.getText());

    // One "depots" array feeds two lists: the three elements with "manifest" land here and the two
    // with "redist" in `redists`, each list in manifest order. depots[2] is thus the fourth
    // element of the array, de.json.
    ASSERT_EQ(3u, definition.depots.size());
    EXPECT_EQ("common.json", definition.depots[0].manifest);
    EXPECT_EQ(std::vector<std::string>{"Neutral"}, definition.depots[0].languages);
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), definition.depots[2].gameIDs);
    // The depot keeps the order of its own array. The definition's list goes by first appearance
    // across the depots instead: en comes from en.json, de from de.json, and the second en adds
    // nothing.
    EXPECT_EQ((std::vector<std::string>{"de", "en"}), definition.depots[2].languages);
    // "Neutral" came first but is not a language a user can choose.
    EXPECT_EQ((std::vector<std::string>{"en", "de"}), Codes(definition.languages));

    ASSERT_EQ(2u, definition.redists.size());
    EXPECT_EQ("vcrt", definition.redists[0].redist);
    EXPECT_EQ("vcrt/setup.exe", definition.redists[0].executable);
    EXPECT_EQ("/q", definition.redists[0].argument);
    // Without a "targetDir" the folder is built from the redist name under __redist; a given one,
    // as for physx, is taken as it stands.
    EXPECT_EQ(Utilities::AppendPath("__redist", "vcrt"), definition.redists[0].targetDir);
    EXPECT_EQ("engine/physx", definition.redists[1].targetDir);
    EXPECT_EQ("", definition.redists[1].executable);

    EXPECT_TRUE(definition.files.empty());
    EXPECT_EQ("gid '1' (language 'en' manifestTimestamp '1400000000' revisions '1 2')",
              definition.getDebugIdentificationString());
    const ProductIdentification::Ptr identification = definition.getProductIdentification();
    EXPECT_EQ("1", identification->gid);
    EXPECT_EQ(1400000000u, identification->manifestTimestamp);
    EXPECT_EQ((tRevisionList{"1", "2"}), identification->revisions);
    EXPECT_EQ("en", identification->language);
}

TEST(RemoteProductDefinitionTest, TimestampIsANumberOrDecimalText)
{
    struct Case {
        // JSON put into the manifest as it is, so quotes inside the literal decide between text
        // and number: "\"-1\"" is text and "-1" is a number.
        const char* json;
        bool read;
        uint64_t value;
    };
    // 18446744073709551615 is the largest uint64_t, so it must survive without a detour through a
    // signed or floating type. Commas pass as group separators, but simply deleting them would
    // turn "1,,0" into a valid 10, and that text has to be refused.
    const std::vector<Case> cases = {
        {"1400000000", true, 1400000000},
        {"\"1400000000\"", true, 1400000000},
        {"\"1,400,000,000\"", true, 1400000000},
        {"18446744073709551615", true, 18446744073709551615u},
        {"\"18446744073709551616\"", false, 0},  // one past the largest: refused, not wrapped to 0
        {"\"14e8\"", false, 0},
        {"\"-1\"", false, 0},
        {"-1", false, 0},
        {"1.5", false, 0},
        {"\"\"", false, 0},
        {"\" 12\"", false, 0},
        {"\"1,,0\"", false, 0},
        {"true", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        RemoteProductDefinition definition;
        LogCapture log;
        const bool read = definition.deserializeFromVersion(
            Parse(Manifest(R"("installDirectory": "S", "rootGameID": "1", "timestamp": )" + std::string(c.json))), 1);
        EXPECT_EQ(c.read, read);
        if (c.read) {
            EXPECT_EQ(c.value, definition.timestamp);
        } else {
            EXPECT_EQ(1u, log.countContaining("member 'timestamp' is not valid"));
        }
    }
}

TEST(RemoteProductDefinitionTest, MissingRequiredMembersFailTheReading)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Apart from the first, each text is complete but for the one defect named, so the failure can
    // be put down to it. A depot's "languages" may be absent but may not hold a number, and a
    // number as installDirectory is refused, not turned into text.
    const std::vector<Case> cases = {
        {"no product", R"({"version": 1})"},
        {"no installDirectory", Manifest(R"("rootGameID": "1", "timestamp": 1)")},
        {"no rootGameID", Manifest(R"("installDirectory": "S", "timestamp": 1)")},
        {"no timestamp", Manifest(R"("installDirectory": "S", "rootGameID": "1")")},
        {"no depots", Manifest(kRequired, "")},
        {"depot without manifest", Manifest(kRequired, R"([{"gameIDs": ["1"]}])")},
        {"depot without gameIDs", Manifest(kRequired, R"([{"manifest": "m.json"}])")},
        {"depot languages not texts", Manifest(kRequired, R"([{"manifest": "m.json", "gameIDs": ["1"], "languages": [1]}])")},
        {"depots not an array", Manifest(kRequired, R"({"manifest": "m.json"})")},
        {"support command without argument", Manifest(kRequired + R"(, "support_commands": [{"executable": "a", "gameID": "1"}])")},
        {"installDirectory not text", Manifest(R"("installDirectory": 5, "rootGameID": "1", "timestamp": 1)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteProductDefinition definition;
        EXPECT_FALSE(definition.deserializeFromVersion(Parse(c.text), 1));
        EXPECT_FALSE(definition.getReadError().empty());
    }
}

TEST(RemoteProductDefinitionTest, PathsThatLeaveTheirFolderFailTheReadingWithOneErrorLine)
{
    struct Case {
        const char* name;
        std::string members;
        std::string depots;
        // Text expected in the log. A support executable appears joined to its game id, so "1" and
        // "/bin/sh" give "1//bin/sh", and a redist name appears joined to __redist, while folders
        // given outright appear as the manifest wrote them.
        const char* fragment;
    };
    const std::string depot = R"({"manifest": "m.json", "gameIDs": ["1"]})";
    // Looking for a leading ".." is not enough: in "a/../../r" the first ".." only returns to the
    // start and the second leaves it. A backslash counts as a separator too; the raw JSON "..\\x"
    // decodes to one backslash, the same as in the ordinary literal of the fragment. "./" and
    // empty text climb nowhere but name the library folder itself, and they are refused as install
    // folder.
    const std::vector<Case> cases = {
        {"absolute support executable", kRequired + R"(, "support_commands": [{"executable": "/bin/sh", "argument": "", "gameID": "1"}])",
         "[" + depot + "]", "1//bin/sh"},
        {"support executable climbing out", kRequired + R"(, "support_commands": [{"executable": "../../x", "argument": "", "gameID": "1"}])",
         "[" + depot + "]", "1/../../x"},
        {"support game id climbing out", kRequired + R"(, "support_commands": [{"executable": "setup", "argument": "", "gameID": ".."}])",
         "[" + depot + "]", "../setup"},
        {"absolute redist folder", kRequired, "[" + depot + R"(, {"redist": "r", "targetDir": "/opt/r"}])", "/opt/r"},
        {"redist folder climbing out", kRequired, "[" + depot + R"(, {"redist": "r", "targetDir": "a/../../r"}])", "a/../../r"},
        {"redist name climbing out", kRequired, "[" + depot + R"(, {"redist": "../../r"}])", "__redist/../../r"},
        {"install folder climbing out", R"("installDirectory": "Games/../../x", "rootGameID": "1", "timestamp": 1)",
         "[" + depot + "]", "library folder: Games/../../x"},
        {"install folder climbing with backslashes", R"("installDirectory": "..\\x", "rootGameID": "1", "timestamp": 1)",
         "[" + depot + "]", "library folder: ..\\x"},
        {"absolute install folder", R"("installDirectory": "/opt/game", "rootGameID": "1", "timestamp": 1)",
         "[" + depot + "]", "library folder: /opt/game"},
        {"install folder \".\"", R"("installDirectory": "./", "rootGameID": "1", "timestamp": 1)", "[" + depot + "]",
         "library folder: ./"},
        {"empty install folder", R"("installDirectory": "", "rootGameID": "1", "timestamp": 1)", "[" + depot + "]",
         "library folder: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteProductDefinition definition;
        LogCapture log;
        EXPECT_FALSE(definition.deserializeFromVersion(Parse(Manifest(c.members, c.depots)), 1));
        // With this count at one, the checks below pin the single error line: its text is what
        // getReadError returns.
        EXPECT_EQ(1u, Lines(log, Poco::Message::PRIO_ERROR));
        EXPECT_EQ(1u, log.countContaining(c.fragment)) << c.fragment;
        EXPECT_EQ(1u, log.count(definition.getReadError(), Poco::Message::PRIO_ERROR)) << definition.getReadError();
        // A refused command or redist must not linger in its list after the failed reading.
        EXPECT_TRUE(definition.supportCommands.empty());
        EXPECT_TRUE(definition.redists.empty());
    }
}

TEST(RemoteProductDefinitionTest, SupportCommandsReplaceTheEarlierList)
{
    RemoteProductDefinition definition;
    // An entry the manifest does not hold: if reading appended, there would be three commands with
    // old.sh first.
    definition.supportCommands.push_back(RemoteSupportInfo("9", "old.sh", ""));
    ASSERT_TRUE(definition.deserializeFromVersion(
        Parse(Manifest(kRequired + R"(, "support_commands": [{"executable": "a.sh", "argument": "", "gameID": "1"},
                                                             {"executable": "b.sh", "argument": "-x", "gameID": "2"}])")),
        1));
    ASSERT_EQ(2u, definition.supportCommands.size());
    EXPECT_EQ("a.sh", definition.supportCommands[0].executable);
    EXPECT_EQ("2", definition.supportCommands[1].gameID);
}

TEST(RemoteProductDefinitionTest, GameIdStandaloneFlagAndNames)
{
    struct Case {
        const char* element;
        bool standalone;
        const char* name;
    };
    // "required" overrules "standalone" in both directions, as the third and fourth cases show,
    // and with neither present the flag is true. An element without "name" still has a text, the
    // placeholder.
    const std::vector<Case> cases = {
        {R"({"gameID": "5"})", true, "<not localized>"},
        {R"({"gameID": "5", "standalone": false})", false, "<not localized>"},
        {R"({"gameID": "5", "standalone": false, "required": true})", true, "<not localized>"},
        {R"({"gameID": "5", "standalone": true, "required": false})", false, "<not localized>"},
        // Every language code keeps the one neutral text; the last member by name wins.
        {R"({"gameID": "5", "name": {"en": "Five", "fr": "Cinq"}})", true, "Cinq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        RemoteProductDefinition definition;
        ASSERT_TRUE(definition.deserializeFromVersion(Parse(Manifest(kRequired + R"(, "gameIDs": [)" + c.element + "]")), 1));
        ASSERT_EQ(1u, definition.gameIDs.size());
        EXPECT_EQ("5", definition.gameIDs[0].gameID);
        EXPECT_EQ(c.standalone, definition.gameIDs[0].standalone);
        EXPECT_EQ(c.name, definition.gameIDs[0].name.getText());
    }
}

// One bad element here costs only itself, unlike a bad depot or support command, which fails the
// whole manifest.
TEST(RemoteProductDefinitionTest, GameIdElementWithoutIdIsSkippedWithAWarning)
{
    RemoteProductDefinition definition;
    LogCapture log;
    ASSERT_TRUE(definition.deserializeFromVersion(
        Parse(Manifest(kRequired + R"(, "gameIDs": [{"standalone": true}, {"gameID": "2"}])")), 1));
    ASSERT_EQ(1u, definition.gameIDs.size());
    EXPECT_EQ("2", definition.gameIDs[0].gameID);
    // The 1 is the rootGameID from kRequired; the skipped element has no id that could be named.
    EXPECT_EQ(1u, log.count("Failed deserializing availableGameIdInfo for root game id 1", Poco::Message::PRIO_WARNING));
    EXPECT_EQ(0u, Lines(log, Poco::Message::PRIO_ERROR));
}

TEST(RemoteProductDefinitionTest, GameNamePrefersAStandaloneRevisionThenTheRootGame)
{
    // Neither name expected from this list belongs to its first element, so code that simply took
    // the first one would fail both cases.
    const std::string gameIDs = R"(, "gameIDs": [
        {"gameID": "3", "standalone": false, "name": {"en": "Add-on"}},
        {"gameID": "1", "standalone": true, "name": {"en": "Base"}},
        {"gameID": "4", "standalone": true, "name": {"en": "Other edition"}}])";
    struct Case {
        tRevisionList revisions;
        std::string members;
        const char* name;
    };
    // In the third case revision "7" is unknown and root game "8" is not listed, so no name is
    // left; in the fourth the manifest has no "gameIDs" at all. Both give empty text, not the
    // placeholder.
    const std::vector<Case> cases = {
        {{"3", "4"}, kRequired + gameIDs, "Other edition"},  // "3" is not standalone
        {{"3"}, kRequired + gameIDs, "Base"},                 // falls back to the root game
        {{"7"}, R"("installDirectory": "S", "rootGameID": "8", "timestamp": 1)" + gameIDs, ""},
        {{"1"}, kRequired, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        RemoteProductDefinition definition("1", c.revisions, "en", false);
        ASSERT_TRUE(definition.deserializeFromVersion(Parse(Manifest(c.members)), 1));
        EXPECT_EQ(c.name, definition.getGameName());
    }
}
