// Account sign-in end to end on the local store emulator: the core's start-up sign-in with a
// stored refresh token, the login page's code through the core, and the orvane-cli program's
// sign-in and sign-out with the real token store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <Poco/Event.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include "client/ClientCore.h"
#include "common/CommonConstants.h"
#include "common/UserPreferences.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "http/HostProvider.h"
#include "http/RequestFactory.h"
#include "subsystems/SyncHTTPRequest.h"
#include "store-emulator/StoreEmulator.h"
#include "support/ChildProgram.h"
#include "support/LocalHttpsServer.h"
#include "support/StoreEmulatorFixture.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "tasks/ClientTask.h"
#include "tasks/RefreshTokenProvider.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;

namespace {

#ifdef ORVANE_CLI_PATH
// Signs in against a local store emulator, first through the client core inside the test process
// and then by running orvane-cli as a child program. The fixture adds one account, points the
// client's hosts at the emulator and gives the command-line program a configuration folder of its
// own. Core tests start the core, pump its calls until the listener has heard the result, and must
// stop it before the emulator goes away. Command-line tests judge the exit code, the output and
// the stored tokens file. The emulator's request log and token store confirm what really reached
// the store.
const char* const kCli = ORVANE_CLI_PATH;
#else
// A null path makes the command-line tests skip themselves, while the core tests still run.
const char* const kCli = nullptr;
#endif

const char* const kUserId = "5550001";
const char* const kUserName = "tester";
const char* const kPassword = "tester-password";
const char* const kAvatar = "https://img.invalid/avatars/tester.png";
const char* const kRedirect = "orvaneclient://login_success";

// Reads the id from the sample's own description, so it follows the sample when that changes. An
// unreadable description gives an empty string, which SetUp turns into a failure.
std::string SampleGameId()
{
    const auto description = OrvaneTest::ParseObject(ReadFile(OrvaneTest::SampleGameFolder() + "/description.json"));
    return description ? description->getValue<std::string>("gameId") : std::string();
}

// Records what the core tells its listener; read from the test thread after pumping.
class RecordingListener : public IClientListener {
public:
    // The id is copied and handed back by getCurrentGameId. Callbacks without a check in this
    // suite are left empty, since the interface requires them to exist.
    explicit RecordingListener(std::string gameId) : m_gameId(std::move(gameId)) {}
    void onSignedIn(SignInResult result) override { signedIn.push_back(result); }
    void onSignInFailed() override { ++signInFailures; }
    void onSignedOut() override {}
    void onAuthLost() override {}
    std::string getCurrentGameId() const override { return m_gameId; }
    std::string getCurrentGameLocalPath() const override { return std::string(); }
    void onProductInstallSuccess(ProductPresentationData::Ptr) override {}
    void onProductInstallFailed(ProductPresentationData::Ptr, EInstallResult) override {}
    void onProductInstallAborted(ProductPresentationData::Ptr) override {}
    void onProductStateChanged(std::string, EProductState) override {}
    void handleInstallProgress(ProductPresentationData::Ptr, EInstallStatusCode, float, uint64_t) override {}
    void onManifestUpdateCheckResults(EManifestUpdateCode, std::string) override {}
    // Copies the data before setting the flag, because the tests wait for the flag and then read
    // the copy.
    void onCoreInitialized(InitializationData& data) override
    {
        initialization = data;
        initialized = true;
    }
    void onShutdownRequest() override { shutdownHeard = true; }
    void onAPIStatusChanged(APIStatusResult) override {}

