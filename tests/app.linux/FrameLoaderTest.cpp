/*
 * Runs a FrameLoader against a local HTTPS server and checks what its callbacks receive and what
 * the frame is given to show. The fixture holds the server, a session built on the test CA and one
 * RecordingFrame; load() starts a request and lets the callbacks fill an Outcome. Results arrive
 * through callbacks, so a test starts a load, pumps PageDriver::RunUntil until an Outcome flag is
 * set, and only then looks at the frame. The cases cover charsets, failures that must leave the
 * frame empty, and a second load that replaces one still in progress.
 */
#include "app.linux/FrameLoader.h"
#include "app.linux/ShellHttpSession.h"

#include "app.linux/PageDriver.h"
#include "support/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using OrvaneTest::LocalHttpsServer;
using OrvaneTest::SharedCertificates;

struct RecordingFrame : IPageFrame {
    struct Shown {
        std::string content, mimeType, encoding, baseUrl;
    };
    // Kept in call order: back() is the latest page, and an empty vector means the frame was never
    // given anything.
    std::vector<Shown> shown;
    void loadContent(const std::string& content, const std::string& mimeType, const std::string& encoding,
                     const std::string& baseUrl) override
    {
        shown.push_back({content, mimeType, encoding, baseUrl});
    }
};

class FrameLoaderTest : public ::testing::Test {
protected:
    FrameLoaderTest()
        : m_server(SharedCertificates().base.serverCertFile, SharedCertificates().base.serverKeyFile),
          m_session(ShellHttpSession::Create(SharedCertificates().base.caFile))
    {
    }
    ~FrameLoaderTest() override
    {
        m_server.stop();
        // The constructor's Create may have given a null session, and g_object_unref needs a real
        // object.
        if (m_session) g_object_unref(m_session);
    }
    std::string url(const std::string& path) const { return "https://" + m_server.hostAndPort() + path; }

    // Both flags false means that no callback has run. The callbacks hold this object by
    // reference, so it has to stay alive while they can still run.
    struct Outcome {
        bool succeeded = false;
        bool failed = false;
        std::string text;
        std::string error;
        PageResponse response;
    };
    // Loads `target` with `loader` and records what its callbacks saw.
    void load(FrameLoader& loader, const std::string& target, Outcome& outcome)
    {
        // This reference is dropped at the end of load(), while the request is still going on, so
        // the message lives on only through references taken by others.
        SoupMessage* message = soup_message_new("GET", target.c_str());
        loader.loadRequest(
            message,
            [&outcome](const PageResponse& response, const std::string& text) {
                outcome.succeeded = true;
                outcome.text = text;
                outcome.response = response;
                // The copy outlives the callback, so the headers pointer is cleared; nothing here
                // keeps alive what it points to.
                outcome.response.headers = nullptr;
                // Handing the text back unchanged lets the charset test compare the frame's bytes
                // with the body that was served.
                return text;
            },
            [&outcome](const std::string& error) {
                outcome.failed = true;
                outcome.error = error;
            });
        g_object_unref(message);
    }

    LocalHttpsServer m_server;
    SoupSession* m_session;
    RecordingFrame m_frame;
};

struct CharsetCase {
    const char* contentType;
    std::string body;
    std::string expectedText;      // what the success callback sees, UTF-8
    const char* expectedEncoding;  // what the frame is told
    std::string expectedShown;     // the bytes the frame shows
};

TEST_F(FrameLoaderTest, PagesAreDecodedWithTheirCharsetAndWithoutOneAsUtf8)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as one oversized character.
    const std::string utf8 = "<p>Gr\xC3\xBC\xC3\x9F" "e</p>";
    const std::string latin1 = "<p>Gr\xFC\xDF" "e</p>";
    // Only in the ISO-8859-1 row do the two expected texts differ: FC DF is decoded to C3 BC C3 9F
    // for the callback, but the frame gets FC DF again, labelled ISO-8859-1. An unknown charset is
    // treated like a missing one, as UTF-8.
    const std::vector<CharsetCase> cases = {
        {"text/html", utf8, utf8, "UTF-8", utf8},
        {"text/html; charset=ISO-8859-1", latin1, utf8, "ISO-8859-1", latin1},
        {"text/html; charset=utf-8", utf8, utf8, "UTF-8", utf8},
        {"text/html; charset=x-no-such-charset", utf8, utf8, "UTF-8", utf8},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const CharsetCase& c = cases[i];
        SCOPED_TRACE(c.contentType);
        const std::string path = "/page" + std::to_string(i);
        m_server.routeFixed(path, 200, c.body, c.contentType);
        FrameLoader loader(m_session, m_frame);
        Outcome outcome;
        load(loader, url(path), outcome);
        // Waiting for either flag makes a failed load end the wait at once, and the next assertion
        // then prints its error.
        ASSERT_TRUE(PageDriver::RunUntil([&] { return outcome.succeeded || outcome.failed; }, 10s));
        ASSERT_TRUE(outcome.succeeded) << outcome.error;
        EXPECT_EQ(c.expectedText, outcome.text);
        EXPECT_EQ(200, outcome.response.status);
        EXPECT_TRUE(outcome.response.certificate) << "the verified certificate is handed on";
        // The frame is shared by all the cases, so the checks below look at the newest entry;
        // back() on an empty vector would be undefined.
        ASSERT_FALSE(m_frame.shown.empty());
        EXPECT_EQ(c.expectedShown, m_frame.shown.back().content);
        EXPECT_EQ(c.expectedEncoding, m_frame.shown.back().encoding);
        EXPECT_EQ("text/html", m_frame.shown.back().mimeType);
        EXPECT_EQ(url(path), m_frame.shown.back().baseUrl);
    }
}

