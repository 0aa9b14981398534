/*
 * Covers the folder preferences and the process-wide pointer through which they are shared.
 * UserPreferences takes its paths from the support root in force when it is constructed and keeps
 * them. ClientUserPreferences stores only a pointer to an IUserPreferences, so the object must
 * outlive its registration. SupportRootScope gives the tests a root of their own.
 */
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>

#include "common/ApplicationEnvironment.h"
#include "common/ClientUserPreferences.h"
#include "support/TempDir.h"
#include "common/UserPreferences.h"

using OrvaneClient::ClientUserPreferences;
using OrvaneClient::IUserPreferences;
using OrvaneClient::UserPreferences;

TEST(UserPreferencesTest, FoldersSitBelowTheSupportRootAndAreNotCreated)
{
    OrvaneTest::SupportRootScope root;
    const UserPreferences preferences;
    const IUserPreferences& read = preferences;

    EXPECT_EQ(read.getDownloadsPath(), root.path() + "/Downloads");
    EXPECT_EQ(read.getDownloadsPath(), OrvaneClient::ApplicationEnvironment::GetDownloadsPath());
    EXPECT_EQ(read.getStoragePath(), root.path() + "/Storage");
    EXPECT_EQ(read.getLibraryPath(), root.path() + "/Library");
    EXPECT_EQ(read.getSupportPath(), root.path() + "/Support");
    EXPECT_EQ(read.getDownloadSpeedLimit(), 0);
    // A default-constructed iterator is the end position, so equality means the root is still
    // empty after every path was read.
    EXPECT_TRUE(Poco::DirectoryIterator(root.path()) == Poco::DirectoryIterator());
}

TEST(UserPreferencesTest, FoldersAreFixedWhenMade)
{
    std::string firstRoot;
    // An optional lets the object be built inside the first scope and outlive it.
    std::optional<UserPreferences> preferences;
    {
        OrvaneTest::SupportRootScope root;
        // Copied, because the scope object is gone by the time the paths are compared.
        firstRoot = root.path();
        preferences.emplace();
    }
    // A different root is now in force, so paths worked out on each call would not start with
    // firstRoot.
    OrvaneTest::SupportRootScope otherRoot;
    EXPECT_EQ(preferences->getStoragePath(), firstRoot + "/Storage");
    EXPECT_EQ(preferences->getDownloadsPath(), firstRoot + "/Downloads");
    // The same reference every time: callers may keep it.
    EXPECT_EQ(&preferences->getSupportPath(), &preferences->getSupportPath());
}

namespace {

// Stands for a deliverable's own preferences (the updater derives its engine from UserPreferences).
class FixedPreferences : public IUserPreferences {
public:
    const std::string& getDownloadsPath() const override { return m_downloads; }
    const std::string& getStoragePath() const override { return m_storage; }
    const std::string& getSupportPath() const override { return m_support; }
    const std::string& getLibraryPath() const override { return m_library; }
    // Differs from the 0 of UserPreferences, so the check below shows which object answered.
    int32_t getDownloadSpeedLimit() const override { return 512; }

private:
    // Held as members because the getters return references, and a string made inside a getter
    // would be gone on return.
    std::string m_downloads = "/d", m_storage = "/st", m_support = "/su", m_library = "/l";
};

}  // namespace

TEST(UserPreferencesTest, ClientUserPreferencesHandsOutWhatWasSet)
{
    // Relies on no earlier test in the process leaving a pointer set, which is why this one ends
    // by setting null.
    EXPECT_EQ(ClientUserPreferences::Get(), nullptr);

    OrvaneTest::SupportRootScope root;
    UserPreferences machine;
    ClientUserPreferences::Set(&machine);
    EXPECT_EQ(ClientUserPreferences::Get(), &machine);
    EXPECT_EQ(ClientUserPreferences::Get()->getStoragePath(), root.path() + "/Storage");

    FixedPreferences fixed;
    ClientUserPreferences::Set(&fixed);
    // Readers on other threads see the pointer that was set.
    IUserPreferences* seen = nullptr;
    // The join below orders the write to seen before the checks, so a plain pointer is enough.
    std::thread reader([&seen] { seen = ClientUserPreferences::Get(); });
    reader.join();
    ASSERT_EQ(seen, &fixed);
    EXPECT_EQ(seen->getStoragePath(), "/st");
    EXPECT_EQ(seen->getLibraryPath(), "/l");
    EXPECT_EQ(seen->getDownloadSpeedLimit(), 512);

    // Cleared while fixed and machine still exist, so no pointer to a dead local remains.
    ClientUserPreferences::Set(nullptr);
    EXPECT_EQ(ClientUserPreferences::Get(), nullptr);
}
