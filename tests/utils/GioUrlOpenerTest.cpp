// Opening web addresses with the desktop's default handler: http and https addresses reach the
// handler registered for them, unchanged; every other kind of text is refused before GIO sees it.
// The "browser" is a recorder registered as the default handler in a private XDG data and
// configuration folder, so nothing of the machine's own desktop is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "utils/GioUrlOpener.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::WriteFile;

namespace {

// GIO reads the handler configuration once per process, so the private desktop is set up once,
// before the first test touches GIO.
class PrivateDesktop {
public:
    PrivateDesktop()
    {
        WriteFile(m_dir.file("bin/browser"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + record() + "\"\n");
        ::chmod(m_dir.file("bin/browser").c_str(), 0755);
        WriteFile(m_dir.file("data/applications/recording-browser.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + m_dir.file("bin/browser") +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        const std::string defaults =
            "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
            "x-scheme-handler/https=recording-browser.desktop\n";
        WriteFile(m_dir.file("config/mimeapps.list"), defaults);
        ::setenv("XDG_DATA_HOME", m_dir.file("data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", m_dir.file("none").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", m_dir.file("none").c_str(), 1);
        // No session bus: GIO starts the handler itself.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
    std::string record() const { return m_dir.file("opened.txt"); }

    // What the handler received, once `lines` addresses arrived (within a bound).
    std::string waitForRecord(size_t lines) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = ReadFile(record());
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }

private:
    TempDir m_dir;
};

PrivateDesktop& Desktop()
{
    static PrivateDesktop desktop;
    return desktop;
}

}  // namespace

TEST(GioUrlOpenerTest, OnlyHttpAndHttpsAddressesWithAHostAreWebAddresses)
{
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"https://forum.example.invalid/sample?id=1#top", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://Example.invalid/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.invalid/", false},
        {"orvaneclient://login_success?code=x", false},
        {"/usr/bin/xterm", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://example.invalid/a b", false},
        {"https://example.invalid/\n--new-window", false},
        {" https://example.invalid/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GioUrlOpener::IsWebAddress(c.url), c.web) << c.url;
}

TEST(GioUrlOpenerTest, WebAddressesReachTheDefaultHandlerAndOthersNothing)
{
    PrivateDesktop& desktop = Desktop();
    GioUrlOpener opener;

    OrvaneTest::LogCapture log;
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.invalid/"}) {
        const Status status = opener.openUrl(refused);
        EXPECT_FALSE(status.ok()) << refused;
        EXPECT_EQ(status.reason(), "only http and https addresses are opened") << refused;
    }
    EXPECT_EQ(log.countContaining("Refused to open "), 3u);

    const std::string address = "https://forum.example.invalid/sample?id=1&x=$HOME";
    const Status opened = opener.openUrl(address);
    ASSERT_TRUE(opened.ok()) << opened.message();
    // The refused addresses never arrived: the address opened is the only line.
    EXPECT_EQ(desktop.waitForRecord(1), address + "\n");
}
