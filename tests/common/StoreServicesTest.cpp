/*
 * Checks the table of store services against the settings that feed it. A value travels from an
 * ORVANE_ variable or a default through Settings::Get into StoreServices::Default, which appends
 * the entry's suffix. The tests compare the set of settings in use with the known ones, then each
 * entry's fields, then the effect of environment overrides. A new entry or setting therefore has
 * to be reflected in the expectations here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "common/Settings.h"
#include "common/StoreServices.h"

using namespace OrvaneClient;

namespace {

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name))
    {
        // The old value is copied into a string before setenv runs, since changing the variable
        // may invalidate the pointer getenv returned.
        if (const char* previous = std::getenv(m_name.c_str())) {
            m_previous = previous;
            m_hadPrevious = true;
        }
        ::setenv(m_name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_hadPrevious)
            ::setenv(m_name.c_str(), m_previous.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_previous;
    // Tells a variable that was unset from one that was set to "". Both leave m_previous empty,
    // but the first must be unset again and the second set to "".
    bool m_hadPrevious = false;
};

}  // namespace

TEST(StoreServicesTest, EveryDeploymentSettingInUseHasOneEntry)
{
    std::set<std::string> keys;
    std::set<std::string> settingsUsed;
    for (const auto& entry : StoreServices::All()) {
        EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate key " << entry.key;
        // Several entries may share a setting, and the set counts it once: products and gamecards
        // both use PRODUCTS_HOST.
        settingsUsed.insert(entry.setting);
        EXPECT_NE(std::string(entry.role), "") << entry.key;
    }

    std::set<std::string> known;
    for (const auto& name : Settings::Names()) known.insert(name);
    // The equality below would catch an unknown setting too, but this loop names it.
    for (const auto& setting : settingsUsed) EXPECT_TRUE(known.count(setting)) << "unknown setting " << setting;

    // Every setting of the build is a store service, except the crash report endpoint nothing uses
    // and the download link deadline, which tunes the installer rather than naming a service.
    known.erase("CRASH_REPORTER_ENDPOINT");
    known.erase("LINK_DEADLINE_SECONDS");
    // Fails in both directions: for a known setting without an entry, and for an entry that uses
    // one of the two erased settings.
    EXPECT_EQ(settingsUsed, known);
}

TEST(StoreServicesTest, HostRegistryKeysAndTheirSettings)
{
    const struct {
        const char* key;
        StoreServices::Kind kind;
        const char* setting;
        const char* suffix;
    } expected[] = {
        {"files", StoreServices::Kind::Host, "FILES_HOST", ""},
        {"auth", StoreServices::Kind::Host, "AUTH_HOST", ""},
        {"users", StoreServices::Kind::Host, "USERS_HOST", ""},
        {"products", StoreServices::Kind::Host, "PRODUCTS_HOST", ""},
        {"gamecards", StoreServices::Kind::Host, "PRODUCTS_HOST", "/gameview/dist/"},
        {"configuration", StoreServices::Kind::Host, "API_STATUS_ENDPOINT_HOST", ""},
        {"problemReports", StoreServices::Kind::Url, "PROBLEM_REPORTER_ENDPOINT", ""},
        {"logCollector", StoreServices::Kind::Host, "LOG_HOST", ""},
        {"clientId", StoreServices::Kind::Credential, "CLIENT_ID", ""},
        {"clientSecret", StoreServices::Kind::Credential, "CLIENT_SECRET", ""},
    };
    // The loop below looks up only the keys listed above, so the size check is what catches an
    // entry missing from this table.
    EXPECT_EQ(StoreServices::All().size(), sizeof(expected) / sizeof(expected[0]));
    for (const auto& e : expected) {
        const StoreServices::Entry* entry = StoreServices::Find(e.key);
        // Stops the test here, because the following lines dereference the entry.
        ASSERT_NE(entry, nullptr) << e.key;
        EXPECT_EQ(entry->kind, e.kind) << e.key;
        EXPECT_EQ(std::string(entry->setting), e.setting) << e.key;
        EXPECT_EQ(std::string(entry->suffix), e.suffix) << e.key;
        // For gamecards this is the PRODUCTS_HOST value followed by "/gameview/dist/". With an
        // empty suffix it is the setting's value alone.
        EXPECT_EQ(StoreServices::Default(e.key), Settings::Get(e.setting) + e.suffix) << e.key;
    }
    // An unknown key is an ordinary result, a null entry and an empty default, not an exception.
    EXPECT_EQ(StoreServices::Find("nothing"), nullptr);
    EXPECT_EQ(StoreServices::Default("nothing"), "");
}

TEST(StoreServicesTest, DefaultsFollowTheEnvironmentOverrides)
{
    // Both overrides must be seen without a call to Settings::Reload.
    ScopedEnvironment products("ORVANE_PRODUCTS_HOST", "127.0.0.1:8443");
    ScopedEnvironment reports("ORVANE_PROBLEM_REPORTER_ENDPOINT", "http://127.0.0.1:8080/problem.php");
    EXPECT_EQ(StoreServices::Default(StoreServices::kProducts), "127.0.0.1:8443");
    // The game card host has no setting of its own: it moves with the products host.
    EXPECT_EQ(StoreServices::Default(StoreServices::kGamecards), "127.0.0.1:8443/gameview/dist/");
    EXPECT_EQ(StoreServices::Default(StoreServices::kProblemReports), "http://127.0.0.1:8080/problem.php");
    // AUTH_HOST is not overridden here, so it must be unaffected by the other two.
    EXPECT_EQ(StoreServices::Default(StoreServices::kAuth), Settings::Get("AUTH_HOST"));
}
