// The launcher file of an installed game: what a desktop reads back from it is exactly the game's
// name, icon and the client's arguments, whatever the name or paths hold.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "utils/GameLauncherFile.h"
#include "support/TempDir.h"
#include "support/OptionalEnvScope.h"

using OrvaneClient::GameLauncherFile;
using OrvaneClient::Status;

namespace {

using EnvScope = OrvaneTest::OptionalEnvScope;

// desktop-file-validate's verdict: its exit status and what it printed.
struct Validation {
    // Stays -1 when the command could not be started or was ended by a signal, so neither can pass
    // for the 0 the tests expect.
    int status = -1;
    std::string output;
};

Validation Validate(const std::string& path)
{
    Validation result;
    // The single quotes keep the shell from splitting the path, which therefore must not contain a
    // single quote itself. popen reads standard output only, so 2>&1 brings the error messages
    // along.
    const std::string command = "desktop-file-validate '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) result.output.append(buffer, n);
    // pclose waits for the command and returns a wait status, not an exit code, so it has to be
    // unpacked with the W macros. If the validator is not installed, the shell exits with 127 and
    // the check fails.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What a desktop reads: the string values unescaped by GLib's key file reader, and the Exec line
// split into arguments as launchers do it ("%%" is a literal '%', then shell-style quoting).
struct ReadBack {
    std::string name, icon, type;
    std::vector<std::string> exec;
    std::vector<std::string> groups, keys;
};

// Undoes the layers of quoting in the order a launcher does: key file escapes first, then "%%",
// then shell quoting. Another order would misread values that hold both backslashes and percent
// signs.
ReadBack Read(const std::string& path)
{
    ReadBack back;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
        // A load failure is recorded without ending the test; the empty result then fails the
        // caller's comparisons as well.
        ADD_FAILURE() << "cannot load " << path << ": " << (error ? error->message : "?");
        if (error) g_error_free(error);
        g_key_file_free(file);
        return back;
    }
    // A missing key and an empty value both come back as "". g_free accepts the null pointer of a
    // missing key.
    auto get = [&](const char* key) {
        gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
        std::string text = value ? value : "";
        g_free(value);
        return text;
    };
    back.name = get("Name");
    back.icon = get("Icon");
    back.type = get("Type");
    std::string exec = get("Exec");
    std::string expanded;
    for (size_t i = 0; i < exec.size(); ++i) {
        // Steps over the first '%' and lets the line below append the second, so "Orvane%%Client"
        // becomes "Orvane%Client". A lone '%' would be a field code that a desktop replaces, for
        // instance with file names, so it counts as a failure.
        if (exec[i] == '%') {
            EXPECT_TRUE(i + 1 < exec.size() && exec[i + 1] == '%') << "a field code in " << exec;
            ++i;
        }
        expanded += exec[i];
    }
    gchar** argv = nullptr;
    // Splits and unquotes as a shell would but expands nothing, so $HOME and backticks stay
    // literal text. If the quoting is broken, exec stays empty and the comparison with the
    // expected arguments fails.
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
        for (gchar** a = argv; *a; ++a) back.exec.emplace_back(*a);
        g_strfreev(argv);
    }
    gsize count = 0;
    gchar** groups = g_key_file_get_groups(file, &count);
    for (gsize i = 0; i < count; ++i) back.groups.emplace_back(groups[i]);
    g_strfreev(groups);
    gchar** keys = g_key_file_get_keys(file, "Desktop Entry", &count, nullptr);
    // The key list is null when the group does not exist, so the pointer is tested before the
    // count is used.
    for (gsize i = 0; keys && i < count; ++i) back.keys.emplace_back(keys[i]);
    g_strfreev(keys);
    g_key_file_free(file);
    return back;
}

// Points XDG_DATA_HOME into a temporary folder, so launchers are written there and not into the
// user's own applications folder. m_dir has to be declared before m_data, whose initializer uses
// it.
class GameLauncherFileTest : public ::testing::Test {
protected:
    OrvaneTest::TempDir m_dir;
    EnvScope m_data{"XDG_DATA_HOME", m_dir.file("data")};
};