    // A list and not a flag, so that a sign-in reported twice can be noticed.
    std::vector<SignInResult> signedIn;
    int signInFailures = 0;
    InitializationData initialization;
    bool initialized = false;
    bool shutdownHeard = false;

private:
    std::string m_gameId;
};

// Queued behind other work on a subsystem: once it runs, everything queued before it has ended.
class MarkerTask : public ClientTask {
public:
    // Holds a reference, so the event must outlive the task. The test that uses it waits for the
    // event before leaving the scope.
    explicit MarkerTask(Poco::Event& ran) : m_ran(ran) {}
    std::string GetStrId() const override { return "MarkerTask"; }
    void doWork() override { m_ran.set(); }
    void onAuthLost() override {}
    void abort() override {}

private:
    Poco::Event& m_ran;
};

using OrvaneTest::ProgramRun;

// GoogleTest makes a new fixture object for each test, so the tokens, preferences and account do
// not pass from one test to the next.
class AccountEmulatorTest : public OrvaneTest::SampleStoreFixture {
protected:
    // The sample store's settings and an account of the suite's own; no game is published.
    bool publishesSample() override { return false; }

    void SetUp() override
    {
        OrvaneTest::SampleStoreFixture::SetUp();
        // An ASSERT inside the base SetUp leaves just that function, so the failure has to be
        // looked for here. Going on would use an emulator that may not have started.
        if (HasFatalFailure()) return;
        OrvaneEmulator::AccountStore::Account account;
        account.userId = kUserId;
        account.username = kUserName;
        account.password = kPassword;
        account.avatar = kAvatar;
        account.games = {"*"};
        ASSERT_TRUE(m_emulator.accounts().addAccount(account));

        // Built from the certificate authority of the local server before any client code runs, so
        // that HTTPS connections to the emulator can be verified.
        m_bundle.reset(new OrvaneTest::TestBundle(certificates().caFile));
        pointHostsAtEmulator({"auth", "users", "products"});
        m_gameId = SampleGameId();
        // Stops here if the sample could not be read, instead of letting the core start with an
        // empty game id.
        ASSERT_FALSE(m_gameId.empty());
    }

    void TearDown() override
    {
        // The core goes first, while the emulator it talks to still exists. This also covers a
        // test that left early on a failed ASSERT with its core running.
        stopCore();
        OrvaneTest::SampleStoreFixture::TearDown();
    }

    // The core gets plain pointers to the preferences and the listener, so both must live until it
    // is shut down. Replacing the listener here is therefore allowed just when no core is running,
    // which is why the start-up cases stop theirs at the end of each round.
    void startCore(const std::string& refreshToken)
    {
        m_listener.reset(new RecordingListener(m_gameId));
        ClientCore::StartWithGameId(&m_preferences, m_listener.get(), m_gameId, refreshToken);
    }

    // Does nothing without a core, so a test may call it and TearDown may call it again. The
    // request is made first and the calls are pumped until the listener hears of it; if that takes
    // more than 20 seconds, the final Shutdown is made anyway.
    void stopCore()
    {
        if (!ClientCore::instance()) return;
        ClientCore::RequestShutdown();
        pumpUntil([this] { return m_listener->shutdownHeard; }, std::chrono::seconds(20));
        ClientCore::Shutdown();
    }

