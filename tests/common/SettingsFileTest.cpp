// The settings file between the compiled-in defaults and the environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/ApplicationEnvironment.h"
#include "common/Settings.h"
#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"
#include "support/OptionalEnvScope.h"

using OrvaneClient::Settings;

namespace {

using EnvScope = OrvaneTest::OptionalEnvScope;

// Every test in this fixture reads its settings from a file of its own in a temporary directory,
// reached through ORVANE_SETTINGS_FILE.
class SettingsFileTest : public ::testing::Test {
protected:
    SettingsFileTest() : m_file("ORVANE_SETTINGS_FILE", m_dir.file("orvane.conf")) { OrvaneTest::TestLog::Start(); }
    ~SettingsFileTest() override { Settings::Reload(); }

    // Replaces the whole file and reloads. Clearing the log comes last, so the counts a test takes
    // cover only what is logged after this returns.
    void write(const std::string& text)
    {
        OrvaneTest::WriteFile(m_dir.file("orvane.conf"), text);
        Settings::Reload();
        OrvaneTest::TestLog::Clear();
    }

    // Declared before m_file, because members are built in declaration order and m_file's value is
    // a path inside this directory.
    OrvaneTest::TempDir m_dir;
    EnvScope m_file;
};

// Each row pairs one file text with one state of ORVANE_AUTH_HOST and names the value that must
// win: environment first, then file, then built-in default.
TEST_F(SettingsFileTest, TheFileOverridesTheBuildAndTheEnvironmentOverridesTheFile)
{
    struct Case {
        const char* name;
        const char* file;                // the settings file's text
        const char* environment;         // ORVANE_AUTH_HOST, or nullptr for unset
        std::string expected;            // Settings::Get("AUTH_HOST")
    };
    const std::string builtIn = Settings::GetDefault("AUTH_HOST");
    // The rows also fix the parsing. Blanks around name and value go before the quotes do, while
    // 'a b' keeps its inner space. Only the first '=' splits, so "ORVANE_AUTH_HOST=a=b" yields
    // "a=b". The CR of a CR LF ending is not part of the value.
    const Case cases[] = {
        {"file only", "ORVANE_AUTH_HOST=auth.example.test\n", nullptr, "auth.example.test"},
        {"environment over file", "ORVANE_AUTH_HOST=auth.example.test\n", "127.0.0.1:9443", "127.0.0.1:9443"},
        {"empty environment still wins", "ORVANE_AUTH_HOST=auth.example.test\n", "", ""},
        {"spaces, comments, quotes", "# store\n\n   ORVANE_AUTH_HOST = \"auth.quoted.test:8443\"  \n", nullptr,
         "auth.quoted.test:8443"},
        {"single quotes", "ORVANE_AUTH_HOST='a b'\n", nullptr, "a b"},
        {"a commented line is no setting", "#ORVANE_AUTH_HOST=auth.example.test\n", nullptr, builtIn},
        {"the last line wins", "ORVANE_AUTH_HOST=first.test\nORVANE_AUTH_HOST=second.test\n", nullptr, "second.test"},
        {"no final newline, CR LF", "ORVANE_AUTH_HOST=crlf.test\r\nORVANE_USERS_HOST=u.test", nullptr, "crlf.test"},
        {"value holding '='", "ORVANE_AUTH_HOST=a=b\n", nullptr, "a=b"},
        {"empty file", "", nullptr, builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        // Set after write() has reloaded, so an override must reach Get without another reload. A
        // null pointer becomes nullopt (unset), which differs from "": an empty variable still
        // hides the file's value.
        EnvScope environment("ORVANE_AUTH_HOST",
                             c.environment ? std::optional<std::string>(c.environment) : std::nullopt);
        EXPECT_EQ(c.expected, Settings::Get("AUTH_HOST"));
        // Comments, blank lines, repeated settings and an empty file are all valid input and must
        // not be reported.
        EXPECT_TRUE(Settings::Problems().empty());
        // Other settings keep their defaults.
        EXPECT_EQ(Settings::GetDefault("PRODUCTS_HOST"), Settings::Get("PRODUCTS_HOST"));
    }
}

// Four bad lines stand between two good ones, so both values arriving shows that a bad line does
// not end the parsing.
TEST_F(SettingsFileTest, MalformedAndUnknownLinesAreIgnoredWithALineNamingFileAndLine)
{
    // The environment outranks the file, so a value inherited from the shell would hide the one
    // under test.
    EnvScope environment("ORVANE_FILES_HOST", std::nullopt);
    EnvScope secret("ORVANE_CLIENT_SECRET", std::nullopt);
    write("ORVANE_FILES_HOST=files.test\n"
          "this line has no equals sign\n"
          "ORVANE_NO_SUCH_SETTING=x\n"
          "AUTH_HOST=missing-prefix.test\n"
          "=nothing\n"
          "ORVANE_CLIENT_SECRET=kept-secret\n");
    EXPECT_EQ("files.test", Settings::Get("FILES_HOST"));
    EXPECT_EQ("kept-secret", Settings::Get("CLIENT_SECRET"));
    EXPECT_EQ(Settings::GetDefault("AUTH_HOST"), Settings::Get("AUTH_HOST"));

    const std::string path = m_dir.file("orvane.conf");
    // Lines count from 1. AUTH_HOST is refused because names in the file need the ORVANE_ prefix,
    // and "=nothing" is reported with an empty name.
    const std::vector<std::string> expected = {
        "Settings file " + path + " line 2 ignored: expected ORVANE_<NAME>=value",
        "Settings file " + path + " line 3 ignored: 'ORVANE_NO_SUCH_SETTING' is not a known setting",
        "Settings file " + path + " line 4 ignored: 'AUTH_HOST' is not a known setting",
        "Settings file " + path + " line 5 ignored: '' is not a known setting",
    };
    // Comparing whole vectors also checks the order and that nothing else was reported.
    EXPECT_EQ(expected, Settings::Problems());
    for (const std::string& line : expected) EXPECT_EQ(1u, OrvaneTest::TestLog::Count(line)) << line;
    // A setting's value must stay out of the log even when its line is accepted.
    EXPECT_FALSE(OrvaneTest::TestLog::Contains("kept-secret"));
}

TEST_F(SettingsFileTest, AMissingFileLeavesTheDefaultsWithoutComplaint)
{
    // A value is loaded first, so the test shows that reloading without a file drops it.
    write("ORVANE_AUTH_HOST=auth.example.test\n");
    EnvScope environment("ORVANE_AUTH_HOST", std::nullopt);
    ASSERT_EQ("auth.example.test", Settings::Get("AUTH_HOST"));
    ::unlink(m_dir.file("orvane.conf").c_str());
    Settings::Reload();
    EXPECT_EQ(Settings::GetDefault("AUTH_HOST"), Settings::Get("AUTH_HOST"));
    EXPECT_TRUE(Settings::Problems().empty());
}

TEST_F(SettingsFileTest, WithoutTheOverrideTheFileIsTheSystemOne)
{
    // Undoes the fixture's override for this test. No reload happens before FilePath is asked.
    EnvScope unset("ORVANE_SETTINGS_FILE", std::nullopt);
    EXPECT_EQ("/etc/orvane/orvane.conf", Settings::FilePath());
}

TEST_F(SettingsFileTest, TheSupportRootMayComeFromTheFile)
{
    EnvScope unset("ORVANE_SUPPORT_ROOT", std::nullopt);
    write("ORVANE_SUPPORT_ROOT=" + m_dir.file("shared-root") + "\n");
    EXPECT_EQ(m_dir.file("shared-root"), OrvaneClient::ApplicationEnvironment::GetApplicationSupportRootPath());
    // The file still names shared-root, so this checks the same precedence for a path that
    // ApplicationEnvironment hands out.
    EnvScope environment("ORVANE_SUPPORT_ROOT", m_dir.file("mine"));
    EXPECT_EQ(m_dir.file("mine"), OrvaneClient::ApplicationEnvironment::GetApplicationSupportRootPath());
}

}  // namespace