TEST_F(FrameLoaderTest, ErrorStatusesAndUntrustedCertificatesFailAndLeaveTheFrameAlone)
{
    m_server.routeFixed("/missing", 404, "<p>gone</p>", "text/html");
    m_server.routeFixed("/fine", 200, "<p>fine</p>", "text/html");
    struct Case {
        const char* what;
        SoupSession* session;
        std::string target;
        const char* errorFragment;
    };
    SoupSession* otherCa = ShellHttpSession::Create(SharedCertificates().base.otherCaFile);
    // A server of its own: TLS sessions are resumed per host and port across the process, and a
    // resumed session would not show the certificate again.
    LocalHttpsServer untrusted(SharedCertificates().base.serverCertFile, SharedCertificates().base.serverKeyFile);
    untrusted.routeFixed("/fine", 200, "<p>fine</p>", "text/html");
    const std::vector<Case> cases = {
        {"a 404 answer", m_session, url("/missing"), "404"},
        {"a server whose CA the bundle does not hold", otherCa, "https://" + untrusted.hostAndPort() + "/fine", ""},
        {"a bundle CA that cannot be read", nullptr, url("/fine"), "CA"},
    };
    // With a null session the loader must still report through the error callback, because the
    // wait below ends early only when a flag is set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameLoader loader(c.session, m_frame);
        Outcome outcome;
        load(loader, c.target, outcome);
        ASSERT_TRUE(PageDriver::RunUntil([&] { return outcome.succeeded || outcome.failed; }, 10s));
        EXPECT_TRUE(outcome.failed);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_NE(std::string::npos, outcome.error.find(c.errorFragment)) << outcome.error;
    }
    // One check is enough for all three cases, since they share the frame and a page shown by any
    // of them would still be recorded.
    EXPECT_TRUE(m_frame.shown.empty());
    g_object_unref(otherCa);
}

TEST_F(FrameLoaderTest, ASecondLoadCancelsTheFirstWhoseCallbacksNeverRun)
{
    m_server.route("/slow", [this](const OrvaneTest::RecordedRequest&, Poco::Net::HTTPServerRequest&,
                                   Poco::Net::HTTPServerResponse& response) {
        // Blocking before the answer keeps the first load open while the second one starts.
        m_server.waitForStop(5s);
        response.setContentType("text/html");
        response.send() << "<p>slow</p>";
    });
    m_server.routeFixed("/quick", 200, "<p>quick</p>", "text/html");
    FrameLoader loader(m_session, m_frame);
    Outcome first, second;
    load(loader, url("/slow"), first);
    // The first request must have reached the server before the second load starts; otherwise the
    // test might cancel a request that was never sent.
    ASSERT_TRUE(PageDriver::RunUntil([&] { return m_server.countTo("/slow") > 0; }, 10s));
    load(loader, url("/quick"), second);
    ASSERT_TRUE(PageDriver::RunUntil([&] { return second.succeeded || second.failed; }, 10s));
    EXPECT_TRUE(second.succeeded) << second.error;
    // The condition is never true, so this pumps events for the full 200 ms and gives a late
    // callback of the first load time to show itself.
    PageDriver::RunUntil([] { return false; }, 200ms);
    EXPECT_FALSE(first.succeeded);
    EXPECT_FALSE(first.failed);
    ASSERT_EQ(1u, m_frame.shown.size());
    EXPECT_EQ("<p>quick</p>", m_frame.shown[0].content);
    EXPECT_FALSE(loader.isLoading());
}

}  // namespace