    // Services the core's calls on the test thread while polling the condition, which is how the
    // listener gets its results. It needs a running core and returns false when the limit passes
    // first.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        return OrvaneTest::PollUntil(
            done, [] { ClientCore::instance()->serviceCalls(); }, limit);
    }

    // The login page's redirect address after signing in with the password, as a browser sees it.
    std::string loginRedirect()
    {
        // Escapes the characters that would split a form body. A value with "&" or "=" in it, or
        // the colon and slashes of the redirect address, would otherwise be read as further fields
        // or altered.
        auto encode = [](const std::string& value) {
            std::string encoded;
            Poco::URI::encode(value, "&=+?#/:", encoded);
            return encoded;
        };
        const std::string form = "client_id=" + encode(CLIENT_ID) + "&redirect_uri=" + encode(kRedirect) +
                                 "&response_type=code&username=" + encode(kUserName) +
                                 "&password=" + encode(kPassword);
        OrvaneTest::TestClient client(certificates().caFile);
        const OrvaneTest::Reply reply = client.fetch("https://" + m_emulator.httpsAddress() + "/auth", "POST", {}, form,
                                                     "application/x-www-form-urlencoded");
        // EXPECT is used because ASSERT cannot leave a function that returns a value. After a
        // refusal the address is likely empty, and the callers check the code taken from it before
        // they go on.
        EXPECT_EQ(reply.status, 302) << reply.error << reply.body;
        return reply.header("location");
    }

    static std::string CodeOf(const std::string& redirect)
    {
        // Takes everything behind the marker, which is five characters long, so an address ending
        // in "?code=abc" gives "abc". This requires the code to be the last parameter; a later one
        // would be included.
        const size_t marker = redirect.find("code=");
        return marker == std::string::npos ? std::string() : redirect.substr(marker + 5);
    }

    // Runs orvane-cli with the emulator's settings and a private configuration folder; `input`
    // goes to its standard input.
    ProgramRun runCli(const std::vector<std::string>& arguments, const std::string& input = std::string())
    {
        // The environment points the program at the emulator and at this test's own folder, so it
        // does not touch the sign-in of the person running the tests.
        return OrvaneTest::RunProgram(kCli, arguments, OrvaneTest::CliEnvironmentFor(m_emulator, m_configHome.path()),
                                      input);
    }

    std::string tokensFile() const { return m_configHome.path() + "/orvane/Tokens.json"; }

    Poco::JSON::Object::Ptr storedTokens() const { return OrvaneTest::ParseObject(ReadFile(tokensFile())); }

    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_configHome;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    UserPreferences m_preferences;
    std::unique_ptr<RecordingListener> m_listener;
    std::string m_gameId;
};


}  // namespace

