// The refresh-token store on real files in a private configuration folder per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tasks/RefreshTokenProvider.h"

using namespace OrvaneClient;
using OrvaneTest::EnvScope;
using OrvaneTest::LogCapture;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

// Built like the account's own key, so the store sees it as a normal member that belongs to
// someone else.
const std::string kOtherKey = RefreshTokenProvider::AccountKeyFor("someone-else");

// Gives 0 when the path cannot be read, which no expected mode equals. The mask drops the file
// type and keeps the permission and special bits, so a regular file with mode 0100600 gives 0600.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Null stands for text that is not JSON as well as for JSON that is not an object, since a failed
// extract throws a Poco exception too.
Poco::JSON::Object::Ptr ParseFile(const std::string& path)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(ReadFile(path)).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

class RefreshTokenProviderTest : public ::testing::Test {
protected:
    // HOME is redirected along with XDG_CONFIG_HOME, because the store falls back to the home
    // folder when the first is not usable. Without that, a test could reach the real tokens of
    // whoever runs it.
    RefreshTokenProviderTest() : m_config("XDG_CONFIG_HOME", m_dir.file("config")), m_home("HOME", m_dir.file("home")) {}

    std::string folder() const { return m_dir.file("config/orvane"); }
    std::string file() const { return m_dir.file("config/orvane/Tokens.json"); }
    std::string myKey() const { return RefreshTokenProvider::GetCurrentAccountKey(); }

    // Has to stay the first member: the two below are built from its path, and members are
    // initialized in the order of their declaration.
    TempDir m_dir;
    EnvScope m_config;
    EnvScope m_home;
};

}  // namespace

