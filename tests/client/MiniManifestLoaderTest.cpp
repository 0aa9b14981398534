/*
 * Runs the loader on temporary folders filled with small information files and icons, and checks
 * the merged contents it returns. The loader takes a game id and a folder, and one call to
 * loadAndMergeMiniManifests searches the folder, reads the matching files and joins their tasks
 * into one list. Problems inside a file go to an error buffer that is read after that call, while
 * a folder that cannot be searched is reported in the log. In both cases the caller still gets a
 * contents object, so the tests look at contents, buffer and log separately.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "client/MiniManifestLoader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

// The primary task has no name on purpose, which lets the merge test see the default name "Play".
const char* const kBase = R"({
    "gameId": "100", "dependencyGameId": "", "language": "en", "name": "Base Game", "workingDir": "bin",
    "extendedProperties": {"subtitle": "The Beginning"},
    "playTasks": [
        {"isPrimary": true, "type": "FileTask", "path": "bin/game.sh", "arguments": "-fast"},
        {"type": "URLTask", "name": "Forum", "link": "https://forum.invalid/"}
    ],
    "supportTasks": [{"type": "FileTask", "name": "Manual", "path": "manual.pdf"}]
})";

// Its dependencyGameId differs from its own gameId, which makes it an add-on. The first task
// repeats the base game's main task under another name, with the same path, arguments and working
// folder, so it must be recognised as a duplicate.
const char* const kAddOn = R"({
    "gameId": "200", "dependencyGameId": "100", "language": "de", "name": "The Add-on", "workingDir": "bin",
    "extendedProperties": {"subtitle": "More"},
    "playTasks": [
        {"isPrimary": true, "name": "Start add-on", "type": "FileTask", "path": "bin/game.sh", "arguments": "-fast"},
        {"type": "FileTask", "name": "Editor", "path": "bin/editor.sh"}
    ]
})";

// A comparable copy of the task members these tests check together. Arguments are not among them,
// so a test that cares about them has to look at the task itself.
struct TaskView {
    int type;
    std::string name;
    std::string path;
    std::string link;
    std::string gameName;
    std::string workingDir;
    bool primary;

    bool operator==(const TaskView& o) const
    {
        return type == o.type && name == o.name && path == o.path && link == o.link && gameName == o.gameName &&
               workingDir == o.workingDir && primary == o.primary;
    }
};

// GoogleTest uses this operator to print a task when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const TaskView& t)
{
    return out << "{" << t.type << " '" << t.name << "' '" << t.path << "' '" << t.link << "' '" << t.gameName
               << "' '" << t.workingDir << "' " << t.primary << "}";
}

// Keeps the order of the merged list, so comparing two results also checks the order of merging.
std::vector<TaskView> Tasks(const MiniManifestContents& contents)
{
    std::vector<TaskView> views;
    for (const auto& t : contents.playTasks) {
        views.push_back({t.taskType, t.name, t.path, t.link, t.gameName, t.workingDir, t.isPrimary});
    }
    return views;
}

// Builds the name pattern the loader looks for: a leading dot, the "zeqgame-" prefix, the id and
// ".info".
std::string Info(const TempDir& dir, const std::string& gameId) { return dir.file(".zeqgame-" + gameId + ".info"); }

// A small PNG image of the given size.
std::string PngBytes(int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    // The fill colour is in RGBA order, so the final ff makes the image opaque.
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    // The length is passed explicitly because PNG data contains zero bytes. A failed save gives an
    // empty string, which the calling test checks before using it.
    std::string bytes = saved ? std::string(buffer, size) : std::string();
    // The buffer belongs to the caller after saving and must be released with g_free, which also
    // accepts the null left by a failed save.
    g_free(buffer);
    return bytes;
}

}  // namespace

TEST(MiniManifestLoaderTest, BaseGameAndAddOnAreMerged)
{
    TempDir dir;
    WriteFile(Info(dir, "100"), kBase);
    WriteFile(Info(dir, "200"), kAddOn);
    // Names that only look like information files are not read.
    WriteFile(dir.file("zeqgame-300.info"), kAddOn);
    WriteFile(dir.file(".zeqgame-300.info.bak"), kAddOn);
    // The search does not go into sub-folders, so a perfectly named file there is left out. The
    // directory created next has a matching name too, but it is not a file to read.
    WriteFile(dir.file("sub/.zeqgame-400.info"), kAddOn);
    ::mkdir(dir.file(".zeqgame-500.info").c_str(), 0755);

    LogCapture log;
    MiniManifestLoader loader("100", dir.path());
    const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
    ASSERT_FALSE(contents.isNull());

    EXPECT_EQ(contents->gameId, "100");
    EXPECT_EQ(contents->path, dir.path());
    EXPECT_EQ(contents->revisions, (tRevisionList{"100", "200"}));
    EXPECT_EQ(contents->language, "en");
    EXPECT_EQ(contents->name, "Base Game");
    EXPECT_EQ(contents->subtitle, "The Beginning");
    // The add-on's copy of the main task is equal to the base game's and is not listed again.
    const std::vector<TaskView> expected = {
        {PTT_FileTask, "Play", "bin/game.sh", "", "Base Game", "bin", true},
        {PTT_URLTask, "Forum", "", "https://forum.invalid/", "Base Game", "bin", false},
        {PTT_FileTask, "Manual", "manual.pdf", "", "Base Game", "bin", false},
        {PTT_FileTask, "Editor", "bin/editor.sh", "", "The Add-on", "bin", false},
    };
    // Tasks come file by file, with a file's support tasks after its play tasks. Each one carries
    // the name and working folder of the file it came from, which is why the editor belongs to
    // "The Add-on".
    EXPECT_EQ(Tasks(*contents), expected);
    EXPECT_EQ(contents->playTasks[0].arguments, "-fast");
    EXPECT_EQ(loader.getErrorBuffer(), "");

    EXPECT_EQ(log.count("Loading minimanifest " + Info(dir, "100")), 1u);
    EXPECT_EQ(log.count("Loading minimanifest " + Info(dir, "200")), 1u);
    // Two loading lines in total prove that none of the look-alike names was opened.
    EXPECT_EQ(log.countStartingWith("Loading minimanifest "), 2u);
    EXPECT_EQ(log.countStartingWith("Error"), 0u);
}

TEST(MiniManifestLoaderTest, OnlyBaseGameFilesNameTheGame)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        tRevisionList revisions;
        const char* gameName;
        const char* language;
        const char* subtitle;
    };
    // A file counts as a base game when its dependencyGameId is empty or equals its own gameId. An
    // add-on alone is listed as a revision but leaves name, language and subtitle empty. When two
    // base games meet, the later one replaces all three: "S1" gives way to an empty subtitle, not
    // to a mix of both files. Numbers and booleans become text, so 12 reads as "12".
    const Case cases[] = {
        {"add-on alone", {{"200", kAddOn}}, {"200"}, "", "", ""},
        {"dependency naming itself is a base game",
         {{"7", R"({"gameId":"7","dependencyGameId":"7","language":"fr","name":"Seven","workingDir":""})"}},
         {"7"},
         "Seven",
         "fr",
         ""},
        {"a later base game file wins",
         {{"1", R"({"gameId":"1","dependencyGameId":"","language":"en","name":"One","workingDir":"",
                   "extendedProperties":{"subtitle":"S1"}})"},
          {"2", R"({"gameId":"2","dependencyGameId":"","language":"pl","name":"Two","workingDir":""})"}},
         {"1", "2"},
         "Two",
         "pl",
         ""},
        {"members converted to text",
         {{"9", R"({"gameId":9,"dependencyGameId":"","language":"en","name":12,"workingDir":"",
                   "extendedProperties":{"subtitle":true}})"}},
         {"9"},
         "12",
         "en",
         "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& file : c.files) WriteFile(Info(dir, file.first), file.second);
        // The id given here does not filter the files: ids such as 7 or 9 are still loaded from
        // the folder.
        MiniManifestLoader loader("100", dir.path());
        const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
        EXPECT_EQ(contents->revisions, c.revisions);
        EXPECT_EQ(contents->name, c.gameName);
        EXPECT_EQ(contents->language, c.language);
        EXPECT_EQ(contents->subtitle, c.subtitle);
        EXPECT_EQ(loader.getErrorBuffer(), "");
    }
}

TEST(MiniManifestLoaderTest, UnreadableFilesAreSkippedAndNamedInTheErrorBuffer)
{
    struct Case {
        const char* name;
        const char* text;
        // What the error buffer says about the faulty file; %P stands for its full path.
        const char* entry;
        bool fileUsed;
    };
    // The message tells how far a file got. Text that is not a JSON object fails parsing; an
    // object without a required member, or with a badly shaped task list, fails reading. Both drop
    // the whole file. A file task without a path costs just that task, and the file still counts
    // as a revision.
    const Case cases[] = {
        {"array", R"([{"gameId":"300"}])", "Failed parsing %P from gameId 100; ", false},
        {"not JSON", "{\"gameId\": ", "Failed parsing %P from gameId 100; ", false},
        {"empty file", "", "Failed parsing %P from gameId 100; ", false},
        {"missing workingDir", R"({"gameId":"300","dependencyGameId":"100","language":"en","name":"X"})",
         "Failed reading %P from gameId 100; ", false},
        {"play task that is not an object",
         R"({"gameId":"300","dependencyGameId":"100","language":"en","name":"X","workingDir":"","playTasks":[1]})",
         "Failed reading %P from gameId 100; ", false},
        {"play tasks that are not a list",
         R"({"gameId":"300","dependencyGameId":"100","language":"en","name":"X","workingDir":"","playTasks":{}})",
         "Failed reading %P from gameId 100; ", false},
        {"file task without path",
         R"({"gameId":"300","dependencyGameId":"100","language":"en","name":"X","workingDir":"",
             "playTasks":[{"type":"FileTask","name":"Broken"},{"type":"URLTask","Link":"https://x.invalid/"}]})",
         "Failed loading playtasks from gameId 100; ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(Info(dir, "100"), kBase);
        WriteFile(Info(dir, "300"), c.text);
        MiniManifestLoader loader("100", dir.path());
        const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();

        std::string entry = c.entry;
        // The play task message names no file, so its entry has no %P and is compared unchanged.
        const auto at = entry.find("%P");
        if (at != std::string::npos) entry.replace(at, 2, Info(dir, "300"));
        EXPECT_EQ(loader.getErrorBuffer(), entry);
        // The good file is used whatever happened to the other one.
        EXPECT_EQ(contents->name, "Base Game");
        EXPECT_EQ(contents->revisions, c.fileUsed ? (tRevisionList{"100", "300"}) : (tRevisionList{"100"}));
        const auto tasks = Tasks(*contents);
        // The base file brings two play tasks and one support task, so 3 are expected, or 4 with
        // the surviving URL task. Stopping on a mismatch keeps the look at the last task below
        // from reading an unexpected list.
        ASSERT_EQ(tasks.size(), c.fileUsed ? 4u : 3u);
        // The row spells the member "Link" with a capital and its address must still be found. The
        // task is not primary, so its missing name stays empty and does not become "Play".
        if (c.fileUsed) {
            // The rejected task is dropped; the file's other task stays.
            EXPECT_EQ(tasks.back(), (TaskView{PTT_URLTask, "", "", "https://x.invalid/", "X", "", false}));
        }
    }
}

TEST(MiniManifestLoaderTest, ErrorBufferCollectsEveryProblem)
{
    TempDir dir;
    WriteFile(Info(dir, "1"), "[]");
    WriteFile(Info(dir, "2"), "nope");
    MiniManifestLoader loader("g", dir.path());
    loader.loadAndMergeMiniManifests();
    // Entries are appended in file name order, each closed by "; ", so a second failure does not
    // overwrite the first.
    EXPECT_EQ(loader.getErrorBuffer(),
              "Failed parsing " + Info(dir, "1") + " from gameId g; Failed parsing " + Info(dir, "2") + " from gameId g; ");
}

TEST(MiniManifestLoaderTest, AMissingFolderGivesEmptyContentsAndOneErrorLine)
{
    TempDir dir;
    const std::string missing = dir.file("not-there");
    LogCapture log;
    MiniManifestLoader loader("100", missing);
    const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
    ASSERT_FALSE(contents.isNull());
    EXPECT_EQ(contents->gameId, "100");
    EXPECT_EQ(contents->path, missing);
    EXPECT_TRUE(contents->revisions.empty());
    EXPECT_TRUE(contents->playTasks.empty());
    EXPECT_EQ(contents->iconPath, "");
    EXPECT_FALSE(contents->iconImage);
    EXPECT_EQ(loader.getErrorBuffer(), "");

    // The text after "Exception: " depends on the error raised, so just the fixed beginning is
    // compared.
    const std::string prefix = "Error while searching dir for matching files, dir (" + missing +
                               "), prefix (.zeqgame-), postfix (.info). Exception: ";
    EXPECT_EQ(log.countStartingWith(prefix), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    // The count check above does not stop the test, so this one has to guard the access to the
    // first line.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].priority, Poco::Message::PRIO_ERROR);
    EXPECT_NE(log.lines()[0].text.find(", Message: "), std::string::npos);

    // No folder at all: nothing to search, nothing to report.
    LogCapture quiet;
    // An empty path is treated as no folder and skips the search, so unlike a missing folder it
    // logs nothing. The game id is filled in all the same.
    MiniManifestLoader none("100", "");
    const MiniManifestContents::Ptr empty = none.loadAndMergeMiniManifests();
    EXPECT_EQ(empty->gameId, "100");
    EXPECT_TRUE(empty->revisions.empty());
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(MiniManifestLoaderTest, TheFirstIconIsDecodedAsPng)
{
    // Width and height differ so that swapping them would be noticed.
    const std::string png = PngBytes(16, 8);
    ASSERT_FALSE(png.empty());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> icons;
        const char* expectedPath;
        bool decoded;
    };
    // Icons need the "zeqgame-" prefix without a leading dot and the ".icns" ending, though their
    // content is read as PNG. In the "first by name" row the bad file is written first, so success
    // shows that names decide, not creation order. Where decoding fails, the path is still
    // reported and just the image is missing.
    const Case cases[] = {
        {"no icon", {{"zeqgame-1.png", png}, {".zeqgame-1.icns", png}}, "", false},
        {"one icon", {{"zeqgame-100.icns", png}}, "zeqgame-100.icns", true},
        {"first by name", {{"zeqgame-b.icns", "not an image"}, {"zeqgame-a.icns", png}}, "zeqgame-a.icns", true},
        {"not a PNG", {{"zeqgame-1.icns", "icns\x00\x00\x00\x08"}}, "zeqgame-1.icns", false},
        {"truncated PNG", {{"zeqgame-1.icns", png.substr(0, png.size() / 2)}}, "zeqgame-1.icns", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(Info(dir, "100"), kBase);
        for (const auto& icon : c.icons) WriteFile(dir.file(icon.first), icon.second);
        MiniManifestLoader loader("100", dir.path());
        const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
        // An empty expected path means no icon was found; joining it to the folder would give a
        // path instead of the empty text wanted here.
        EXPECT_EQ(contents->iconPath, *c.expectedPath ? dir.file(c.expectedPath) : std::string());
        // Must stop the test on a mismatch, since the size checks below use the image pointer.
        ASSERT_EQ(static_cast<bool>(contents->iconImage), c.decoded);
        if (c.decoded) {
            EXPECT_EQ(gdk_pixbuf_get_width(contents->iconImage.get()), 16);
            EXPECT_EQ(gdk_pixbuf_get_height(contents->iconImage.get()), 8);
        }
        // An undecodable or missing icon is not entered in the error buffer.
        EXPECT_EQ(loader.getErrorBuffer(), "");
    }
}

TEST(MiniManifestLoaderTest, AddUniquePlayTaskComparesWhatTheTaskDoes)
{
    std::vector<PlayTaskStruct> tasks;
    PlayTaskStruct play("bin", "Game");
    play.taskType = PTT_FileTask;
    play.path = "game.sh";
    play.name = "Play";
    MiniManifestLoader::addUniquePlayTask(tasks, play);

    // Name and primary flag do not count in the comparison. The first task is kept as it was, so
    // the list still says "Play" and does not take over the new name.
    PlayTaskStruct renamed = play;
    renamed.name = "Start";
    renamed.isPrimary = true;
    MiniManifestLoader::addUniquePlayTask(tasks, renamed);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "Play");

    // Other arguments or another working folder make a different task even with the same path, so
    // each copy is added: 1 + 2 = 3.
    PlayTaskStruct otherArguments = play;
    otherArguments.arguments = "-x";
    MiniManifestLoader::addUniquePlayTask(tasks, otherArguments);
    PlayTaskStruct otherFolder = play;
    otherFolder.workingDir = "bin64";
    MiniManifestLoader::addUniquePlayTask(tasks, otherFolder);
    EXPECT_EQ(tasks.size(), 3u);
}
