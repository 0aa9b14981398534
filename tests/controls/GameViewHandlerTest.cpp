// The game card handler: the exact "UpdateLayout" messages it posts for each state of the shown
// game (compared with golden files under tests/data/gamecard), the page's commands with their
// failures, and the event inputs from the delegate bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NotificationCenter.h>

#include "controls/GameViewHandler.h"
#include "controls/GameViewUpdateMessage.h"
#include "controls/NotificationRecorder.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;

namespace {

// Runs the game card handler against a private notification centre and checks what it posts,
// raises and logs. MakeProduct builds a fresh sample product, a case may alter it, and Card joins
// it to a handler and a recorder. Events or page commands then go into the handler, and the
// results are read back as posted texts, delegate calls or log lines. The command table relies on
// the order of the sample's play tasks and languages, because the page names them by index. Golden
// texts are compared byte for byte unless ORVANE_UPDATE_GOLDEN is set, which rewrites them
// instead.
const char* const kGame = "1700000001";
const char* const kAddOn = "1700000002";
const char* const kSecondStandalone = "1700000003";

// Fills the field that suits the type: a file task gets a path under bin/, a URL task gets a link,
// and another type would get neither. The name goes into that field too, so two tasks with
// different names also differ in what they start.
PlayTaskStruct Task(const std::string& name, bool primary, EPlayTaskType type = PTT_FileTask)
{
    PlayTaskStruct task("", "Sample");
    task.name = name;
    task.isPrimary = primary;
    task.taskType = type;
    if (type == PTT_FileTask) task.path = "bin/" + name;
    if (type == PTT_URLTask) task.link = "https://forum.invalid/" + name;
    return task;
}

// Stores the text under the neutral language alone, so the name does not depend on the German or
// English chosen for the product.
LocString Name(const std::string& text)
{
    LocString name;
    name.addString(LC_Neutral, text);
    return name;
}

// The sample-like product every case starts from: installed in German, one primary task and two
// others, English and German, the base game and one add-on, only the base game installed.
ProductPresentationData::Ptr MakeProduct(EProductState state = PS_Installed)
{
    // The installed revisions hold just the base game and the language is "de". Selection tests
    // measure a change against these two values, so changing either here turns "same value" cases
    // into real changes.
    ProductIdentification identification(kGame, 1700000000, tRevisionList{kGame}, "de");
    MiniManifestContents contents(kGame, "/games/sample");
    // The quotes inside the name make the handler escape it. Put into the message raw, they would
    // end the JSON string early and fail the IsJsonObject check.
    contents.name = "Sample \"Game\"";
    contents.subtitle = "A tiny generated game";
    // The order is part of the tests. Index 0 is the primary task and index 2 the URL task, so a
    // page index of 2 launches "Forum" and 3 is the first index out of range.
    contents.playTasks = {Task("Play", true), Task("Settings", false), Task("Forum", false, PTT_URLTask)};
    // Index 0 is English and index 1 is German. As the product starts in "de", choosing 0 is a
    // change, choosing 1 picks the current language again, and 2 is out of range.
    LanguageList languages{LanguageInfo("en"), LanguageInfo("de")};
    std::vector<AvailableGameIDInfo> games = {AvailableGameIDInfo(kGame, true, {}, Name("Sample Game")),
                                              AvailableGameIDInfo(kAddOn, false, {kGame}, Name("Night Levels"))};
    // Each call gives a new object, so a case can change its fields without affecting the cases
    // after it.
    return new ProductPresentationData(identification, contents, state, languages, games);
}

// ORVANE_TEST_DATA replaces the whole data folder when it is set; otherwise the folder in the
// source tree is used. The golden files are both read and rewritten through this path, so an
// update run writes where a normal run reads.
std::string GoldenPath(const std::string& name)
{
    const char* data = std::getenv("ORVANE_TEST_DATA");
    return std::string(data ? data : ORVANE_SOURCE_DIR "/tests/data") + "/gamecard/" + name + ".json";
}

// Checks the type of the parsed root as well as the syntax: valid text such as an array gives
// false, and a parse error is turned into false instead of ending the test with an exception.
bool IsJsonObject(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text).type() == typeid(Poco::JSON::Object::Ptr);
    } catch (const Poco::Exception&) {
        return false;
    }
}

