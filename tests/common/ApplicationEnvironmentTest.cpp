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
#include "support/TempDir.h"

using OrvaneClient::ApplicationEnvironment;
using OrvaneClient::Settings;

namespace {

// Sets (or, with nullopt, removes) one environment variable and puts it back afterwards.
class EnvScope {
public:
    EnvScope(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
    {
        if (const char* previous = std::getenv(m_name.c_str())) m_previous = previous;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~EnvScope()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

bool IsEmptyDirectory(const std::string& path)
{
    return Poco::DirectoryIterator(path) == Poco::DirectoryIterator();
}

}  // namespace

TEST(ApplicationEnvironmentTest, RootIsSharedAndIndependentOfTheHomeDirectory)
{
    EnvScope noOverride("ORVANE_SUPPORT_ROOT", std::nullopt);
    OrvaneTest::TempDir homeA;
    OrvaneTest::TempDir homeB;
    const std::vector<std::optional<std::string>> homes = {homeA.path(), homeB.path(), std::nullopt};
    for (const auto& home : homes) {
        EnvScope homeScope("HOME", home);
        EXPECT_EQ(ApplicationEnvironment::GetApplicationSupportRootPath(), "/Users/Shared/Orvane")
            << "HOME=" << home.value_or("<unset>");
    }
    // An empty override counts as none.
    EnvScope emptyOverride("ORVANE_SUPPORT_ROOT", std::string());
    EXPECT_EQ(ApplicationEnvironment::GetApplicationSupportRootPath(), "/Users/Shared/Orvane");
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
    const auto expectFoldersBelow = [&cases](const std::string& root) {
        EXPECT_EQ(ApplicationEnvironment::GetApplicationSupportRootPath(), root);
        for (const Case& c : cases) EXPECT_EQ(c.get(), root + "/" + c.folder) << c.folder;
    };
    {
        EnvScope noOverride("ORVANE_SUPPORT_ROOT", std::nullopt);
        expectFoldersBelow("/Users/Shared/Orvane");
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
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    ASSERT_GT(length, 0);
    const std::string folder = Poco::Path(std::string(buffer, static_cast<size_t>(length))).parent().toString();
    EXPECT_EQ(ApplicationEnvironment::GetExecutableDirectoryPath() + "/", folder);
}

TEST(ApplicationEnvironmentTest, SettingsComeFromTheEnvironmentElseTheBuild)
{
    const std::vector<std::string> known = {"CLIENT_ID",        "CLIENT_SECRET", "API_STATUS_ENDPOINT_HOST",
                                            "AUTH_HOST",        "USERS_HOST",    "PRODUCTS_HOST",
                                            "FILES_HOST",       "PROBLEM_REPORTER_ENDPOINT",
                                            "CRASH_REPORTER_ENDPOINT", "LOG_HOST"};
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
            EnvScope set("ORVANE_" + name, std::string("127.0.0.1:8443"));
            EXPECT_EQ(Settings::Get(name), "127.0.0.1:8443");
            EXPECT_EQ(Settings::GetDefault(name), fallback);
        }
    }
    EXPECT_EQ(Settings::Get("NO_SUCH_SETTING"), "");
    EXPECT_EQ(Settings::GetDefault("NO_SUCH_SETTING"), "");
}

TEST(ApplicationEnvironmentTest, OAuthClientDefaultsHaveTheirShapes)
{
    const std::string id = Settings::GetDefault("CLIENT_ID");
    EXPECT_EQ(id.size(), 17u);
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
    EXPECT_EQ(OrvaneClient::OPERATING_SYSTEM_STRING, "osx");
}
