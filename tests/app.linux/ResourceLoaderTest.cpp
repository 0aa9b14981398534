/*
 * Checks that ResourceLoader::Start turns a good answer into a file, creating its folders, and
 * that an error answer or a failed connection leaves the cached file as it was and is logged. The
 * fixture's fetch() starts the request and pumps the event loop until the callback reports, so the
 * tests can look at the disk straight afterwards.
 */
#include "app.linux/ResourceLoader.h"
#include "app.linux/ShellHttpSession.h"

#include "app.linux/PageDriver.h"
#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <chrono>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using OrvaneTest::SharedCertificates;

class ResourceLoaderTest : public ::testing::Test {
protected:
    ResourceLoaderTest() : m_session(ShellHttpSession::Create(SharedCertificates().base.caFile))
    {
        // TestLog is used through static calls, so lines from an earlier test could satisfy a
        // later Contains() if they were not cleared.
        OrvaneTest::TestLog::Start();
        OrvaneTest::TestLog::Clear();
    }
    ~ResourceLoaderTest() override { g_object_unref(m_session); }

    // Fetches `url` into `destination` and waits for the outcome.
    std::optional<bool> fetch(const std::string& url, const std::string& destination)
    {
        // Empty means that the callback did not run within ten seconds, which is kept apart from
        // false, a reported failure.
        std::optional<bool> written;
        SoupMessage* message = soup_message_new("GET", url.c_str());
        ResourceLoader::Start(m_session, message, destination, [&written](bool ok) { written = ok; });
        g_object_unref(message);
        PageDriver::RunUntil([&] { return written.has_value(); }, 10s);
        return written;
    }

    SoupSession* m_session;
    OrvaneTest::TempDir m_dir;
};

TEST_F(ResourceLoaderTest, AnAnsweredResourceIsWrittenWithItsFoldersUnderTheUmask)
{
    OrvaneTest::LocalHttpsServer server;
    server.routeFixed("/card/css/main.css", 200, "body{color:red}", "text/css");
    // With this mask a file created as 0666 becomes 0640 and a folder created as 0777 becomes
    // 0750, the two modes checked below.
    OrvaneTest::UmaskScope umask(027);
    const std::string destination = m_dir.file("cache/1/css/main.css");
    ASSERT_EQ(std::optional<bool>(true), fetch("http://" + server.hostAndPort() + "/card/css/main.css", destination));
    EXPECT_EQ("body{color:red}", OrvaneTest::ReadFile(destination));
    EXPECT_EQ(0640u, OrvaneTest::ModeOf(destination.c_str()));
    EXPECT_EQ(0750u, OrvaneTest::ModeOf(m_dir.file("cache/1/css").c_str()));
    // No file with the .part suffix may be left beside the finished one.
    EXPECT_NE(0, ::access((destination + ".part").c_str(), F_OK));

    // A newer copy replaces the file.
    server.routeFixed("/card/css/main.css", 200, "body{color:blue}", "text/css");
    ASSERT_EQ(std::optional<bool>(true), fetch("http://" + server.hostAndPort() + "/card/css/main.css", destination));
    EXPECT_EQ("body{color:blue}", OrvaneTest::ReadFile(destination));
}

TEST_F(ResourceLoaderTest, AnErrorAnswerOrAFailedFetchLeavesTheCachedCopyAndIsLogged)
{
    OrvaneTest::LocalHttpsServer server;
    server.routeFixed("/card/gone.css", 404, "<p>not found</p>", "text/html");
    const std::string destination = m_dir.file("cache/1/gone.css");
    // An earlier copy has to exist, since the point is that a failure neither overwrites nor
    // removes it.
    OrvaneTest::WriteFile(destination, "cached");
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"a 404 answer", "http://" + server.hostAndPort() + "/card/gone.css"},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort()) + "/card/gone.css"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases log the same text with the same path, so without clearing, the line from the
        // first would satisfy the check of the second.
        OrvaneTest::TestLog::Clear();
        // Comparing with a filled optional demands that the callback ran and reported failure; a
        // timeout gives an empty one and does not match.
        EXPECT_EQ(std::optional<bool>(false), fetch(c.url, destination));
        EXPECT_EQ("cached", OrvaneTest::ReadFile(destination));
        EXPECT_TRUE(OrvaneTest::TestLog::Contains("Failed to download resource with download path " + destination));
    }
}

}  // namespace
