/*
 * Unpacks a real zip archive from a made-up bundle into the cache folder of a game and checks the
 * files, the modes and the cases in which nothing is unpacked. The fixture builds the archive with
 * the zip program and redirects the support root. An existing folder, even an empty one, makes Run
 * succeed without touching it.
 */
#include "app.linux/WebCacheUnpacker.h"

#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using OrvaneTest::ReadFile;
using OrvaneTest::WriteFile;

class WebCacheUnpackerTest : public ::testing::Test {
protected:
    WebCacheUnpackerTest()
    {
        OrvaneTest::TestLog::Start();
        OrvaneTest::TestLog::Clear();
        const std::string card = m_dir.file("card");
        WriteFile(card + "/index.html", "<p>card</p>");
        WriteFile(card + "/css/main.css", "body{}");
        m_bundle = m_dir.file("OrvaneClient.app");
        // The content does not matter here; writing the file creates the bundle folder, which must
        // exist before zip can put the archive into it.
        WriteFile(m_bundle + "/Contents/Info.plist", "");
        // Changing into the card folder first makes the archive's entries relative, as index.html
        // and css/main.css, so they land directly in the game's folder.
        const std::string command = "cd '" + card + "' && zip -qr '" + m_bundle + "/.webcache.zip' index.html css";
        EXPECT_EQ(0, std::system(command.c_str()));
    }
    OrvaneTest::TempDir m_dir;
    OrvaneTest::SupportRootScope m_root;
    std::string m_bundle;
};

TEST_F(WebCacheUnpackerTest, TheArchiveIsUnpackedOnceIntoTheGamesFolderWithUmaskModes)
{
    OrvaneTest::UmaskScope umask(027);
    ASSERT_TRUE(WebCacheUnpacker::Run(m_bundle, "1700000001"));
    const std::string folder = WebCacheUnpacker::FolderFor("1700000001");
    EXPECT_EQ(m_root.path() + "/WebCache/1700000001", folder);
    EXPECT_EQ("<p>card</p>", ReadFile(folder + "/index.html"));
    EXPECT_EQ("body{}", ReadFile(folder + "/css/main.css"));
    EXPECT_NE(0, ::access((folder + "/.webcache.zip").c_str(), F_OK)) << "the archive copy is removed";
    // A folder asked for with 0777 under umask 027 ends up as 0777 & ~027 = 0750.
    EXPECT_EQ(0750u, OrvaneTest::ModeOf(folder.c_str()));

    // A later start leaves the folder as the game card left it.
    WriteFile(folder + "/index.html", "<p>newer</p>");
    ASSERT_TRUE(WebCacheUnpacker::Run(m_bundle, "1700000001"));
    EXPECT_EQ("<p>newer</p>", ReadFile(folder + "/index.html"));
}

TEST_F(WebCacheUnpackerTest, AnExistingEmptyFolderIsNeitherFilledNorReplaced)
{
    const std::string folder = WebCacheUnpacker::FolderFor("1700000001");
    // Writing a file and removing it again is a short way to get the folder and its parents, left
    // empty.
    WriteFile(folder + "/.keep", "");
    ::unlink((folder + "/.keep").c_str());
    ASSERT_TRUE(WebCacheUnpacker::Run(m_bundle, "1700000001"));
    EXPECT_NE(0, ::access((folder + "/index.html").c_str(), F_OK));
}

TEST_F(WebCacheUnpackerTest, AMissingArchiveIsLoggedAndTheClientGoesOn)
{
    EXPECT_FALSE(WebCacheUnpacker::Run(m_dir.file("no-bundle"), "42"));
    EXPECT_TRUE(OrvaneTest::TestLog::Contains("Unable to copy webcache resources to " + WebCacheUnpacker::FolderFor("42")));
}

}  // namespace