TEST_F(GameLauncherFileTest, HostileNamesAndPathsReadBackUnchangedAndPassValidation)
{
    struct Case {
        const char* what;
        std::string name;
        std::string library;
        std::string program;
        // Only the name may be changed on the way. The library, program and icon paths must read
        // back byte for byte, or the launcher would start the wrong thing.
        std::string expectedName;
    };
    const std::string program = "/usr/lib/orvane/OrvaneClient.app/Contents/MacOS/OrvaneClient";
    // Each newline or tab in a name becomes one space and the ends are trimmed, so "Spaced", tab,
    // space, "Out" keeps two spaces. Each invalid byte becomes U+FFFD: \xC3 lacks its continuation
    // byte and is replaced, while the \x28 after it stays as "(". An empty name falls back to
    // "Game " and the id.
    const Case cases[] = {
        {"plain", "Orvane Sample Game", "/home/p/Games", program, "Orvane Sample Game"},
        {"newline injecting a key and a group",
         "Evil\nExec=/bin/rm -rf ~\n[Desktop Action x]\nExec=sh", "/home/p/Games", program,
         "Evil Exec=/bin/rm -rf ~ [Desktop Action x] Exec=sh"},
        {"percent, quotes, backslashes", "100% \"Fun\" 'n' C:\\Games %f %u", "/home/p/My \"Games\" $HOME `id` \\ 50%",
         "/opt/My Client/Orvane%Client", "100% \"Fun\" 'n' C:\\Games %f %u"},
        {"leading and trailing spaces, tabs", "  \tSpaced\t Out  ", "/g/ leading space", program, "Spaced  Out"},
        {"a newline inside a path", "Game", "/g/two\nlines", program, "Game"},
        {"shell metacharacters in the path", "Game", "/g/a;b|c&d>e<f*g?h#i(j)k~l", program, "Game"},
        {"not UTF-8 in the name", std::string("Bad \xC3\x28 \xFF name"), "/g", program, "Bad \xEF\xBF\xBD( \xEF\xBF\xBD name"},
        {"an empty name", "", "/g", program, "Game 1700000001"},
        {"unicode", "Spiel \xC3\xBC\xE2\x9C\x93", "/g/\xC3\xA9t\xC3\xA9", program, "Spiel \xC3\xBC\xE2\x9C\x93"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameLauncherFile::Game game;
        game.gameId = "1700000001";
        game.name = c.name;
        game.libraryPath = c.library;
        game.iconPath = c.library + "/icon 1.png";
        // The cases share one id, so from the second on this also replaces an existing launcher.
        const Status written = GameLauncherFile::Write(game, c.program);
        ASSERT_TRUE(written.ok()) << written.message();
        const std::string path = m_dir.file("data/applications/orvane-1700000001.desktop");
        ASSERT_EQ(path, GameLauncherFile::PathFor("1700000001"));

        const Validation validation = Validate(path);
        EXPECT_EQ(0, validation.status) << validation.output << OrvaneTest::ReadFile(path);
        // The printed text is searched too, so a warning that leaves the exit status at 0 still
        // fails the case.
        EXPECT_EQ(std::string::npos, validation.output.find("error")) << validation.output;
        EXPECT_EQ(std::string::npos, validation.output.find("warning")) << validation.output;

        const ReadBack back = Read(path);
        // An unescaped newline in the name would let "[Desktop Action x]" show up here as a second
        // group.
        EXPECT_EQ(std::vector<std::string>{"Desktop Entry"}, back.groups);
        EXPECT_EQ("Application", back.type);
        EXPECT_EQ(c.expectedName, back.name);
        EXPECT_EQ(game.iconPath, back.icon);
        // Exactly three arguments: spaces, quotes or semicolons in the library path must not split
        // "--path=" into more.
        const std::vector<std::string> expected = {c.program, "--gameId=1700000001", "--path=" + c.library};
        EXPECT_EQ(expected, back.exec) << OrvaneTest::ReadFile(path);
        const std::vector<std::string> keys = {"Type", "Version", "Name", "Comment", "Exec", "Icon",
                                               "Terminal", "Categories", "StartupNotify"};
        // Compares names and order, so an added, lost or moved key fails. Icon is present because
        // each case sets a usable icon path.
        EXPECT_EQ(keys, back.keys);
        // Nobody else may change it; no temporary file is left.
        struct stat info {};
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        // 0022 masks the write bits of group and others.
        EXPECT_EQ(0u, info.st_mode & 0022u);
        EXPECT_NE(0, ::access((path + ".temporary").c_str(), F_OK));
    }
}

TEST_F(GameLauncherFileTest, ValuesThatCannotBeWrittenFaithfullyWriteNothing)
{
    struct Case {
        const char* what;
        std::string gameId;
        std::string library;
        std::string program;
    };
    const std::string program = "/usr/bin/OrvaneClient";
    // Each case spoils one value and keeps the others valid, so the refusal can be put down to
    // that value. A control character such as \x01 is refused in a path, whereas the newline in
    // the test above is accepted and escaped.
    const Case cases[] = {
        {"a game id with a slash", "../../evil", "/g", program},
        {"a game id with a space", "1 2", "/g", program},
        {"an empty game id", "", "/g", program},
        {"a control character in the library", "5", std::string("/g/\x01x"), program},
        {"a library that is not UTF-8", "5", std::string("/g/\xFF"), program},
        {"a relative library", "5", "games", program},
        {"a relative program", "5", "/g", "OrvaneClient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameLauncherFile::Game game;
        game.gameId = c.gameId;
        game.name = "Game";
        game.libraryPath = c.library;
        const Status written = GameLauncherFile::Write(game, c.program);
        EXPECT_FALSE(written.ok());
        // The message must mention the launcher, so that the error makes sense to whoever sees it
        // without the call at hand.
        EXPECT_NE(std::string::npos, written.message().find("launcher")) << written.message();
    }
    // Nothing was created, not even the folder.
    EXPECT_NE(0, ::access(m_dir.file("data/applications").c_str(), F_OK));
}

TEST_F(GameLauncherFileTest, AnIconPathThatCannotBeWrittenIsLeftOut)
{
    GameLauncherFile::Game game;
    game.gameId = "7";
    game.name = "Game";
    game.libraryPath = "/g";
    // The same kind of control character makes Write fail when it is in the library path. An icon
    // is optional, so here only the Icon key is dropped and the launcher is still written.
    game.iconPath = std::string("/g/icon\x02.png");
    ASSERT_TRUE(GameLauncherFile::Write(game, "/usr/bin/OrvaneClient").ok());
    const ReadBack back = Read(GameLauncherFile::PathFor("7"));
    EXPECT_EQ("", back.icon);
    EXPECT_EQ(0, Validate(GameLauncherFile::PathFor("7")).status);
}

TEST_F(GameLauncherFileTest, RemoveTakesTheLauncherAwayAndAMissingOneIsFine)
{
    GameLauncherFile::Game game;
    game.gameId = "42";
    // No name is set: a launcher can be written from an id and a library path alone.
    game.libraryPath = "/g";
    ASSERT_TRUE(GameLauncherFile::Write(game, "/usr/bin/OrvaneClient").ok());
    ASSERT_EQ(0, ::access(GameLauncherFile::PathFor("42").c_str(), F_OK));
    EXPECT_TRUE(GameLauncherFile::Remove("42").ok());
    EXPECT_NE(0, ::access(GameLauncherFile::PathFor("42").c_str(), F_OK));
    // The file is already gone, so a repeated removal has to succeed as well.
    EXPECT_TRUE(GameLauncherFile::Remove("42").ok());
    // An id that could name another file is never used as a file name.
    EXPECT_TRUE(GameLauncherFile::Remove("../x").ok());
}

TEST_F(GameLauncherFileTest, TheFolderFollowsXdgDataHomeElseTheHomeFolder)
{
    struct Case {
        std::optional<std::string> dataHome;
        std::string expected;
    };
    // A relative XDG_DATA_HOME is treated like an unset one, as the XDG base directory rules ask;
    // otherwise the folder would depend on the current directory.
    const Case cases[] = {
        {std::string("/d"), "/d/applications"},
        {std::string("relative/ignored"), "/h/.local/share/applications"},
        {std::nullopt, "/h/.local/share/applications"},
    };
    EnvScope home("HOME", std::string("/h"));
    for (const Case& c : cases) {
        // Overrides the fixture's value for one round. Only the resulting path text is compared,
        // so neither /d nor /h has to exist.
        EnvScope data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(c.expected, GameLauncherFile::ApplicationsFolder());
    }
}

TEST_F(GameLauncherFileTest, NameAndIconComeFromTheGamesInformationFiles)
{
    const std::string folder = m_dir.file("Library/Sample");
    // The text is escaped twice: after the C++ literal, the JSON still holds \" and \n, which its
    // parser turns into real quotes and a real line break.
    OrvaneTest::WriteFile(folder + "/.zeqgame-1700000001.info",
                          "{\"gameId\": \"1700000001\", \"dependencyGameId\": \"\", \"language\": \"en\", "
                          "\"name\": \"Sample \\\"Quoted\\\"\\nGame\", \"workingDir\": \"\", \"playTasks\": []}");
    // The content is a PNG under an .icns name. The test checks only which path is chosen, not
    // that the picture can be decoded.
    OrvaneTest::WriteFile(folder + "/zeqgame-1700000001.icns",
                          OrvaneTest::ReadFile(std::string(ORVANE_SOURCE_DIR) + "/packaging/icons/com.zeq.orvane-48.png"));
    GameLauncherFile::Game game;
    game.gameId = "1700000001";
    game.name = "from the store";
    game.libraryPath = m_dir.file("Library");
    game = GameLauncherFile::WithInformationFrom(game, folder);
    // The name from the information file wins over "from the store" and keeps its line break.
    // Turning that into a space is left to Write, as the name read back further down shows.
    EXPECT_EQ("Sample \"Quoted\"\nGame", game.name);
    EXPECT_EQ(folder + "/zeqgame-1700000001.icns", game.iconPath);
    EXPECT_EQ("1700000001", game.gameId);

    ASSERT_TRUE(GameLauncherFile::Write(game, "/usr/bin/OrvaneClient").ok());
    const ReadBack back = Read(GameLauncherFile::PathFor("1700000001"));
    EXPECT_EQ("Sample \"Quoted\" Game", back.name);
    EXPECT_EQ(folder + "/zeqgame-1700000001.icns", back.icon);
    EXPECT_EQ(0, Validate(GameLauncherFile::PathFor("1700000001")).status);

    // A folder without information files keeps what was known.
    GameLauncherFile::Game bare;
    // This id has no files and the folder does not exist, so the call must return the name it was
    // given instead of clearing it or failing.
    bare.gameId = "9";
    bare.name = "kept";
    EXPECT_EQ("kept", GameLauncherFile::WithInformationFrom(bare, m_dir.file("nothing-here")).name);
}

}  // namespace
