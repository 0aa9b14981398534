// The login page handler: its two commands in exact case, the web addresses it hands to the
// browser (http and https only) and the log line of every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/NotificationCenter.h>

#include "controls/LoginPageHandler.h"
#include "controls/NotificationRecorder.h"
#include "controls/RecordingUrlOpener.h"
#include "support/LogCapture.h"

using namespace OrvaneClient;

namespace {

// Drives the login page handler with raw page texts and checks what leaves it: the continue event,
// the addresses given to the opener, the log lines and the notifications. The opener is a
// recorder, so no browser starts, and it can be told to refuse in order to reach the failure path.
// This counter receives the continue event through a Poco delegate and must be detached before it
// goes out of scope.
struct ContinueCounter {
    int count = 0;
    void onContinue(const void*, const Poco::EventArgs&) { ++count; }
};

}  // namespace

// Builds a new centre, opener and handler for each text, so neither a recorded address nor a
// refusal carries over. Both commands are matched in exact case, although an address may have its
// scheme in capitals.
TEST(LoginPageHandlerTest, CommandsInExactCaseActAndAnythingElseIsLogged)
{
    const std::string parseError = "Exception during parsing message from browser: ";
    struct Case {
        std::string json;
        int continues;
        std::vector<std::string> opened;
        // Makes the opener itself fail. The address is still in the opened list then, because the
        // recorder notes it before answering; that tells this failure from an address the handler
        // refused.
        bool openerRefuses;
        std::string logLine;  // by prefix; "" for none beyond the command's own
        Poco::Message::Priority priority;
    };
    // Addresses of other kinds, a file path among them, must give the warning with an empty opened
    // list, so they are stopped before the opener. The case with a code in its address expects the
    // full text at the opener but a masked one in the log. One raw string uses the delimiter J
    // because its text contains a closing bracket followed by a quote, which would otherwise end
    // it.
    const std::vector<Case> cases = {
        {R"({"Command":"ContinueOffline"})", 1, {}, false, "", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"ContinueOffline","Arguments":{"ignored":1}})", 1, {}, false, "", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"continueOffline"})", 0, {}, false, "Received unknown command: continueOffline", Poco::Message::PRIO_ERROR},
        {R"({"Command":"LOADEXTERNALURL","Arguments":{"URL":"https://help.invalid/"}})", 0, {}, false,
         "Received unknown command: LOADEXTERNALURL", Poco::Message::PRIO_ERROR},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":"https://help.invalid/faq?x=1"}})", 0,
         {"https://help.invalid/faq?x=1"}, false, "Loading external web page: https://help.invalid/faq?x=1",
         Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":"HTTP://help.invalid/"}})", 0, {"HTTP://help.invalid/"}, false,
         "Loading external web page: HTTP://help.invalid/", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":"https://help.invalid/"}})", 0, {"https://help.invalid/"}, true,
         "Failed to open url https://help.invalid/", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":"file:///etc/passwd"}})", 0, {}, false,
         "Failed to open url file:///etc/passwd", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":"/usr/bin/xterm"}})", 0, {}, false,
         "Failed to open url /usr/bin/xterm", Poco::Message::PRIO_WARNING},
        {R"J({"Command":"LoadExternalUrl","Arguments":{"URL":"javascript:alert(1)"}})J", 0, {}, false,
         "Failed to open url javascript:alert(1)", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":"https://help.invalid/?code=s3cret"}})", 0,
         {"https://help.invalid/?code=s3cret"}, false, "Loading external web page: https://help.invalid/?code=********",
         Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LoadExternalUrl","Arguments":{}})", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LoadExternalUrl"})", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LoadExternalUrl","Arguments":{"URL":42}})", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LoadExternalUrl","Arguments":"https://help.invalid/"})", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":["ContinueOffline"]})", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Arguments":{}})", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {"not json", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
        {"[]", 0, {}, false, parseError, Poco::Message::PRIO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Poco::NotificationCenter center;
        OrvaneTest::NotificationRecorder recorder(center);
        OrvaneTest::RecordingUrlOpener opener;
        // Set on each round, before the handler can use the opener.
        opener.refuse(c.openerRefuses);
        LoginPageHandler handler(opener, center);
        ContinueCounter counter;
        handler.continueOffline += Poco::delegate(&counter, &ContinueCounter::onContinue);

        OrvaneTest::LogCapture log;
        handler.onMessageFromBrowser(c.json);
        handler.continueOffline -= Poco::delegate(&counter, &ContinueCounter::onContinue);

        EXPECT_EQ(counter.count, c.continues);
        // Compares the complete list, so it checks the exact spelling passed on, that it was
        // passed once, and that nothing was passed in the refused cases.
        EXPECT_EQ(opener.opened(), c.opened);
        // The handler never answers the page by itself.
        EXPECT_TRUE(recorder.all().empty());
        if (!c.logLine.empty()) {
            size_t found = 0;
            for (const auto& line : log.lines()) {
                // Priority and prefix must both fit. For parse errors the prefix ends where the
                // parser's own wording begins, so the test does not depend on that wording.
                if (line.priority == c.priority && line.text.compare(0, c.logLine.size(), c.logLine) == 0) ++found;
            }
            EXPECT_EQ(found, 1u) << ::testing::PrintToString(log.lines().size());
        }
        // A secret in an address never reaches the log.
        EXPECT_EQ(log.countContaining("s3cret"), 0u);
    }
}

// Covers the two ways the handler works without a command: noting that the page is ready, and
// posting a text on the centre.
TEST(LoginPageHandlerTest, DocumentReadyIsLoggedAndMessagesGoOutAsWebViewUpdates)
{
    Poco::NotificationCenter center;
    OrvaneTest::NotificationRecorder recorder(center);
    OrvaneTest::RecordingUrlOpener opener;
    LoginPageHandler handler(opener, center);
    EXPECT_FALSE(handler.isDocumentReady());
    {
        // The capture lives in its own block, so it covers the ready event and nothing after it.
        OrvaneTest::LogCapture log;
        handler.onDocumentReady();
        EXPECT_EQ(log.count("Login page document ready", Poco::Message::PRIO_INFORMATION), 1u);
    }
    EXPECT_TRUE(handler.isDocumentReady());

    handler.sendToBrowser(R"({"Command":"Hello"})");
    // Takes everything recorded since the handler was built, so the single entry expected below
    // also proves that the ready event posted nothing.
    const auto posted = recorder.all();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "WebViewUpdate");
    // Compares the whole map, so an extra entry fails as well as a changed text. The JSON must
    // pass through exactly as given.
    EXPECT_EQ(posted[0].info, (AppNotification::UserInfo{{"webViewUpdate", R"({"Command":"Hello"})"}}));
}
