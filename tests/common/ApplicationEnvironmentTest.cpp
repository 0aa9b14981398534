/*
 * Checks how the client's folder paths and settings follow from environment variables. Scope
 * objects set or unset a variable, and static getters are called while the scope stands; the
 * getters look at the environment on each call, so a scope has to come before the call it should
 * affect. The shared state is thus the process environment, joined by the umask in the test of
 * file modes. Constants initialised before main are the exception, as a scope inside a test comes
 * too late for them.
 */
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Path.h>

#include "common/ApplicationEnvironment.h"
#include "common/CommonConstants.h"
#include "common/Settings.h"
#include "common/DurableFile.h"
#include "common/Utilities.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"
#include "support/OptionalEnvScope.h"

using OrvaneClient::ApplicationEnvironment;
using OrvaneClient::Settings;
using OrvaneClient::Utilities;

namespace {

using EnvScope = OrvaneTest::OptionalEnvScope;

// A default-constructed iterator is the end, so equality means there was no first entry. Opening a
// folder that does not exist throws, so a missing folder does not pass as empty.
bool IsEmptyDirectory(const std::string& path)
{
    return Poco::DirectoryIterator(path) == Poco::DirectoryIterator();
}

}  // namespace

// The root lives in the user's data folder: XDG_DATA_HOME when it is absolute, else
// ~/.local/share; ORVANE_SUPPORT_ROOT (when not empty) wins over both.
TEST(ApplicationEnvironmentTest, RootIsTheUsersDataFolderUnlessMoved)
{
    OrvaneTest::TempDir home;
    OrvaneTest::TempDir data;
    struct Case {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> supportRoot;
        std::string expected;
    };
    // std::nullopt stands for an unset variable and std::string() for one set to nothing; both
    // fall through to the next choice. A relative XDG_DATA_HOME is ignored as well, as the XDG
    // base directory rules ask. The override is used as it is, without "/orvane" added.
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME unset", std::nullopt, std::nullopt, home.path() + "/.local/share/orvane"},
        {"XDG_DATA_HOME empty", std::string(), std::nullopt, home.path() + "/.local/share/orvane"},
        {"XDG_DATA_HOME relative", std::string("relative/data"), std::nullopt, home.path() + "/.local/share/orvane"},
        {"XDG_DATA_HOME absolute", data.path(), std::nullopt, data.path() + "/orvane"},
        {"override", data.path(), std::string("/srv/orvane-shared"), "/srv/orvane-shared"},
        {"empty override", std::nullopt, std::string(), home.path() + "/.local/share/orvane"},
    };
    EnvScope homeScope("HOME", home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope xdg("XDG_DATA_HOME", c.xdgDataHome);
        EnvScope root("ORVANE_SUPPORT_ROOT", c.supportRoot);
        EXPECT_EQ(ApplicationEnvironment::GetApplicationSupportRootPath(), c.expected);
    }
}

// Under a temporary HOME with XDG_DATA_HOME unset and a umask of 077, the state the client keeps
// in its root (folders, a settings file written the durable way) is the user's alone.
TEST(ApplicationEnvironmentTest, DefaultRootIsCreatedWithModesThatFollowTheUmask)
{
    OrvaneTest::TempDir home;
    EnvScope homeScope("HOME", home.path());
    EnvScope xdg("XDG_DATA_HOME", std::nullopt);
    EnvScope root("ORVANE_SUPPORT_ROOT", std::nullopt);
    const std::string supportRoot = ApplicationEnvironment::GetApplicationSupportRootPath();
    // Stops the test if the root is not below the temporary home, since the calls that follow
    // create folders and a file there.
    ASSERT_EQ(supportRoot, home.path() + "/.local/share/orvane");

    const std::string config = supportRoot + "/Config.json";
    {
        // The umask belongs to the whole process, so it is changed only around the calls that
        // create something.
        OrvaneTest::UmaskScope mask(077);
        ASSERT_TRUE(Utilities::CreateDirectory(ApplicationEnvironment::GetLogsPath()));
        ASSERT_TRUE(Utilities::CreateDirectoryForFile(config));
        const OrvaneClient::Status status = OrvaneClient::DurableFile::Replace(config, "{}");
        ASSERT_TRUE(status.ok()) << status.message();
    }
    // The parents made on the way count too. With mask 077 a folder asked for as 0777 ends as
    // 0700, and a file asked for as 0666 ends as 0600.
    for (const std::string& folder : {home.path() + "/.local", home.path() + "/.local/share", supportRoot,
                                      ApplicationEnvironment::GetLogsPath()}) {
        EXPECT_EQ(OrvaneTest::ModeOf(folder.c_str()), 0700u) << folder;
    }
    EXPECT_EQ(OrvaneTest::ModeOf(config.c_str()), 0600u);
}