// A handler on a private centre with a recorder of what it posts.
struct Card {
    // The product is taken by value and moved into the handler. A test that wants to compare
    // pointers or pass the same product to an event must keep its own Ptr, as the golden test
    // does.
    explicit Card(ProductPresentationData::Ptr product, bool signedIn = true)
        : recorder(center), handler(std::move(product), signedIn, center)
    {
    }
    // Reads just the notifications named "WebViewUpdate" and takes the page text from their
    // "webViewUpdate" entry, in the order posted. A notification without that entry would show up
    // as an empty text, not be dropped.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const auto& posted : recorder.named("WebViewUpdate")) texts.push_back(posted.value("webViewUpdate"));
        return texts;
    }
    // Gives an empty string when nothing was posted, so a text search on it finds nothing instead
    // of reading past an empty list.
    std::string last() const
    {
        const auto texts = messages();
        return texts.empty() ? std::string() : texts.back();
    }
    // Members are built in this order and destroyed in reverse. The centre must come first because
    // the recorder registers with it and the handler is given it; on the way out the handler goes
    // first and the recorder can still unregister from a living centre.
    Poco::NotificationCenter center;
    OrvaneTest::NotificationRecorder recorder;
    GameViewHandler handler;
};

}  // namespace

// Each case builds its product, performs one act and must cause exactly one message. That message
// must parse as a JSON object before it is compared with its golden file.
TEST(GameViewHandlerTest, EachStateProducesItsGoldenMessage)
{
    struct Case {
        std::string golden;
        std::function<ProductPresentationData::Ptr()> product;
        bool signedIn;
        // Receives the same product the handler holds, because the install events carry a product
        // as an argument.
        std::function<void(GameViewHandler&, const ProductPresentationData::Ptr&)> act;
    };
    auto base = [] { return MakeProduct(); };
    // Uses the page's ready event instead of a plain refresh, as this is what makes a new card
    // send its first layout, once.
    auto refresh = [](GameViewHandler& handler, const ProductPresentationData::Ptr&) { handler.onDocumentReady(); };
    std::vector<Case> cases = {
        {"signed-out-idle", base, false, refresh},
        {"installed-one-primary-two-others", base, true, refresh},
        {"no-primary-task",
         [] {
             auto product = MakeProduct();
             // Two tasks remain but neither is primary, so the layout has other tasks to offer and
             // no main one.
             product->miniManifestContents.playTasks = {Task("Settings", false), Task("Editor", false)};
             return product;
         },
         true, refresh},
        {"one-language",
         [] {
             auto product = MakeProduct();
             // The current language is changed along with the list. Left at "de", the product
             // would have a language that is not among those available.
             product->availableLanguages = LanguageList{LanguageInfo("en")};
             product->language = "en";
             return product;
         },
         true, refresh},
        {"two-languages-game-without-selectors",
         [] {
             auto product = MakeProduct();
             // Two languages stay available here, so the golden file shows what the handler does
             // for this game id and not the effect of a short language list.
             product->gid = GameViewUpdateMessage::kGameWithoutSelectors;
             return product;
         },
         true, refresh},
        {"addons-selected",
         [] {
             auto product = MakeProduct();
             // Marks the add-on as installed beside the base game, while the next line adds a
             // second standalone game that is offered but not in the revisions.
             product->revisions = tRevisionList{kGame, kAddOn};
             product->availableGameIDs.push_back(AvailableGameIDInfo(kSecondStandalone, true, {}, Name("Sample Deluxe")));
             return product;
         },
         true, refresh},
        {"install-failed-server-problem", base, true,
         [](GameViewHandler& handler, const ProductPresentationData::Ptr& product) {
             // No ready event comes first. Install events post by themselves, so calling
             // onDocumentReady here as well would give two messages and fail the count below.
             handler.onProductInstallFailed(product, IR_ServerProblem);
         }},
        {"game-running", base, true,
         [](GameViewHandler& handler, const ProductPresentationData::Ptr&) { handler.gameStarted(); }},
    };
    // Installing, at every progress code: 46% of 1235 MB.
    for (int code = ISC_None; code <= ISC_Finished + 1; ++code) {
        // The lambda takes code by value because it runs after this loop has ended. The last round
        // passes a number one above ISC_Finished, so the handler also has to produce a valid
        // message for a code beyond that one.
        cases.push_back({"installing-code-" + std::to_string(code), [] { return MakeProduct(PS_Installing); }, true,
                         [code](GameViewHandler& handler, const ProductPresentationData::Ptr& product) {
                             // The size is 1235 x 1048576 = 1294991360 bytes, a whole number of
                             // megabytes. The fraction 0.456 tells rounding from cutting off:
                             // rounded it gives 46 percent, cut off it would give 45.
                             handler.handleInstallProgress(product, static_cast<EInstallStatusCode>(code),
                                                           1294991360ull, 0.456f);
                         }});
    }
    // Zero bytes and a zero fraction together are the edge where a total or a speed is not known
    // yet; the message must still be valid JSON.
    cases.push_back({"downloading-nothing-yet", [] { return MakeProduct(PS_Installing); }, true,
                     [](GameViewHandler& handler, const ProductPresentationData::Ptr& product) {
                         handler.handleInstallProgress(product, ISC_Downloading, 0, 0.0f);
                     }});

    // Just the presence of the variable counts, so even an empty value switches to rewriting the
    // files.
    const bool update = std::getenv("ORVANE_UPDATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        // Kept outside the card so that the act gets the very object the handler was built with.
        const ProductPresentationData::Ptr product = c.product();
        Card card(product, c.signedIn);
        c.act(card.handler, product);
        // More than one message is as wrong as none, since the page would be laid out twice.
        // ASSERT leaves the whole test, so later cases do not run after a failure here.
        ASSERT_EQ(card.messages().size(), 1u);
        const std::string message = card.last();
        EXPECT_TRUE(IsJsonObject(message)) << message;
        if (update) {
            // Binary mode keeps line ends as they are, which the byte-for-byte comparison of a
            // later run needs. The comparison is skipped, but the JSON check above has already run
            // on the text being written.
            std::ofstream(GoldenPath(c.golden), std::ios::binary) << message;
            continue;
        }
        const std::string golden = OrvaneTest::ReadFile(GoldenPath(c.golden));
        // Tells a missing or empty golden file from a wrong one, so the failure names the file to
        // create instead of showing a difference against nothing.
        ASSERT_FALSE(golden.empty()) << "no golden file " << GoldenPath(c.golden);
        EXPECT_EQ(message, golden);
    }
}