// The key is a stored format: if it changed, tokens already saved would no longer be found. An
// empty name is hashed like any other and gives the well-known MD5 of no input.
TEST_F(RefreshTokenProviderTest, AccountKeyIsTheLowercaseMd5OfTheUserName)
{
    EXPECT_EQ(RefreshTokenProvider::AccountKeyFor(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(RefreshTokenProvider::AccountKeyFor("player"), "912af0dff974604f1321254ca8ff38b6");
    // The expected name comes from the system's account entry for the effective user, not from the
    // environment, which the fixture has partly redirected.
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(myKey(), RefreshTokenProvider::AccountKeyFor(entry->pw_name));
}

// An unset, empty or relative value leads to .config in the home folder, and just an absolute one
// is used. The trailing slash of "/elsewhere/cfg/" must not be doubled in the result.
TEST_F(RefreshTokenProviderTest, StoreLivesInTheAccountsConfigurationFolder)
{
    struct Case {
        const char* xdg;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"", m_dir.file("home/.config/orvane/Tokens.json")},
        {nullptr, m_dir.file("home/.config/orvane/Tokens.json")},
        // A relative value is no valid setting: it would follow the working folder.
        {"relative/config", m_dir.file("home/.config/orvane/Tokens.json")},
        {"/elsewhere/cfg/", "/elsewhere/cfg/orvane/Tokens.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // The path is worked out without creating anything, so "/elsewhere" does not have to
        // exist.
        EXPECT_EQ(RefreshTokenProvider::GetTokensFilePath(), c.expected);
    }
}

TEST_F(RefreshTokenProviderTest, SetCreatesAPrivateFileInAPrivateFolderAndGetReadsItBack)
{
    LogCapture log;
    // Neither the configuration folder nor the one for the store exists yet, so this call has to
    // create both.
    ASSERT_TRUE(RefreshTokenProvider::set("refresh-secret-1"));
    EXPECT_EQ(ModeOf(folder()), 0700u);
    EXPECT_EQ(ModeOf(file()), 0600u);
    // Compact, one member, nothing else left in the folder (no temporary file).
    EXPECT_EQ(ReadFile(file()), "{\"" + myKey() + "\":\"refresh-secret-1\"}");
    std::vector<std::string> names;
    Poco::File(folder()).list(names);
    EXPECT_EQ(names, std::vector<std::string>{"Tokens.json"});
    std::string token;
    ASSERT_TRUE(RefreshTokenProvider::get(token));
    EXPECT_EQ(token, "refresh-secret-1");

    ASSERT_TRUE(RefreshTokenProvider::set("refresh-secret-2"));
    ASSERT_TRUE(RefreshTokenProvider::get(token));
    EXPECT_EQ(token, "refresh-secret-2");
    // The capture spans both writes and both reads, so a token in any of their messages would be
    // found. The next check is stricter still: success logs nothing at all.
    EXPECT_EQ(log.countContaining("refresh-secret"), 0u);
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(RefreshTokenProviderTest, AnotherAccountsMemberSurvivesSetAndRemove)
{
    // The store starts with spaces and line breaks, as if written by hand, and with open
    // permissions on file and folder. It holds one member of each account.
    WriteFile(file(), "{\n  \"" + kOtherKey + "\": \"their-token\",\n  \"" + myKey() + "\": \"old-token\"\n}\n");
    ::chmod(file().c_str(), 0644);
    ::chmod(folder().c_str(), 0755);

    ASSERT_TRUE(RefreshTokenProvider::set("new-token"));
    // Parsed rather than compared as text, because the order of the two members is not part of
    // what is promised.
    auto store = ParseFile(file());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->size(), 2u);
    EXPECT_EQ(store->getValue<std::string>(kOtherKey), "their-token");
    EXPECT_EQ(store->getValue<std::string>(myKey()), "new-token");
    // A store found readable by others is private again once written.
    EXPECT_EQ(ModeOf(file()), 0600u);
    EXPECT_EQ(ModeOf(folder()), 0700u);

    EXPECT_TRUE(RefreshTokenProvider::remove());
    store = ParseFile(file());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(store->getValue<std::string>(kOtherKey), "their-token");
    EXPECT_EQ(ModeOf(file()), 0600u);

    LogCapture log;
    // Filled beforehand to show that a failed read leaves the caller's value as it was and does
    // not empty it.
    std::string token = "unchanged";
    EXPECT_FALSE(RefreshTokenProvider::get(token));
    EXPECT_EQ(token, "unchanged");
    EXPECT_TRUE(log.contains("Failed to get user refreshToken", Poco::Message::PRIO_WARNING));
    // Nothing left to remove: the file is not rewritten.
    const std::string before = ReadFile(file());
    EXPECT_TRUE(RefreshTokenProvider::remove());
    EXPECT_EQ(ReadFile(file()), before);
}

// A store that does not exist is an ordinary state and gives no warning. One that parses but has
// no usable token for this account gives one warning, and one that is not a JSON object gives
// another, which names the file.
TEST_F(RefreshTokenProviderTest, GetRefusesMissingEmptyAndUnreadableEntries)
{
    struct Case {
        const char* name;
        std::string contents;  // "-": no file
        std::string warning;   // "": none
    } cases[] = {
        {"no file", "-", ""},
        {"empty member", "{\"" + myKey() + "\": \"\"}", "Failed to get user refreshToken"},
        {"only another account", "{\"" + kOtherKey + "\": \"x\"}", "Failed to get user refreshToken"},
        {"number member", "{\"" + myKey() + "\": 42}", "Failed to get user refreshToken"},
        {"not JSON", "{\"" + myKey() + "\": ", "Failed to deserialize file " + file() + "."},
        {"array", "[\"token\"]", "Failed to deserialize file " + file() + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file().c_str());
        if (c.contents != "-") WriteFile(file(), c.contents);
        LogCapture log;
        std::string token;
        EXPECT_FALSE(RefreshTokenProvider::get(token));
        EXPECT_TRUE(token.empty());
        if (c.warning.empty()) {
            EXPECT_EQ(log.lines().size(), 0u);
        } else {
            EXPECT_TRUE(log.contains(c.warning, Poco::Message::PRIO_WARNING));
        }
    }
}

// The two kinds of damage are treated differently. Text that was read and is not JSON holds
// nothing worth keeping and is replaced after a warning, while a store that could not be read at
// all is left alone and the call fails.
TEST_F(RefreshTokenProviderTest, SetReplacesACorruptStoreButNeverAnUnreadableOne)
{
    WriteFile(file(), "not json at all");
    {
        LogCapture log;
        ASSERT_TRUE(RefreshTokenProvider::set("fresh"));
        EXPECT_TRUE(log.contains("Failed to deserialize file " + file() + ".", Poco::Message::PRIO_WARNING));
        EXPECT_EQ(ReadFile(file()), "{\"" + myKey() + "\":\"fresh\"}");
    }
    // A store that exists but cannot be read may hold other accounts' tokens: it stays.
    ::unlink(file().c_str());
    // A folder in the file's place cannot be read as a file by any account. Permission bits would
    // not do, as they do not stop root.
    ASSERT_EQ(::mkdir(file().c_str(), 0700), 0);
    LogCapture log;
    std::string failure;
    EXPECT_FALSE(RefreshTokenProvider::set("fresh", failure));
    EXPECT_NE(failure.find(file()), std::string::npos) << failure;
    EXPECT_TRUE(log.contains("Failed to set user refreshToken", Poco::Message::PRIO_WARNING));
    // Emptied so that the check below cannot pass on the text left by the failed set.
    failure.clear();
    EXPECT_FALSE(RefreshTokenProvider::remove(failure));
    EXPECT_NE(failure.find(file()), std::string::npos) << failure;
    EXPECT_TRUE(log.contains("Failed to remove user refreshToken", Poco::Message::PRIO_WARNING));
    struct stat info;
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The folder is still there, so neither set nor remove has put a new file in its place.
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(RefreshTokenProviderTest, NoTokenIsKeptInAFolderOfAnotherAccount)
{
    // Handing a folder to another account needs root, so the test is skipped for ordinary users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another account";
    ASSERT_EQ(::mkdir(m_dir.file("config").c_str(), 0755), 0);
    // The folder is open to everyone and root could write to it in any case. The refusal must
    // therefore rest on who owns the folder, not on a failed write.
    ASSERT_EQ(::mkdir(folder().c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    std::string failure;
    EXPECT_FALSE(RefreshTokenProvider::set("secret", failure));
    EXPECT_NE(failure.find("another account"), std::string::npos) << failure;
    // Nothing may have been written before the owner was checked, not even a file that is left
    // behind after the failure.
    EXPECT_TRUE(ReadFile(file()).empty());
}
