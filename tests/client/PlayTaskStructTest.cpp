// Play tasks as a game's information file writes them: file and URL tasks, the primary task's
// default name, the objects that are not usable tasks, and the equality that ignores labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "client/PlayTaskStruct.h"

using namespace OrvaneClient;

namespace {

// Turns a JSON literal into the object handed to deserializeFromJSON. Poco throws on malformed
// text and extract throws when the root is not an object, so a mistyped row ends the test with an
// exception instead of passing as a rejected task.
Poco::JSON::Object::Ptr Parse(const std::string& text)
{
    Poco::JSON::Parser parser;
    // The returned pointer shares ownership of the object, so the object outlives the local
    // parser.
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

}  // namespace

TEST(PlayTaskStructTest, ReadsFileUrlAndOtherTasks)
{
    // One row is a JSON text with the result and field values expected after reading it. Rejected
    // rows list field values too, because a refusal does not reset what was already read.
    struct Case {
        const char* json;
        bool accepted;
        EPlayTaskType type;
        const char* name;
        const char* path;
        const char* arguments;
        const char* link;
        bool primary;
    };
    const std::vector<Case> cases = {
        {R"({"isPrimary": true, "type": "FileTask", "path": "bin/game"})", true, PTT_FileTask, "Play", "bin/game", "", "", true},
        {R"({"name": "Editor", "type": "FileTask", "path": "bin/editor", "arguments": "--safe"})", true, PTT_FileTask, "Editor",
         "bin/editor", "--safe", "", false},
        {R"({"isPrimary": true, "name": "Start", "type": "FileTask", "path": "run.sh"})", true, PTT_FileTask, "Start", "run.sh",
         "", "", true},
        {R"({"name": "Forum", "type": "URLTask", "link": "https://forum.example.invalid/"})", true, PTT_URLTask, "Forum", "", "",
         "https://forum.example.invalid/", false},
        {R"({"type": "URLTask", "Link": "https://capital.example.invalid/"})", true, PTT_URLTask, "", "", "",
         "https://capital.example.invalid/", false},
        {R"({"type": "URLTask", "link": "https://a.invalid/", "Link": "https://b.invalid/"})", true, PTT_URLTask, "", "", "",
         "https://a.invalid/", false},
        {R"({"name": "Manual", "type": "DocumentTask", "path": "manual.pdf"})", true, PTT_None, "Manual", "", "", "", false},
        {R"({"type": "FileTask", "arguments": "-x"})", false, PTT_FileTask, "", "", "", "", false},
        {R"({"type": "URLTask"})", false, PTT_URLTask, "", "", "", "", false},
        {R"({"name": "No type", "path": "bin/game"})", false, PTT_None, "No type", "", "", "", false},
        {R"({"type": "FileTask", "path": {"nested": 1}})", false, PTT_FileTask, "", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A fresh task for each row keeps values read from an earlier row from satisfying the
        // checks.
        PlayTaskStruct task("bin", "Sample Game");
        EXPECT_EQ(c.accepted, task.deserializeFromJSON(Parse(c.json)));
        EXPECT_EQ(c.type, task.taskType);
        EXPECT_EQ(c.name, task.name);
        EXPECT_EQ(c.path, task.path);
        EXPECT_EQ(c.arguments, task.arguments);
        EXPECT_EQ(c.link, task.link);
        EXPECT_EQ(c.primary, task.isPrimary);
        // The two texts given at construction are never replaced by the object.
        EXPECT_EQ("bin", task.workingDir);
        EXPECT_EQ("Sample Game", task.gameName);
    }
}

TEST(PlayTaskStructTest, ConstructedTaskIsEmptyWithItsFolderAndGame)
{
    const PlayTaskStruct task("bin/x64", "Night Levels");
    EXPECT_EQ(PTT_None, task.taskType);
    EXPECT_EQ("bin/x64", task.workingDir);
    EXPECT_EQ("Night Levels", task.gameName);
    EXPECT_TRUE(task.name.empty() && task.path.empty() && task.arguments.empty() && task.link.empty());
    EXPECT_FALSE(task.isPrimary);
}

TEST(PlayTaskStructTest, EqualityComparesWhatTheTaskDoesNotItsLabels)
{
    // Each field changed below starts with a value different from the one it will get, so every
    // row is a real change. The link starts empty and the primary flag starts true for that
    // reason.
    PlayTaskStruct base("bin", "Game");
    base.taskType = PTT_FileTask;
    base.name = "Play";
    base.path = "bin/game";
    base.arguments = "-x";
    base.isPrimary = true;

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(PlayTaskStruct&);
        bool equal;
    };
    const std::vector<Case> cases = {
        {"name", [](PlayTaskStruct& t) { t.name = "Launch"; }, true},
        {"game name", [](PlayTaskStruct& t) { t.gameName = "Other"; }, true},
        {"primary flag", [](PlayTaskStruct& t) { t.isPrimary = false; }, true},
        {"type", [](PlayTaskStruct& t) { t.taskType = PTT_URLTask; }, false},
        {"path", [](PlayTaskStruct& t) { t.path = "bin/other"; }, false},
        {"arguments", [](PlayTaskStruct& t) { t.arguments = ""; }, false},
        {"working directory", [](PlayTaskStruct& t) { t.workingDir = "."; }, false},
        {"link", [](PlayTaskStruct& t) { t.link = "https://x.invalid/"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Working on a copy leaves base intact, so each row differs from it in exactly one field.
        PlayTaskStruct changed = base;
        c.change(changed);
        EXPECT_EQ(c.equal, changed == base);
        // The inequality operator is checked on its own, so it cannot drift away from the equality
        // operator.
        EXPECT_EQ(!c.equal, changed != base);
    }
}