// Reads the label out of the parsed message instead of comparing whole texts, so these cases stay
// valid when other parts of the layout change.
TEST(GameViewHandlerTest, StateLabelFollowsTheInstallationsOutcome)
{
    struct Case {
        const char* name;
        std::function<void(GameViewHandler&, const ProductPresentationData::Ptr&)> act;
        std::string label;
        bool visible;
    } cases[] = {
        {"idle and signed in", [](GameViewHandler& h, const ProductPresentationData::Ptr&) { h.updateGameView(); },
         "Up to date", true},
        {"installed", [](GameViewHandler& h, const ProductPresentationData::Ptr& p) { h.onProductInstallSuccess(p); },
         "Up to date", true},
        {"aborted", [](GameViewHandler& h, const ProductPresentationData::Ptr& p) { h.onProductInstallAborted(p); },
         "Installation Aborted", true},
        {"disk full",
         [](GameViewHandler& h, const ProductPresentationData::Ptr& p) { h.onProductInstallFailed(p, IR_OutOfDiskSpace); },
         "Installation failed: out of disk space", true},
        {"failure then refresh keeps the result",
         [](GameViewHandler& h, const ProductPresentationData::Ptr& p) {
             // Two messages are posted and the last one is examined. The refresh must repeat the
             // failure; falling back to "Up to date" would hide the reason from the user.
             h.onProductInstallFailed(p, IR_ConnectionProblem);
             h.updateGameView();
         },
         "Installation failed: connection problem", true},
        {"progress", [](GameViewHandler& h, const ProductPresentationData::Ptr& p) { h.handleInstallProgress(p, ISC_Downloading, 10, 0.5f); },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto product = MakeProduct();
        Card card(product);
        c.act(card.handler, product);
        Poco::JSON::Parser parser;
        // The extract throws when the root is not an object, so a message of the wrong shape ends
        // the test instead of being read as a missing label.
        const auto message = parser.parse(card.last()).extract<Poco::JSON::Object::Ptr>();
        const auto label = message->getObject("Arguments")->getObject("GameStateLabel");
        // getObject gives a null pointer for an absent key, so this must hold before the two reads
        // below. During progress the label is still present, with an empty text and Visible false.
        ASSERT_TRUE(label) << card.last();
        EXPECT_EQ(label->getValue<std::string>("Label"), c.label);
        EXPECT_EQ(label->getValue<bool>("Visible"), c.visible);
    }

    // While an installation runs and no progress has arrived yet, no label is shown.
    Card installing(MakeProduct(PS_Updating));
    installing.handler.updateGameView();
    // Here the key itself must be missing, unlike the progress case above, where the label is sent
    // but hidden. The search is for the bare key, so it would also find an invisible label.
    EXPECT_EQ(installing.last().find("GameStateLabel"), std::string::npos) << installing.last();

    for (int result = IR_UpToDate; result <= IR_GameNotKnown + 1; ++result) {
        // Walks the results by number from IR_UpToDate to one past IR_GameNotKnown. Known results
        // need some text and the extra one must give an empty string, so a result added in between
        // without a description fails here.
        const std::string text = GameViewUpdateMessage::getInstallResultDescription(static_cast<EInstallResult>(result));
        EXPECT_EQ(text.empty(), result > IR_GameNotKnown) << result;
    }
}

// Sends one raw text per case to a fresh card and checks the launches, selection changes,
// refreshes and log line it causes. A refused command must raise nothing and post nothing.
TEST(GameViewHandlerTest, PageCommandsRaiseEventsOrAreRefusedWithTheirLogLine)
{
    struct Case {
        const char* json;
        int launchedTask;              // index into the play tasks, -1 for no launch request
        std::string language;          // selection change raised with this language ("" for none)
        // Compared just when a language is given above, since both values travel in the same
        // selection change.
        std::vector<std::string> revisions;
        size_t messages;               // page refreshes posted
        std::string logLine;           // a line that must be logged ("" for none), by prefix
        Poco::Message::Priority priority;
    };
    // Serves as the expected prefix and also as a mark: cases that use it get the further check
    // that the page's text is quoted in the log.
    const std::string parseError = "Failed parsing JSON from browser with error ";
    // The primary launch ignores a PlayTaskIndex of 2 and starts task 0. Whole numbers out of
    // range, such as 3, -1 or 18446744073709551615 (the largest unsigned 64-bit value), are
    // warnings, while a string, true or 1.5 is a parse error. Picking the current language or
    // revisions again gives one refresh and a log line but no event. A revision list is refused as
    // a whole if one entry is not acceptable, and an empty list is refused too.
    const std::vector<Case> cases = {
        {R"({"Command":"LaunchPrimaryPlayTask"})", 0, "", {}, 0, "", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LaunchPrimaryPlayTask","Arguments":{"PlayTaskIndex":2}})", 0, "", {}, 0, "", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":2}})", 2, "", {}, 0, "", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":3}})", -1, "", {}, 0, "Invalid play task index: 3", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":-1}})", -1, "", {}, 0, "Invalid play task index: -1", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":18446744073709551615}})", -1, "", {}, 0, "Invalid play task index: ", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":"1"}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":true}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":1.5}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LaunchPlayTask"})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LaunchPlayTask","Arguments":[1]})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"LanguageChange","Arguments":{"NewValue":0}})", -1, "en", {kGame}, 1, "Selected language en for gameId 1700000001", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LanguageChange","Arguments":{"NewValue":1}})", -1, "", {}, 1, "Selected language de for gameId 1700000001", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"LanguageChange","Arguments":{"NewValue":2}})", -1, "", {}, 0, "Invalid language index: 2", Poco::Message::PRIO_WARNING},
        {R"({"Command":"LanguageChange","Arguments":{"NewValue":"de"}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"RevisionChange","Arguments":{"NewValue":["1700000001","1700000002"]}})", -1, "de", {kGame, kAddOn}, 1, "Selected revision list 1700000001, 1700000002 for gameId 1700000001", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"RevisionChange","Arguments":{"NewValue":["1700000001"]}})", -1, "", {}, 1, "Selected revision list 1700000001 for gameId 1700000001", Poco::Message::PRIO_INFORMATION},
        {R"({"Command":"RevisionChange","Arguments":{"NewValue":["1700000001","../../etc"]}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"RevisionChange","Arguments":{"NewValue":[1700000001]}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"RevisionChange","Arguments":{"NewValue":[]}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"RevisionChange","Arguments":{"NewValue":"1700000002"}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":"launchPrimaryPlayTask"})", -1, "", {}, 0, "Unknown command 'launchPrimaryPlayTask' from browser; gameId: 1700000001", Poco::Message::PRIO_WARNING},
        {R"({"Command":"Uninstall","Arguments":{}})", -1, "", {}, 0, "Unknown command 'Uninstall' from browser; gameId: 1700000001", Poco::Message::PRIO_WARNING},
        {R"({"Command":)", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {"", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"(["LaunchPrimaryPlayTask"])", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Command":7})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
        {R"({"Arguments":{}})", -1, "", {}, 0, parseError, Poco::Message::PRIO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto product = MakeProduct();
        Card card(product);
        std::vector<GameViewHandler::PlayTaskLaunchRequest> launches;
        std::vector<GameViewHandler::ProductSelectionChange> changes;
        // A local class cannot use the variables of the function around it, so it gets pointers to
        // the two vectors. The handlers copy each argument, because it arrives as a reference
        // owned by the sender.
        struct Subscriber {
            std::vector<GameViewHandler::PlayTaskLaunchRequest>* launches;
            std::vector<GameViewHandler::ProductSelectionChange>* changes;
            void onLaunch(const void*, GameViewHandler::PlayTaskLaunchRequest& r) { launches->push_back(r); }
            void onChange(const void*, GameViewHandler::ProductSelectionChange& c) { changes->push_back(c); }
        } subscriber{&launches, &changes};
        card.handler.playTaskLaunchRequest += Poco::delegate(&subscriber, &Subscriber::onLaunch);
        card.handler.productSelectionChange += Poco::delegate(&subscriber, &Subscriber::onChange);

        // Starts after the card is built, so the counts below concern the command and not the
        // set-up.
        OrvaneTest::LogCapture log;
        card.handler.onMessageFromBrowser(c.json);

        if (c.launchedTask < 0) {
            EXPECT_TRUE(launches.empty());
        } else {
            ASSERT_EQ(launches.size(), 1u);
            EXPECT_TRUE(launches[0].task == product->miniManifestContents.playTasks[static_cast<size_t>(c.launchedTask)]);
            EXPECT_EQ(launches[0].task.name, product->miniManifestContents.playTasks[static_cast<size_t>(c.launchedTask)].name);
            // Compares addresses: the request must carry the card's own product, not an equal
            // copy.
            EXPECT_EQ(launches[0].product.get(), product.get());
        }
        if (c.language.empty()) {
            EXPECT_TRUE(changes.empty());
            // The update flag goes with the event. Choosing the current value again refreshes the
            // page but must not leave the card waiting for an update that nobody was asked to
            // start.
            EXPECT_FALSE(card.handler.state().isUpdateInProgress());
        } else {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].language, c.language);
            // On a language change the revisions must come along unchanged, and on a revision
            // change the language must, because the receiver gets the full selection and not a
            // difference.
            EXPECT_EQ(std::vector<std::string>(changes[0].revisions), c.revisions);
            EXPECT_TRUE(card.handler.state().isUpdateInProgress());
        }
        EXPECT_EQ(card.messages().size(), c.messages);
        if (!c.logLine.empty()) {
            size_t found = 0;
            for (const auto& line : log.lines()) {
                // Matches priority and prefix together, so the right text at the wrong level is
                // not counted. A line shorter than the prefix compares as unequal.
                if (line.priority == c.priority && line.text.compare(0, c.logLine.size(), c.logLine) == 0) ++found;
            }
            EXPECT_EQ(found, 1u);
        }
        if (c.logLine == parseError) {
            // The line names the game and quotes the page's text.
            EXPECT_EQ(log.countContaining(std::string("; gameId: ") + kGame + ", json: " + c.json), 1u);
        }
        // Poco finds the delegate to remove by comparing object and method, so an equal one built
        // anew is enough. It is removed before the subscriber, which is destroyed ahead of the
        // card, goes out of scope.
        card.handler.playTaskLaunchRequest -= Poco::delegate(&subscriber, &Subscriber::onLaunch);
        card.handler.productSelectionChange -= Poco::delegate(&subscriber, &Subscriber::onChange);
    }
}