TEST(ApplicationEnvironmentTest, OverrideMovesTheRootAndEveryFolderBelowIt)
{
    struct Case {
        std::string folder;
        std::function<std::string()> get;
    };
    const std::vector<Case> cases = {
        {"WebCache", ApplicationEnvironment::GetWebcachePath},
        {"IconsCache", ApplicationEnvironment::GetIconCachePath},
        {"Downloads", ApplicationEnvironment::GetDownloadsPath},
        {"Logs", ApplicationEnvironment::GetLogsPath},
    };
    // Run under two different roots in one process, which a getter that remembered its first
    // answer would not pass.
    const auto expectFoldersBelow = [&cases](const std::string& root) {
        EXPECT_EQ(ApplicationEnvironment::GetApplicationSupportRootPath(), root);
        for (const Case& c : cases) EXPECT_EQ(c.get(), root + "/" + c.folder) << c.folder;
    };
    {
        OrvaneTest::TempDir data;
        EnvScope xdg("XDG_DATA_HOME", data.path());
        // A set override would win over XDG_DATA_HOME, so it has to be absent here.
        EnvScope noOverride("ORVANE_SUPPORT_ROOT", std::nullopt);
        expectFoldersBelow(data.path() + "/orvane");
    }
    OrvaneTest::SupportRootScope scope;
    expectFoldersBelow(scope.path());
    // Asking for paths creates nothing.
    EXPECT_TRUE(IsEmptyDirectory(scope.path()));
}

TEST(ApplicationEnvironmentTest, ExecutableDirectoryIsTheBundleOrTheProgramFolder)
{
    {
        EnvScope bundle("ORVANE_BUNDLE_PATH", std::string("/opt/Orvane/OrvaneClient.app"));
        EXPECT_EQ(ApplicationEnvironment::GetExecutableDirectoryPath(), "/opt/Orvane/OrvaneClient.app");
    }
    EnvScope bundle("ORVANE_BUNDLE_PATH", std::nullopt);
    // This test program does not sit in a bundle, so its own folder is returned.
    char buffer[4096];
    // readlink writes no terminating zero, so the string further down is built from the returned
    // length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    ASSERT_GT(length, 0);
    const std::string folder = Poco::Path(std::string(buffer, static_cast<size_t>(length))).parent().toString();
    // Poco writes a directory path with a trailing slash and the getter returns none, hence the
    // added one.
    EXPECT_EQ(ApplicationEnvironment::GetExecutableDirectoryPath() + "/", folder);
}

TEST(ApplicationEnvironmentTest, SettingsComeFromTheEnvironmentElseTheBuild)
{
    const std::vector<std::string> known = {"CLIENT_ID",        "CLIENT_SECRET", "API_STATUS_ENDPOINT_HOST",
                                            "AUTH_HOST",        "USERS_HOST",    "PRODUCTS_HOST",
                                            "FILES_HOST",       "PROBLEM_REPORTER_ENDPOINT",
                                            "CRASH_REPORTER_ENDPOINT", "LOG_HOST",
                                            "LINK_DEADLINE_SECONDS"};
    EXPECT_EQ(Settings::Names(), known);

    for (const std::string& name : Settings::Names()) {
        SCOPED_TRACE(name);
        const std::string fallback = Settings::GetDefault(name);
        EXPECT_FALSE(fallback.empty());
        {
            EnvScope unset("ORVANE_" + name, std::nullopt);
            EXPECT_EQ(Settings::Get(name), fallback);
        }
        {
            // The same host text goes into every setting, LINK_DEADLINE_SECONDS included: Get
            // hands back the raw text and checks no format.
            EnvScope set("ORVANE_" + name, std::string("127.0.0.1:8443"));
            EXPECT_EQ(Settings::Get(name), "127.0.0.1:8443");
            EXPECT_EQ(Settings::GetDefault(name), fallback);
        }
    }
    // An unknown name yields empty text and no error; the check above that defaults are not empty
    // keeps the two cases apart.
    EXPECT_EQ(Settings::Get("NO_SUCH_SETTING"), "");
    EXPECT_EQ(Settings::GetDefault("NO_SUCH_SETTING"), "");
}

TEST(ApplicationEnvironmentTest, OAuthClientDefaultsHaveTheirShapes)
{
    const std::string id = Settings::GetDefault("CLIENT_ID");
    EXPECT_EQ(id.size(), 17u);
    // find_first_not_of also returns npos for empty text, so the length checks are needed beside
    // it.
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    const std::string secret = Settings::GetDefault("CLIENT_SECRET");
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ApplicationEnvironmentTest, ConstantsStartFromTheSettings)
{
    // The constants were read before main; this program runs without overrides for them.
    EXPECT_EQ(OrvaneClient::API_STATUS_ENDPOINT_HOST_PRODUCTION, Settings::Get("API_STATUS_ENDPOINT_HOST"));
    EXPECT_EQ(OrvaneClient::API_STATUS_ENDPOINT_HOST, OrvaneClient::API_STATUS_ENDPOINT_HOST_PRODUCTION);
    EXPECT_EQ(OrvaneClient::CLIENT_ID, Settings::Get("CLIENT_ID"));
    EXPECT_EQ(OrvaneClient::CLIENT_SECRET, Settings::Get("CLIENT_SECRET"));
    EXPECT_EQ(OrvaneClient::PROBLEM_REPORTER_ENDPOINT, Settings::Get("PROBLEM_REPORTER_ENDPOINT"));
    // A fixed text, not the system the tests run on, which has /proc/self/exe.
    EXPECT_EQ(OrvaneClient::OPERATING_SYSTEM_STRING, "osx");
}