// Runs the core's start-up with a good token, none, and one the store does not know, and checks
// both what the listener hears and how often the store was asked.
TEST_F(AccountEmulatorTest, StartUpSignsInWithAStoredRefreshToken)
{
    struct Case {
        const char* name;
        bool issueToken;   // a token the store issued; otherwise `token` as given
        std::string token;
        size_t signedIn;
        int failures;
        std::wstring userName;
        std::wstring avatar;
        // Tells the two unsuccessful cases apart: without a token the store must not be asked at
        // all, with an unknown one it is asked once and not again.
        size_t tokenRequests;
    } cases[] = {
        {"stored token", true, "", 1, 0, L"tester", L"https://img.invalid/avatars/tester.png", 1},
        {"no token", false, "", 0, 0, L"", L"", 0},
        {"unknown token", false, "f00dfeedf00dfeedf00dfeedf00dfeed", 0, 1, L"", L"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Issued per case from the emulator's own account store, so the good token is known there
        // without a login page.
        const std::string token = c.issueToken ? m_emulator.accounts().issueTokens(kUserId, 3600).refreshToken : c.token;
        // Cleared after the token is issued and before the core starts, so the count below belongs
        // to this case alone.
        m_emulator.requestLog().clear();
        startCore(token);
        ASSERT_TRUE(pumpUntil([this] { return m_listener->initialized; }, std::chrono::seconds(30)));
        // The sign-in result comes before the end of the start-up batch.
        ASSERT_EQ(m_listener->signedIn.size(), c.signedIn);
        EXPECT_EQ(m_listener->signInFailures, c.failures);
        // The names are wide strings here, while the sign-in result has plain ones, so the
        // conversion is checked as well. Without a sign-in they must stay empty.
        EXPECT_EQ(m_listener->initialization.userName, c.userName);
        EXPECT_EQ(m_listener->initialization.avatarPath, c.avatar);
        if (c.signedIn) {
            const SignInResult& result = m_listener->signedIn[0];
            EXPECT_EQ(result.userId, kUserId);
            EXPECT_EQ(result.userName, kUserName);
            EXPECT_EQ(result.avatarPath, kAvatar);
            // Start-up hands back a refresh token for the next start, so an empty one would cost
            // the user the stored sign-in.
            EXPECT_FALSE(result.refreshToken.empty());
            // The new refresh token is one the store knows.
            EXPECT_EQ(m_emulator.accounts().redeemRefreshToken(result.refreshToken, false).value_or(""), kUserId);
        }
        size_t tokenRequests = 0;
        for (const auto& entry : m_emulator.requestLog().entries()) {
            if (entry.path == "/token") ++tokenRequests;
        }
        EXPECT_EQ(tokenRequests, c.tokenRequests);
        // Needed before the next round, since startCore replaces the listener that the running
        // core still points to.
        stopCore();
    }
}

// Signs in after a start-up without a token, so the result can come just from the explicit request
// and not from the start-up batch.
TEST_F(AccountEmulatorTest, RefreshTokenSignInOperationReportsTheUser)
{
    startCore("");
    ASSERT_TRUE(pumpUntil([this] { return m_listener->initialized; }, std::chrono::seconds(30)));
    ClientCore::instance()->signInWithRefreshToken(m_emulator.accounts().issueTokens(kUserId, 3600).refreshToken);
    ASSERT_TRUE(pumpUntil([this] { return !m_listener->signedIn.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(m_listener->signedIn[0].userName, kUserName);
    EXPECT_EQ(m_listener->signedIn[0].avatarPath, kAvatar);
    // A token the store does not know is a failed sign-in, reported as such.
    ClientCore::instance()->signInWithRefreshToken("0123456789abcdef0123456789abcdef");
    // Waits for the failure count, because an unknown token must be reported and not passed over
    // in silence. The line after it confirms that the first sign-in was not reported again.
    ASSERT_TRUE(pumpUntil([this] { return m_listener->signInFailures == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(m_listener->signedIn.size(), 1u);
}

// Takes a code from the emulator's login form, exchanges it through the core, uses the resulting
// session, and then tries the same code a second time.
TEST_F(AccountEmulatorTest, LoginPageCodeSignsInThroughTheCoreOnce)
{
    startCore("");
    ASSERT_TRUE(pumpUntil([this] { return m_listener->initialized; }, std::chrono::seconds(30)));
    const std::string code = CodeOf(loginRedirect());
    ASSERT_FALSE(code.empty());

    ClientCore::instance()->signWithAuthorizationCode(code);
    ASSERT_TRUE(pumpUntil([this] { return !m_listener->signedIn.empty(); }, std::chrono::seconds(30)));
    // A copy, because the list may grow while later calls are pumped, which would leave a
    // reference into it dangling.
    const SignInResult result = m_listener->signedIn[0];
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(result.userId, kUserId);
    EXPECT_EQ(result.userName, kUserName);
    EXPECT_EQ(result.avatarPath, kAvatar);
    EXPECT_EQ(result.tokenType, "bearer");
    EXPECT_EQ(result.expiresIn, 3600u);
    // The session is usable: an authenticated question is answered with the exchanged token.
    Http::HttpRequest request = Http::RequestFactory::getUserDetails(std::stoull(kUserId));
    Http::HttpResponse response;
    ASSERT_EQ(SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, true),
              SyncHTTPRequest::RESULT_ANSWERED);
    EXPECT_EQ(response.statusCode, 200);

    // A code is good for one sign-in: the second exchange is refused and raises nothing.
    ClientCore::instance()->signWithAuthorizationCode(code);
    Poco::Event ran;
    // The second exchange has no callback to wait for. The marker is queued behind it on the short
    // subsystem, so once the marker has run the exchange has ended.
    ASSERT_TRUE(ClientCore::instance()->shortSubsystem().pushUniqueTask(new MarkerTask(ran)));
    ASSERT_TRUE(ran.tryWait(30000));
    // The condition is never true, so this pumps for the full second and its result is ignored. It
    // gives a wrongly raised callback the time to arrive before the counts below are read.
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(m_listener->signedIn.size(), 1u);
    EXPECT_EQ(m_listener->signInFailures, 0);
    size_t exchanges = 0;
    for (const auto& entry : m_emulator.requestLog().entries()) {
        if (entry.path == "/token") ++exchanges;
    }
    // One request for the good exchange and one for the refused one. The second code therefore did
    // reach the store, and the refusal was not retried.
    EXPECT_EQ(exchanges, 2u);
}

// Takes the program through sign-in, a run with the stored token, and sign-out, with another
// account's entry in the tokens file throughout. That entry must survive both rewrites.
TEST_F(AccountEmulatorTest, CliSignsInKeepsTheTokenAndSignsOut)
{
    if (!kCli) GTEST_SKIP() << "orvane-cli is not built";
    // Another account of this machine already keeps a sign-in in the same store.
    const std::string otherKey = RefreshTokenProvider::AccountKeyFor("someone-else");
    // Written before the program runs, so the sign-in has to merge its entry into an existing file
    // instead of creating one.
    OrvaneTest::WriteFile(tokensFile(), "{\"" + otherKey + "\": \"their-token\"}");

    // The password goes in on standard input with a line end, as typed. The check on the output
    // below makes sure it is not repeated there.
    const ProgramRun signIn = runCli({"sign-in", "--username", kUserName, "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(signIn.exitCode, 0) << signIn.out << signIn.err;
    EXPECT_NE(signIn.out.find("signed in as tester (user 5550001)"), std::string::npos) << signIn.out;
    EXPECT_EQ(signIn.out.find(kPassword), std::string::npos);
    auto tokens = storedTokens();
    ASSERT_TRUE(tokens);
    // Worked out in the test process, so the check also needs the program to arrive at the same
    // key by itself.
    const std::string myKey = RefreshTokenProvider::GetCurrentAccountKey();
    ASSERT_TRUE(tokens->has(myKey));
    EXPECT_EQ(tokens->getValue<std::string>(otherKey), "their-token");
    const std::string stored = tokens->getValue<std::string>(myKey);
    // Looks up the token's owner without using the token up; the run further down still has to
    // sign in with it.
    EXPECT_EQ(m_emulator.accounts().redeemRefreshToken(stored, false).value_or(""), kUserId);
    struct stat info;
    ASSERT_EQ(::stat(tokensFile().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 lets just the owner read
    // and write the tokens, and 0700 below closes the folder to others. As the file was there
    // before the sign-in, this covers rewriting it and not just creating it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((m_configHome.path() + "/orvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A later command starts the engine with the stored sign-in.
    const ProgramRun run = runCli({"--json", "--gameId=" + m_gameId, "--path=" + m_storeDir.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Matches the beginning of the event and leaves out the closing brace, so more fields may
    // follow the user id.
    EXPECT_NE(run.out.find("{\"event\":\"signed-in\",\"userName\":\"tester\",\"userId\":\"5550001\""), std::string::npos)
        << run.out;

    const ProgramRun signOut = runCli({"sign-out"});
    ASSERT_EQ(signOut.exitCode, 0) << signOut.err;
    EXPECT_NE(signOut.out.find("signed out"), std::string::npos) << signOut.out;
    tokens = storedTokens();
    ASSERT_TRUE(tokens);
    // Sign-out must remove this account's entry and keep the file with the other one, so deleting
    // the whole file would be wrong.
    EXPECT_FALSE(tokens->has(myKey));
    EXPECT_EQ(tokens->getValue<std::string>(otherKey), "their-token");
}

// Obtains a code as a browser would and leaves it to the program to find the code inside the full
// redirect address.
TEST_F(AccountEmulatorTest, CliSignsInWithTheLoginPagesCode)
{
    if (!kCli) GTEST_SKIP() << "orvane-cli is not built";
    const std::string redirect = loginRedirect();
    ASSERT_FALSE(CodeOf(redirect).empty());
    // The whole redirect address, as a user would copy it.
    const ProgramRun signIn = runCli({"--json", "sign-in", "--code", redirect});
    ASSERT_EQ(signIn.exitCode, 0) << signIn.out << signIn.err;
    EXPECT_NE(signIn.out.find("{\"event\":\"signed-in\",\"userName\":\"tester\""), std::string::npos) << signIn.out;
    auto tokens = storedTokens();
    ASSERT_TRUE(tokens);
    // The output alone does not prove that anything was kept, so the stored token is looked up in
    // the emulator and must belong to this account.
    EXPECT_EQ(m_emulator.accounts()
                  .redeemRefreshToken(tokens->getValue<std::string>(RefreshTokenProvider::GetCurrentAccountKey()), false)
                  .value_or(""),
              kUserId);
}

// Each failure must give its exit code and exactly one line on standard error, and must leave no
// tokens behind.
TEST_F(AccountEmulatorTest, CliSignInFailuresSayWhatFailedInOneLine)
{
    if (!kCli) GTEST_SKIP() << "orvane-cli is not built";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        // The two sign-ins that the store turns down end with 69, the two stopped by their
        // arguments with 64, so a script can tell them apart without reading the text.
        int exitCode;
        std::string mentions;
    } cases[] = {
        {"wrong password", {"sign-in", "--username", kUserName, "--password-stdin"}, "wrong\n", 69,
         "did not sign in tester: Failed to get token: error=invalid_grant"},
        {"unknown code", {"sign-in", "--code", "not-a-code"}, "", 69,
         "the token exchange answer (HTTP 400) lacks \"access_token\""},
        {"no password", {"sign-in", "--username", kUserName}, "", 64, "no password"},
        {"unknown option", {"sign-in", "--pasword=x"}, "", 64, "unknown option --pasword"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runCli(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // One line on standard error, naming the command and what failed.
        ASSERT_FALSE(run.err.empty());
        // The first line end must also be the last character, which allows one line and requires
        // that it is finished. A second line would put the first line end earlier.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for a prefix.
        EXPECT_EQ(run.err.rfind("orvane-cli: sign-in: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        // ReadFile gives an empty text for a file that holds nothing, so a tokens file with even
        // an empty JSON object in it would fail here.
        EXPECT_TRUE(ReadFile(tokensFile()).empty());
    }
}

// Checks that help goes to standard output with exit code 0, and that usage errors go to standard
// error with 64 and leave the other stream empty.
TEST_F(AccountEmulatorTest, CliListsItsCommandsAndHelpsWithEach)
{
    if (!kCli) GTEST_SKIP() << "orvane-cli is not built";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string outStarts;  // "" when nothing is expected on standard output
        std::string errMentions;  // "" when standard error stays empty
    } cases[] = {
        {{"--help"}, 0, "usage: orvane-cli [--json] <command>", ""},
        {{"sign-in", "--help"}, 0, "usage: orvane-cli sign-in", ""},
        {{"help", "sign-out"}, 0, "usage: orvane-cli sign-out", ""},
        {{"run", "--help"}, 0, "usage: orvane-cli [run] --gameId", ""},
        {{"install-everything"}, 64, "", "unknown command 'install-everything'"},
        {{"run"}, 64, "", "orvane-cli: run: needs --gameId=<id> and --path=<game folder>"},
        {{"sign-out", "extra"}, 64, "", "orvane-cli: sign-out: unexpected argument extra"},
    };
    for (const auto& c : cases) {
        // Adds the second argument when there is one, so that cases with the same command can be
        // told apart in a failure.
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        const ProgramRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // An empty expectation means silence and not "do not care", so a stray line on the wrong
        // stream fails the case.
        if (c.outStarts.empty()) {
            EXPECT_TRUE(run.out.empty()) << run.out;
        } else {
            EXPECT_EQ(run.out.rfind(c.outStarts, 0), 0u) << run.out;
        }
        if (c.errMentions.empty()) {
            EXPECT_TRUE(run.err.empty()) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.errMentions), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    // Every command in the list has its own help.
    const ProgramRun overview = runCli({"--help"});
    for (const char* command : {"run", "sign-in", "sign-out"}) {
        // The two spaces before and the one after tie the match to an entry in the list. A bare
        // search for "run" would also be satisfied by the word somewhere in the help text.
        EXPECT_NE(overview.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
}