// Sends the same command in each case and varies just the product and what happened to it earlier,
// so the result shows which states hold the launch back.
TEST(GameViewHandlerTest, PrimaryLaunchNeedsAPlayableIdleGameWithAPrimaryTask)
{
    struct Case {
        const char* name;
        std::function<ProductPresentationData::Ptr()> product;
        std::function<void(GameViewHandler&)> before;
        bool launches;
    } cases[] = {
        {"installed", [] { return MakeProduct(); }, [](GameViewHandler&) {}, true},
        {"no primary task",
         [] {
             auto product = MakeProduct();
             product->miniManifestContents.playTasks = {Task("Settings", false)};
             return product;
         },
         [](GameViewHandler&) {}, false},
        {"already running", [] { return MakeProduct(); }, [](GameViewHandler& h) { h.gameStarted(); }, false},
        {"running then closed", [] { return MakeProduct(); },
         [](GameViewHandler& h) {
             // Closing the game must undo what starting it did; otherwise the button would work
             // once per card.
             h.gameStarted();
             h.gameClosed();
         },
         true},
        {"not installed yet", [] { return MakeProduct(PS_OfflineUnplayable); }, [](GameViewHandler&) {}, false},
        {"moving files into place", [] { return MakeProduct(PS_Updating); },
         [](GameViewHandler& h) { h.handleInstallProgress(MakeProduct(PS_Updating), ISC_UpdatingGameFiles, 1, 1.0f); },
         false},
        {"update downloading, old build playable", [] { return MakeProduct(PS_Updating); },
         [](GameViewHandler& h) { h.handleInstallProgress(MakeProduct(PS_Updating), ISC_Downloading, 1, 0.1f); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card card(c.product());
        // Runs before the counter is attached, so just a launch caused by the command itself is
        // counted. The two PS_Updating cases pass a newly made product with the same game id and
        // differ in outcome by progress code, so progress must be accepted from an object other
        // than the card's own.
        c.before(card.handler);
        int launches = 0;
        struct Counter {
            int* count;
            void onLaunch(const void*, GameViewHandler::PlayTaskLaunchRequest&) { ++*count; }
        } counter{&launches};
        card.handler.playTaskLaunchRequest += Poco::delegate(&counter, &Counter::onLaunch);
        card.handler.onMessageFromBrowser(R"({"Command":"LaunchPrimaryPlayTask","Arguments":{}})");
        card.handler.playTaskLaunchRequest -= Poco::delegate(&counter, &Counter::onLaunch);
        EXPECT_EQ(launches, c.launches ? 1 : 0);
    }
}

// Follows one card from before the page is ready to after it, counting messages at each step, so
// both a lost and an extra refresh are noticed.
TEST(GameViewHandlerTest, RefreshesReachThePageOnlyOnceItIsReadyExceptInstallEvents)
{
    OrvaneTest::LogCapture log;
    const auto product = MakeProduct();
    // Starts signed out, so that the later "Up to date" label proves the sign-in reported before
    // the page was ready was remembered.
    Card card(product, false);
    // Before the page is ready, reloads and sign-in changes are kept for the first layout.
    auto reloaded = MakeProduct(PS_Installed);
    reloaded->miniManifestContents.name = "Renamed";
    card.handler.productReloadedFromDB(reloaded);
    card.handler.onUserStateChanged(true);
    EXPECT_TRUE(card.messages().empty());

    card.handler.onDocumentReady();
    EXPECT_EQ(log.count(std::string("Game card document ready for gid ") + kGame + ", setting up"), 1u);
    // The two earlier changes are merged into one layout and not replayed as separate messages.
    ASSERT_EQ(card.messages().size(), 1u);
    // The quotes are part of the search, so it matches a complete JSON string and not a piece of a
    // longer one.
    EXPECT_NE(card.last().find("\"Renamed\""), std::string::npos) << card.last();
    EXPECT_NE(card.last().find("\"Up to date\""), std::string::npos) << card.last();

    // Now that the page is ready, the same kind of event that was held back above posts at once.
    card.handler.onUserStateChanged(false);
    ASSERT_EQ(card.messages().size(), 2u);
    EXPECT_NE(card.last().find("\"Offline\""), std::string::npos) << card.last();

    // A reload of a product that cannot be played turns the main button off.
    card.handler.productReloadedFromDB(MakeProduct(PS_OfflineUnplayable));
    ASSERT_EQ(card.messages().size(), 3u);
    // Searches the serialised text, so it also depends on Enabled being the first key inside
    // MainButton. Adding a key that is written ahead of it would break this check.
    EXPECT_NE(card.last().find("\"MainButton\":{\"Enabled\":false"), std::string::npos) << card.last();

    // Install events are sent whether or not the page said it is ready.
    Card early(MakeProduct());
    // The card has had no ready event and the product is null, yet one message must go out.
    early.handler.onProductInstallAborted(nullptr);
    EXPECT_EQ(early.messages().size(), 1u);
}
