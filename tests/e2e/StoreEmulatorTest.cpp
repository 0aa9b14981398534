// The local store, run in-process and exercised with plain POCO HTTPS clients: every service
// answers in its format, byte ranges give exactly the bytes, secure links expire and are refused
// for unowned games, every fault kind works and the request log records what was sent.
#include "store-emulator/StoreEmulator.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/URI.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <chrono>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace OrvaneEmulator;
using namespace OrvaneTest;

namespace {

// Many request paths and the description in SetUp repeat these ids as text, so a change here has
// to be made there as well.
const char* const kBaseGame = "5000";
const char* const kAddon = "5001";
const char* const kOwnerId = "1001";   // owns the base game only
const char* const kBuyerId = "1002";   // owns every game
// The size and seed must equal the 6292456 and 7 written in SetUp's description. The compressed
// test generates the content again from these constants and compares it with what the store
// serves.
const uint64_t kBigSize = 6291456 + 1000;  // two compressed parts: 6 MiB and 1000 bytes
const uint64_t kBigSeed = 7;

// Builds lines from the seed and the length reached so far, so the lines differ and a slice taken
// from a wrong offset shows up. The same arguments give the same text, which lets tests rebuild
// the expected content without reading the source file.
std::string Text(const std::string& seed, size_t size)
{
    std::string text;
    while (text.size() < size) text += seed + " " + std::to_string(text.size()) + "\n";
    // The loop may overshoot by part of a line, so the text is cut to size. For Text("one", 10)
    // the two lines "one 0" and "one 6" take 12 bytes with their line ends, and the last two are
    // removed.
    text.resize(size);
    return text;
}

// Inflates the one entry of a zip archive; "" when the archive is not exactly one readable entry.
std::string InflateSingleEntry(const std::string& archive)
{
    // The archive is read through two streams: reading the headers uses up the first one, and the
    // entry is then inflated from a new stream over the same bytes.
    std::istringstream in(archive);
    Poco::Zip::ZipArchive zip(in);
    // An archive with no entry or with several gives an empty string, so a caller that expects
    // content fails on the comparison.
    if (std::distance(zip.headerBegin(), zip.headerEnd()) != 1) return std::string();
    std::istringstream again(archive);
    // The last argument makes the stream move to the entry's own position first, instead of
    // reading from wherever the input stands.
    Poco::Zip::ZipInputStream entry(again, zip.headerBegin()->second, true);
    std::string content;
    Poco::StreamCopier::copyToString(entry, content);
    return content;
}

// A fresh emulator, account set and published product for each test, so tests may change settings,
// arm faults or publish again without affecting one another. The helpers cover the usual path:
// sign in, follow a link document, find a file item and get its secure link.
class StoreEmulatorTest : public ::testing::Test {
protected:
    // Publishing comes last because it reads the folders written before it. The client is built on
    // the generated CA file, without which it could not verify the emulator's certificate.
    void SetUp() override
    {
        m_certificates = GenerateTestCertificates(m_certificateDir.path());
        m_client.reset(new TestClient(m_certificates.caFile));

        // The product's source folder.
        WriteFile(m_source.file("base/bin/run.sh"), "#!/bin/sh\necho run\n");
        ::chmod(m_source.file("base/bin/run.sh").c_str(), 0755);
        ::symlink("run.sh", m_source.file("base/bin/start").c_str());
        WriteFile(m_source.file("base/data/alpha.txt"), Text("alpha", 3000000));  // three 1 MiB slices
        // An empty file has no bytes to store, and the manifest test checks that its item gets
        // size 0 and an empty url.
        WriteFile(m_source.file("base/data/empty.bin"), "");
        WriteFile(m_source.file("english/readme.txt"), "Hello\n");
        // The add-on's depot is packed, so these files share one stored object. The first is 700
        // bytes long, so the second starts at offset 700, which the range test relies on.
        WriteFile(m_source.file("addon/levels/one.lvl"), Text("one", 700));
        WriteFile(m_source.file("addon/levels/two.lvl"), Text("two", 900));
        WriteFile(m_source.file("runtime/lib/rt.so"), Text("runtime", 5000));
        WriteFile(m_source.file("card/index.html"), "<html><body>own card</body></html>\n");
        // The four depots differ on purpose: a plain one, one bound to a language, a compressed
        // one with generated content and a packed one for the add-on. The redistributable adds a
        // fifth entry to the root manifest's depot list, and tests address these entries by
        // position.
        WriteFile(m_source.file("description.json"), R"({
          "gameId": "5000", "installDirectory": "Test Game", "name": "Test Game", "timestamp": 1400000000,
          "gameIDs": [{"gameID": "5000", "standalone": true, "name": {"en": "Test Game"}},
                      {"gameID": "5001", "standalone": false, "dependencies": ["5000"], "name": {"en": "Add-on"}}],
          "supportCommands": [{"gameID": "5000", "executable": "setup.sh", "argument": "--quiet"}],
          "depots": [
            {"name": "base", "folder": "base", "gameIDs": ["5000"]},
            {"name": "english", "folder": "english", "gameIDs": ["5000"], "languages": ["en"]},
            {"name": "big", "gameIDs": ["5000"], "compressed": true,
             "generated": [{"path": "data/big.pak", "size": 6292456, "seed": 7}]},
            {"name": "addon", "folder": "addon", "gameIDs": ["5001"], "packed": true}
          ],
          "redistributables": [{"redist": "runtime", "folder": "runtime", "executable": "install.sh", "argument": "-y"}],
          "gamecard": "card"
        })");

        const EmulatorOptions options = EmulatorOptionsFor(m_data.path(), m_certificates);
        std::string error;
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        // The owner has only the base game and an empty avatar. The buyer below has "*", which
        // covers every game, together with an avatar and a ticket. The refusals in the tests rest
        // on this difference.
        ASSERT_TRUE(m_emulator.accounts().addAccount({kOwnerId, "owner", "owner-pass", "", {kBaseGame}, {}}));
        ASSERT_TRUE(m_emulator.accounts().addAccount(
            {kBuyerId, "buyer", "buyer-pass", "https://127.0.0.1/avatar.png", {"*"}, {"ticket-of-buyer"}}));
        ASSERT_TRUE(m_emulator.publishProduct(m_source.file("description.json"), m_published, error)) << error;
    }

    std::string https(const std::string& path) const { return "https://" + m_emulator.httpsAddress() + path; }
    std::string http(const std::string& path) const { return "http://" + m_emulator.httpAddress() + path; }

    // Takes the client id and secret from the running emulator. The grant pairs are appended as
    // they are, with no escaping, so a caller must pass values that may stand in a URL unchanged.
    std::string tokenUrl(const std::string& grantPairs) const
    {
        const auto settings = m_emulator.clientSettings();
        return https("/token?client_id=" + settings.at("ORVANE_CLIENT_ID") +
                     "&client_secret=" + settings.at("ORVANE_CLIENT_SECRET") + "&" + grantPairs);
    }

    // Returns an empty string when the sign-in is refused or the answer does not parse. Most
    // callers do not check for that, and a failed sign-in then shows up as a 401 in a later
    // request.
    std::string signIn(const std::string& username, const std::string& password) const
    {
        const Reply reply = m_client->fetch(tokenUrl("grant_type=password&username=" + username + "&password=" + password));
        Poco::JSON::Object::Ptr answer = ParseObject(reply.body);
        return answer && answer->has("access_token") ? answer->getValue<std::string>("access_token") : std::string();
    }

    Reply authorized(const std::string& url, const std::string& token) const
    {
        return m_client->fetch(url, "GET", {{"Authorization", "Bearer " + token}});
    }

    // Follows a link document to the document it leads to.
    Reply followLink(const std::string& productsPath, const std::string& token) const
    {
        // On an error status, or when the document holds no link, the first answer is returned as
        // it is, so the caller can still see its status and body. Otherwise the token is sent
        // along with the second request too.
        const Reply document = authorized(https(productsPath), token);
        Poco::JSON::Object::Ptr object = ParseObject(document.body);
        if (document.status != 200 || !object || !object->has("link")) return document;
        return authorized(object->getValue<std::string>("link"), token);
    }

    std::string secureLink(const std::string& productsPath, const std::string& token) const
    {
        // Unlike followLink this stops at the address, so a test can fetch it with its own
        // headers, change it or let it expire. Any failure gives an empty string.
        Poco::JSON::Object::Ptr object = ParseObject(authorized(https(productsPath), token).body);
        return object && object->has("link") ? object->getValue<std::string>("link") : std::string();
    }

    // The depot manifest item with that path.
    Poco::JSON::Object::Ptr fileItem(const std::string& depot, const std::string& path, const std::string& token) const
    {
        // The timestamp is the one in SetUp's description, so this finds items of the first
        // publication only. A test that publishes again has to read the newer manifest itself.
        const Reply manifest = followLink("/games/5000/os/osx/manifests/" + depot + "_1400000000.json", token);
        Poco::JSON::Object::Ptr root = ParseObject(manifest.body);
        if (!root) return nullptr;
        Poco::JSON::Array::Ptr files = root->getObject("depot")->getArray("files");
        for (size_t i = 0; i < files->size(); ++i) {
            Poco::JSON::Object::Ptr item = files->getObject(static_cast<unsigned>(i));
            if (item->getValue<std::string>("path") == path) return item;
        }
        // Null means the manifest was read but does not list the path. Callers that go on to read
        // the item should assert on it first.
        return nullptr;
    }

    std::string fileLink(const Poco::JSON::Object::Ptr& item, const std::string& token) const
    {
        // The depots route wants only the last segment of the url: "5000/abc" gives "abc". Without
        // a slash rfind returns npos, and adding 1 wraps to 0, so the whole url is used.
        const std::string url = item->getValue<std::string>("url");
        const std::string key = url.substr(url.rfind('/') + 1);
        return secureLink("/games/5000/os/osx/depots/1400000000/" + key, token);
    }

    // Declared before the emulator so that they are destroyed after it; it works in m_data until
    // it is gone.
    TempDir m_certificateDir;
    TempDir m_source;
    TempDir m_data;
    TestCertificates m_certificates;
    std::unique_ptr<TestClient> m_client;
    StoreEmulator m_emulator;
    // Holds the result of the latest publication; tests that publish again write over what SetUp
    // stored.
    Publisher::PublishedProduct m_published;
};

TEST_F(StoreEmulatorTest, ConfigurationDocumentPointsTheClientAtTheEmulator)
{
    const Reply reply = m_client->fetch(https("/orvane-client-config.json"));
    ASSERT_EQ(200, reply.status) << reply.error;
    Poco::JSON::Object::Ptr document = ParseObject(reply.body);
    ASSERT_TRUE(document);
    EXPECT_EQ("online", document->getValue<std::string>("status"));
    EXPECT_EQ("default", document->getValue<std::string>("channel"));
    EXPECT_EQ(3600u, document->getValue<Poco::UInt64>("talkInterval"));
    EXPECT_EQ(600u, document->getValue<Poco::UInt64>("complainInterval"));
    Poco::JSON::Object::Ptr endPoints = document->getObject("end_points");
    ASSERT_TRUE(endPoints);
    // The services that take a token are announced with the HTTPS address, while files, checked
    // below, are announced with the plain HTTP one.
    for (const char* secure : {"auth", "users", "products"}) {
        EXPECT_EQ(m_emulator.httpsAddress(), endPoints->getValue<std::string>(secure)) << secure;
    }
    EXPECT_EQ(m_emulator.httpAddress(), endPoints->getValue<std::string>("files"));
    // The game card URL the client builds from the end point reaches a page.
    const std::string gamecards = endPoints->getValue<std::string>("gamecards");
    EXPECT_EQ(200, m_client->fetch("http://" + gamecards + "/5000/index.html").status);

    // An unknown channel is 404 (the updater then falls back); a known one names itself.
    EXPECT_EQ(404, m_client->fetch(https("/orvane-client-config-beta.json")).status);
    // setSettings replaces the whole set, so the current settings are copied and changed; a newly
    // made object would reset the rest to defaults.
    StoreSettings settings = m_emulator.settings();
    settings.channels.insert("beta");
    settings.status = "offline";
    settings.talkInterval = 900;
    m_emulator.setSettings(settings);
    // The channel is taken from the requested name, while status and interval show that new
    // settings take effect without a restart.
    document = ParseObject(m_client->fetch(https("/orvane-client-config-beta.json")).body);
    ASSERT_TRUE(document);
    EXPECT_EQ("beta", document->getValue<std::string>("channel"));
    EXPECT_EQ("offline", document->getValue<std::string>("status"));
    EXPECT_EQ(900u, document->getValue<Poco::UInt64>("talkInterval"));
}

// Follows the updater's path: the list over HTTPS, then each named archive over plain HTTP, then
// the inflated content against the source.
TEST_F(StoreEmulatorTest, UpdaterFileListsLeadToPlainHttpArchivesMatchingTheirHashes)
{
    // Nothing published: a list that updates nothing.
    Poco::JSON::Object::Ptr list = ParseObject(m_client->fetch(https("/orvane-client-files-osx.json")).body);
    ASSERT_TRUE(list);
    EXPECT_EQ(0u, list->getArray("files")->size());

    WriteFile(m_source.file("bundle/Contents/MacOS/OrvaneClient"), "new client binary");
    WriteFile(m_source.file("bundle/Contents/Info.plist"), "<plist/>");
    Publisher::UpdateDescription update;
    update.folder = m_source.file("bundle");
    update.version = "0.1.0.400";
    // The channel goes into the list's name, and the prefix goes in front of each path, so
    // Contents/Info.plist is listed as /OrvaneClient.app/Contents/Info.plist.
    update.channel = "beta";
    update.pathPrefix = "OrvaneClient.app";
    std::string listName, error;
    ASSERT_TRUE(m_emulator.publishUpdate(update, listName, error)) << error;
    EXPECT_EQ("orvane-client-files-osx-beta.json", listName);

    // Publishing a channel's list makes the channel known.
    EXPECT_EQ(200, m_client->fetch(https("/orvane-client-config-beta.json")).status);
    list = ParseObject(m_client->fetch(https("/" + listName)).body);
    ASSERT_TRUE(list);
    EXPECT_EQ("0.1.0.400", list->getValue<std::string>("version"));
    Poco::JSON::Array::Ptr files = list->getArray("files");
    ASSERT_EQ(2u, files->size());
    // The files are looked up by path, so the order of the list does not matter. The count above
    // and this lookup together show that both files are there.
    const std::map<std::string, std::string> expected = {
        {"/OrvaneClient.app/Contents/Info.plist", "<plist/>"},
        {"/OrvaneClient.app/Contents/MacOS/OrvaneClient", "new client binary"}};
    for (size_t i = 0; i < files->size(); ++i) {
        Poco::JSON::Object::Ptr entry = files->getObject(static_cast<unsigned>(i));
        const std::string path = entry->getValue<std::string>("path");
        // Checked before at() is used, since at() throws for an unknown path and the message would
        // not say which one.
        ASSERT_TRUE(expected.count(path)) << path;
        // The hash belongs to the file's content before packing, not to the archive, so an updater
        // can compare it with the file it has installed.
        EXPECT_EQ(Md5(expected.at(path)), entry->getValue<std::string>("hash"));
        // The updater fetches "http://" + files end point + "/" + resource.
        const Reply archive = m_client->fetch(http("/" + entry->getValue<std::string>("resource")));
        ASSERT_EQ(200, archive.status) << path;
        EXPECT_EQ(expected.at(path), InflateSingleEntry(archive.body)) << path;
    }
}

TEST_F(StoreEmulatorTest, TokenEndpointAnswersEveryGrantOrAnError)
{
    // Issued directly from the account store, so this test does not depend on the login page. The
    // code is spent by the first row that uses it.
    const std::string code = m_emulator.accounts().issueAuthorizationCode(kBuyerId, m_emulator.clientSettings().at("ORVANE_CLIENT_ID"),
                                                                          StoreRouter::kLoginRedirectUri, 60);
    // A real sign-in supplies the refresh token, which ties the two grants together: a token
    // handed out by one must be accepted by the other.
    const std::string refresh =
        ParseObject(m_client->fetch(tokenUrl("grant_type=password&username=owner&password=owner-pass")).body)
            ->getValue<std::string>("refresh_token");
    struct Case {
        const char* name;
        std::string url;
        int status;
        // This field also picks the branch in the loop: an empty id means that the row expects an
        // error document.
        std::string userId;  // empty: an error answer
        std::string error;
    };
    // The rows run in order and two depend on it: "code used twice" is refused only because the
    // row before it has spent the same code. A wrong password and an unknown user get the same
    // error, so the answer does not reveal which names exist.
    const std::vector<Case> cases = {
        {"password", tokenUrl("grant_type=password&username=owner&password=owner-pass"), 200, kOwnerId, ""},
        {"wrong password", tokenUrl("grant_type=password&username=owner&password=nope"), 400, "", "invalid_grant"},
        {"unknown user", tokenUrl("grant_type=password&username=nobody&password=owner-pass"), 400, "", "invalid_grant"},
        {"refresh token", tokenUrl("grant_type=refresh_token&refresh_token=" + refresh), 200, kOwnerId, ""},
        {"bad refresh token", tokenUrl("grant_type=refresh_token&refresh_token=forged"), 400, "", "invalid_grant"},
        {"ticket", tokenUrl("grant_type=steam_ticket&steam_ticket=ticket-of-buyer"), 200, kBuyerId, ""},
        {"authorization code",
         tokenUrl("grant_type=authorization_code&code=" + code + "&redirect_uri=orvaneclient://login_success"), 200,
         kBuyerId, ""},
        {"code used twice",
         tokenUrl("grant_type=authorization_code&code=" + code + "&redirect_uri=orvaneclient://login_success"), 400, "",
         "invalid_grant"},
        {"unknown grant", tokenUrl("grant_type=magic"), 400, "", "unsupported_grant_type"},
        {"wrong client secret",
         https("/token?client_id=" + m_emulator.clientSettings().at("ORVANE_CLIENT_ID") +
               "&client_secret=wrong&grant_type=password&username=owner&password=owner-pass"),
         401, "", "invalid_client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = m_client->fetch(c.url);
        EXPECT_EQ(c.status, reply.status) << reply.body << reply.error;
        Poco::JSON::Object::Ptr answer = ParseObject(reply.body);
        ASSERT_TRUE(answer);
        // An error answer must name the error, carry a description and hold no access token. The
        // continue keeps the success checks from reading members it does not have.
        if (c.userId.empty()) {
            EXPECT_EQ(c.error, answer->optValue<std::string>("error", ""));
            EXPECT_FALSE(answer->optValue<std::string>("error_description", "").empty());
            EXPECT_FALSE(answer->has("access_token"));
            continue;
        }
        EXPECT_EQ(c.userId, answer->getValue<std::string>("user_id"));
        EXPECT_EQ("bearer", answer->getValue<std::string>("token_type"));
        // This is the default access token lifetime in seconds.
        EXPECT_EQ(3600, answer->getValue<Poco::Int64>("expires_in"));
        EXPECT_EQ(32u, answer->getValue<std::string>("refresh_token").size());
        // The access token it hands out opens the user's own details.
        const Reply user = authorized(https("/users/" + c.userId), answer->getValue<std::string>("access_token"));
        EXPECT_EQ(200, user.status) << user.body;
    }
}

TEST_F(StoreEmulatorTest, LoginPageEndsInTheClientRedirectWithACodeForTheExchange)
{
    const std::string clientId = m_emulator.clientSettings().at("ORVANE_CLIENT_ID");
    // The same client id and redirect go into the page request, the form post and, as far as the
    // redirect is concerned, the final exchange.
    const std::string query = "client_id=" + clientId + "&redirect_uri=orvaneclient://login_success&response_type=code";
    const Reply page = m_client->fetch(https("/auth?" + query + "&layout=client"));
    ASSERT_EQ(200, page.status);
    // The form posts back to /auth, the route that the helper below uses to submit it.
    EXPECT_NE(std::string::npos, page.body.find("<form method=\"post\" action=\"/auth\""));
    EXPECT_NE(std::string::npos, page.body.find("name=\"password\""));

    // Only the client's own redirect is served: a code never goes anywhere else.
    EXPECT_EQ(400, m_client->fetch(https("/auth?client_id=" + clientId +
                                         "&redirect_uri=https://elsewhere.invalid/&response_type=code"))
                       .status);
    // Here the redirect is right but the client id is unknown, which is refused just as the
    // reverse case above is.
    EXPECT_EQ(400, m_client->fetch(https("/auth?client_id=other&redirect_uri=orvaneclient://login_success&response_type=code"))
                       .status);

    // Submits the login form as a browser would. HTMLForm does the encoding, so names with angle
    // brackets reach the service as typed.
    auto post = [&](const std::string& username, const std::string& password) {
        Poco::Net::HTMLForm form;
        form.set("client_id", clientId);
        form.set("redirect_uri", "orvaneclient://login_success");
        form.set("response_type", "code");
        form.set("username", username);
        form.set("password", password);
        std::ostringstream body;
        form.write(body);
        return m_client->fetch(https("/auth"), "POST", {}, body.str(), "application/x-www-form-urlencoded");
    };
    // A failed attempt shows the form again, with what was typed made harmless.
    const Reply refused = post("<script>alert(1)</script>", "wrong");
    EXPECT_EQ(401, refused.status);
    EXPECT_EQ(std::string::npos, refused.body.find("<script>alert"));
    // Finding the escaped form proves that the typed name is shown again; the check above alone
    // would also pass on a page that left it out.
    EXPECT_NE(std::string::npos, refused.body.find("&lt;script&gt;"));

    const Reply accepted = post("buyer", "buyer-pass");
    // The redirect has to reach the test unfollowed, because the code exists only in its location
    // header.
    ASSERT_EQ(302, accepted.status);
    const std::string location = accepted.header("location");
    const std::string prefix = "orvaneclient://login_success?code=";
    // The redirect must start with the client's own address followed by the code, and the rest of
    // the header is taken as the code. Any further parameter behind it would end up in the
    // exchange and make it fail.
    ASSERT_EQ(0u, location.find(prefix)) << location;
    const std::string code = location.substr(prefix.size());
    const Reply exchange = m_client->fetch(tokenUrl("grant_type=authorization_code&code=" + code +
                                                    "&redirect_uri=orvaneclient://login_success"));
    ASSERT_EQ(200, exchange.status) << exchange.body;
    // The code carries the identity of whoever filled in the form, so the exchange must yield the
    // buyer without a password being sent again.
    EXPECT_EQ(kBuyerId, ParseObject(exchange.body)->getValue<std::string>("user_id"));
}

TEST_F(StoreEmulatorTest, UsersAndLicencesAnswerByTokenAndOwnership)
{
    const std::string owner = signIn("owner", "owner-pass");
    const std::string buyer = signIn("buyer", "buyer-pass");
    ASSERT_FALSE(owner.empty());

    Poco::JSON::Object::Ptr details = ParseObject(authorized(https("/users/1002"), buyer).body);
    ASSERT_TRUE(details);
    EXPECT_EQ("buyer", details->getValue<std::string>("username"));
    EXPECT_EQ("https://127.0.0.1/avatar.png", details->getValue<std::string>("avatar"));
    details = ParseObject(authorized(https("/users/1001"), owner).body);
    ASSERT_TRUE(details);
    // The owner's avatar is empty, and an empty one is left out of the document instead of being
    // sent as an empty string.
    EXPECT_FALSE(details->has("avatar"));

    struct Case {
        const char* name;
        std::string url;
        std::string token;
        int status;
    };
    // The statuses form a pattern: 401 when there is no valid token, 403 when the token is valid
    // but the account has no right, and 404 when the thing does not exist. The buyer's "*" does
    // not turn an unknown game into an owned one, and licences do not exist on the plain port.
    const std::vector<Case> cases = {
        {"another user's details", https("/users/1002"), owner, 403},
        {"details without a token", https("/users/1001"), "", 401},
        {"details with a forged token", https("/users/1001"), "forged", 401},
        {"owned game", https("/licences?gameId=5000"), owner, 200},
        {"add-on not owned", https("/licences?gameId=5001"), owner, 403},
        {"everything owned", https("/licences?gameId=5001"), buyer, 200},
        {"unknown game", https("/licences?gameId=9999"), buyer, 404},
        {"licence without a token", https("/licences?gameId=5000"), "", 401},
        {"manifest of an unknown game", https("/games/9999/os/osx/rootManifests"), owner, 404},
        {"credentials over plain HTTP", http("/licences?gameId=5000"), owner, 404},
    };
    for (const Case& c : cases) {
        // An empty token sends no Authorization header at all, which differs from sending a header
        // with an empty value.
        const Reply reply = c.token.empty() ? m_client->fetch(c.url) : authorized(c.url, c.token);
        EXPECT_EQ(c.status, reply.status) << c.name << ": " << reply.body << reply.error;
    }
}

TEST_F(StoreEmulatorTest, ManifestsArriveThroughLinkDocumentsWithSizesAndHashes)
{
    const std::string token = signIn("owner", "owner-pass");
    // The root manifest sits behind a link document like the others, so followLink makes two
    // requests here.
    Poco::JSON::Object::Ptr root = ParseObject(followLink("/games/5000/os/osx/rootManifests", token).body);
    ASSERT_TRUE(root);
    Poco::JSON::Object::Ptr product = root->getObject("product");
    EXPECT_EQ("Test Game", product->getValue<std::string>("installDirectory"));
    EXPECT_EQ("5000", product->getValue<std::string>("rootGameID"));
    EXPECT_EQ(1400000000u, product->getValue<Poco::UInt64>("timestamp"));
    EXPECT_EQ("setup.sh", product->getArray("support_commands")->getObject(0)->getValue<std::string>("executable"));
    // The base game and the add-on are both listed, although this account owns only the base game.
    EXPECT_EQ(2u, product->getArray("gameIDs")->size());
    Poco::JSON::Array::Ptr depots = product->getArray("depots");
    // Four depots from the description plus the redistributable, which is appended after them at
    // index 4.
    ASSERT_EQ(5u, depots->size());
    EXPECT_EQ("base_1400000000.json", depots->getObject(0)->getValue<std::string>("manifest"));
    EXPECT_FALSE(depots->getObject(0)->has("languages"));  // neutral by omission
    EXPECT_EQ("en", depots->getObject(1)->getArray("languages")->get(0).toString());
    EXPECT_EQ("5001", depots->getObject(3)->getArray("gameIDs")->get(0).toString());
    EXPECT_EQ("runtime", depots->getObject(4)->getValue<std::string>("redist"));
    EXPECT_EQ("install.sh", depots->getObject(4)->getValue<std::string>("executable"));

    // Base depot: folders before their contents, links, executables, sizes and MD5s of the source.
    Poco::JSON::Object::Ptr base = ParseObject(followLink("/games/5000/os/osx/manifests/base_1400000000.json", token).body);
    ASSERT_TRUE(base);
    Poco::JSON::Array::Ptr items = base->getObject("depot")->getArray("files");
    std::vector<std::string> paths;
    for (size_t i = 0; i < items->size(); ++i) paths.push_back(items->getObject(static_cast<unsigned>(i))->getValue<std::string>("path"));
    // The fixed indexes used below refer to this order, so a change in sorting shows up here
    // first. The parent folders "bin" and "data" get items of their own, which lets an installer
    // create them before it writes into them.
    EXPECT_EQ((std::vector<std::string>{"bin", "bin/run.sh", "bin/start", "data", "data/alpha.txt", "data/empty.bin"}), paths);
    EXPECT_TRUE(items->getObject(0)->getValue<bool>("directory"));
    // The target is stored as the link holds it, relative to its own folder, and not as
    // bin/run.sh.
    EXPECT_EQ("run.sh", items->getObject(2)->getValue<std::string>("target"));
    EXPECT_TRUE(items->getObject(2)->has("symlinkType"));
    EXPECT_TRUE(items->getObject(1)->getValue<bool>("executable"));
    Poco::JSON::Object::Ptr alpha = items->getObject(4);
    EXPECT_EQ(3000000u, alpha->getValue<Poco::UInt64>("size"));
    EXPECT_EQ(Md5(Text("alpha", 3000000)), alpha->getValue<std::string>("hash"));
    // The base depot is not compressed, so its url has no .zip, in contrast to the compressed
    // depot's files.
    EXPECT_EQ(std::string::npos, alpha->getValue<std::string>("url").find(".zip"));
    EXPECT_EQ(0u, alpha->getValue<std::string>("url").find("5000/"));
    Poco::JSON::Object::Ptr empty = items->getObject(5);
    EXPECT_EQ(0u, empty->getValue<Poco::UInt64>("size"));
    // With no bytes to fetch there is nothing to link to, so a client must create the file without
    // a download.
    EXPECT_EQ("", empty->getValue<std::string>("url"));

    // Unknown manifests and names that try to leave the store's folders are not found.
    for (const char* path : {"/games/5000/os/osx/manifests/nope.json", "/games/5000/os/osx/manifests/..%2F..%2Fstate.json",
                             "/games/5000/os/osx/manifests/%2E%2E"}) {
        EXPECT_EQ(404, authorized(https(path), token).status) << path;
    }
    // These routes are asked without a token. They check that decoding a path does not lead from
    // the manifests or the card folder to a state file.
    for (const char* path : {"/cdn/manifests/5000/..%2Fstate.json", "/cdn/manifests/5000/../state.json",
                             "/gameview/dist/5000/..%2F..%2Fproducts%2F5000%2Fstate.json"}) {
        EXPECT_EQ(404, m_client->fetch(https(path)).status) << path;
    }
}

TEST_F(StoreEmulatorTest, SecureLinksServeExactlyTheRequestedBytes)
{
    const std::string token = signIn("owner", "owner-pass");
    const std::string alpha = Text("alpha", 3000000);
    Poco::JSON::Object::Ptr item = fileItem("base", "data/alpha.txt", token);
    ASSERT_TRUE(item);
    // One link serves all the rows below, so a secure link can be used more than once while it is
    // valid.
    const std::string link = fileLink(item, token);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(0u, link.find("https://" + m_emulator.httpsAddress() + "/cdn/"));

    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    // The object is 3000000 bytes long, with its last byte at 2999999. An end beyond that is cut
    // back, so 2999999-5000000 yields one byte, but a start at 3000000 cannot be met. The long
    // numbers are chosen around 2^64: wrapped, 18446744073709551626 would become 10 and pass as
    // the valid range 0-10.
    const std::vector<Case> cases = {
        {"bytes=1048576-2097151", 206, alpha.substr(1048576, 1048576), "bytes 1048576-2097151/3000000"},
        {"bytes=2097152-", 206, alpha.substr(2097152), "bytes 2097152-2999999/3000000"},
        {"bytes=-10", 206, alpha.substr(2999990), "bytes 2999990-2999999/3000000"},
        {"bytes=2999999-5000000", 206, alpha.substr(2999999), "bytes 2999999-2999999/3000000"},
        {"bytes=3000000-3000001", 416, "", "bytes */3000000"},
        {"", 200, alpha, ""},
        // Anything but one satisfiable range is the client's mistake and must not pass as the
        // whole object: 416, also where a number would wrap around 64 bits.
        {"bytes=5-1", 416, "", "bytes */3000000"},
        {"bytes=0-9,20-29", 416, "", "bytes */3000000"},
        {"bytes=18446744073709551616-18446744073709551617", 416, "", "bytes */3000000"},
        {"bytes=0-18446744073709551626", 416, "", "bytes */3000000"},
        {"bytes=-18446744073709551617", 416, "", "bytes */3000000"},
        {"bytes=1-2-3", 416, "", "bytes */3000000"},
        {"bytes=a-b", 416, "", "bytes */3000000"},
        {"bytes=-", 416, "", "bytes */3000000"},
        {"bytes=-0", 416, "", "bytes */3000000"},
        {"bytes=+1-2", 416, "", "bytes */3000000"},
        {"items=0-9", 416, "", "bytes */3000000"},
        {"bytes=", 416, "", "bytes */3000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Range: " + c.range);
        std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + token}};
        // The row with an empty range sends no Range header and expects the whole object with 200
        // and no Content-Range.
        if (!c.range.empty()) headers.emplace_back("Range", c.range);
        const Reply reply = m_client->fetch(link, "GET", headers);
        EXPECT_EQ(c.status, reply.status) << c.range << reply.error;
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print up to three megabytes
        // of text on a failure. The message gives the length instead.
        EXPECT_TRUE(reply.body == c.body) << c.range << ": " << reply.body.size() << " bytes";
        EXPECT_EQ(c.contentRange, reply.header("content-range")) << c.range;
    }

    // A packed depot: each file at its own offset inside one object.
    const std::string token2 = signIn("buyer", "buyer-pass");
    Poco::JSON::Object::Ptr two = fileItem("addon", "levels/two.lvl", token2);
    ASSERT_TRUE(two);
    const uint64_t offset = two->getValue<Poco::UInt64>("offset");
    EXPECT_EQ(700u, offset);
    // The file is 900 bytes long, so its last byte is at offset + 899. With offset 700 the range
    // is 700-1599, which must contain nothing of the file stored before it.
    const Reply slice = m_client->fetch(fileLink(two, token2), "GET",
                                        {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + 899)}});
    EXPECT_EQ(206, slice.status);
    EXPECT_EQ(Text("two", 900), slice.body);
}

TEST_F(StoreEmulatorTest, CompressedFilesAreStoredAsSixMebibyteZipParts)
{
    const std::string token = signIn("owner", "owner-pass");
    Poco::JSON::Object::Ptr item = fileItem("big", "data/big.pak", token);
    ASSERT_TRUE(item);
    // The content is generated again from the same size and seed, so the test can compare it
    // without keeping a copy on disk. This works only while the generator gives the same bytes for
    // the same arguments.
    const std::string content = Publisher::GeneratedContent(kBigSize, kBigSeed);
    EXPECT_EQ(kBigSize, item->getValue<Poco::UInt64>("size"));
    // Size and hash describe the inflated file, while the sizes in "parts" below describe the
    // stored archives. Mixing the two would give wrong ranges.
    EXPECT_EQ(Md5(content), item->getValue<std::string>("hash"));
    EXPECT_NE(std::string::npos, item->getValue<std::string>("url").find(".zip"));
    EXPECT_EQ(6291456u, item->getValue<Poco::UInt64>("partSize"));
    Poco::JSON::Array::Ptr parts = item->getArray("parts");
    ASSERT_EQ(2u, parts->size());

    // Each stored part, fetched by its range, is a zip with one entry holding its slice of the file.
    const std::string link = fileLink(item, token);
    // The manifest gives the place of the first part only; the later ones follow from adding up
    // the stored sizes.
    uint64_t start = item->getValue<Poco::UInt64>("offset");
    std::string rebuilt;
    for (size_t i = 0; i < parts->size(); ++i) {
        const uint64_t stored = parts->get(i).convert<Poco::UInt64>();
        const Reply part = m_client->fetch(
            link, "GET", {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(start + stored - 1)}});
        ASSERT_EQ(206, part.status) << i;
        // The length is asserted before inflating, so a wrong range is reported as such and not as
        // an unreadable archive.
        ASSERT_EQ(stored, part.body.size());
        const std::string inflated = InflateSingleEntry(part.body);
        // The first part holds a full 6291456 bytes and the second the remaining 6292456 - 6291456
        // = 1000.
        EXPECT_EQ(i == 0 ? 6291456u : 1000u, inflated.size()) << i;
        rebuilt += inflated;
        start += stored;
    }
    // Joining the parts in manifest order must give the original bytes. This also catches parts
    // that have the right sizes but the wrong order.
    EXPECT_TRUE(rebuilt == content);
}

TEST_F(StoreEmulatorTest, SecureLinksAreRefusedWhenUnownedForgedOrExpired)
{
    const std::string owner = signIn("owner", "owner-pass");
    const std::string buyer = signIn("buyer", "buyer-pass");
    // The item is read with the buyer's token, since only that account has the add-on. The owner
    // then asks for the same file by its exact path, so the refusal is not caused by a wrong name.
    Poco::JSON::Object::Ptr addonFile = fileItem("addon", "levels/one.lvl", buyer);
    ASSERT_TRUE(addonFile);
    const std::string url = addonFile->getValue<std::string>("url");
    const std::string depotPath = "/games/5000/os/osx/depots/1400000000/" + url.substr(url.rfind('/') + 1);

    // The add-on's file belongs to a game the owner does not have.
    EXPECT_EQ(403, authorized(https(depotPath), owner).status);
    EXPECT_EQ(200, authorized(https(depotPath), buyer).status);
    // The name is valid but no publication has this timestamp, so the timestamp in the path is
    // checked too. The next request reverses that: a known timestamp with an unknown name.
    EXPECT_EQ(404, authorized(https("/games/5000/os/osx/depots/1300000000/" + url.substr(url.rfind('/') + 1)), buyer).status);
    EXPECT_EQ(404, authorized(https("/games/5000/os/osx/depots/1400000000/unknown"), buyer).status);
    EXPECT_EQ(401, m_client->fetch(https(depotPath)).status);

    const std::string link = secureLink(depotPath, buyer);
    // Fetched without a token, which shows that the signed link is enough by itself. It also
    // proves the link good before the changed copies of it are tried.
    ASSERT_EQ(200, m_client->fetch(link).status);
    std::string forged = link;
    // Swaps the last character for one that is sure to differ: a 0 becomes 1, and anything else
    // becomes 0. Writing a fixed character could leave the link as it was.
    forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
    const Reply refused = m_client->fetch(forged);
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ("invalid_signature", ParseObject(refused.body)->getValue<std::string>("error"));
    // Cutting at the question mark removes the query and with it the signature, so the bare path
    // must not serve the file.
    EXPECT_EQ(403, m_client->fetch(link.substr(0, link.find('?'))).status);

    StoreSettings settings = m_emulator.settings();
    // A negative lifetime makes a new link expired when it is issued, so the test does not have to
    // wait. The link is correctly signed, which is why the error must be link_expired and not
    // invalid_signature.
    settings.secureLinkLifetime = -5;
    m_emulator.setSettings(settings);
    const Reply expired = m_client->fetch(secureLink(depotPath, buyer));
    EXPECT_EQ(403, expired.status);
    EXPECT_EQ("link_expired", ParseObject(expired.body)->getValue<std::string>("error"));
}

// Takes the route a client takes for a shared package: the repository names a manifest, the
// manifest names a file, and the file's url supplies the secure link request.
TEST_F(StoreEmulatorTest, RedistributablesComeFromTheRepository)
{
    const std::string token = signIn("owner", "owner-pass");
    Poco::JSON::Object::Ptr repository = ParseObject(followLink("/redists/packages/manifests/files/repository.json", token).body);
    ASSERT_TRUE(repository);
    Poco::JSON::Array::Ptr depots = repository->getObject("product")->getArray("depots");
    ASSERT_EQ(1u, depots->size());
    // In the repository the redistributable's own name stands where a product's depot lists its
    // game ids.
    EXPECT_EQ("runtime", depots->getObject(0)->getArray("gameIDs")->get(0).toString());
    const std::string manifestName = depots->getObject(0)->getValue<std::string>("manifest");

    Poco::JSON::Object::Ptr manifest = ParseObject(followLink("/redists/packages/manifests/files/" + manifestName, token).body);
    ASSERT_TRUE(manifest);
    Poco::JSON::Array::Ptr items = manifest->getObject("depot")->getArray("files");
    // Folders come before their contents, so with a single file in the package the last item is
    // that file and the one before it is the folder lib.
    Poco::JSON::Object::Ptr library = items->getObject(static_cast<unsigned>(items->size() - 1));
    EXPECT_EQ("lib/rt.so", library->getValue<std::string>("path"));
    const std::string url = library->getValue<std::string>("url");
    ASSERT_EQ(0u, url.find("runtime/"));

    // The file's url splits into the folder and name of its secure link request.
    const std::string link = secureLink("/redists/packages/runtime/files/" + url.substr(url.find('/') + 1), token);
    // The url has the form "runtime/" and a key. The first part becomes a folder in the request
    // path and only the rest is appended. The link is then fetched without a token.
    const Reply file = m_client->fetch(link);
    EXPECT_EQ(200, file.status);
    EXPECT_EQ(Text("runtime", 5000), file.body);
    EXPECT_EQ(404, authorized(https("/redists/packages/runtime/files/unknown"), token).status);
}

TEST_F(StoreEmulatorTest, GameCardsAndProblemReportsAreServedOnThePlainPort)
{
    // The product's own page; a generated one for a game without; 404 for unknown games.
    EXPECT_NE(std::string::npos, m_client->fetch(http("/gameview/dist/5000/index.html")).body.find("own card"));
    // This product names no game card, which brings out the generated page. Its name contains
    // angle brackets to check that they are escaped there, and its depot borrows the english
    // folder written in SetUp.
    WriteFile(m_source.file("other.json"),
              R"({"gameId": "6000", "installDirectory": "Other", "name": "Other <Game>",
                  "depots": [{"name": "d", "folder": "english", "gameIDs": ["6000"]}]})");
    std::string error;
    ASSERT_TRUE(m_emulator.publishProduct(m_source.file("other.json"), m_published, error)) << error;
    const Reply generated = m_client->fetch(http("/gameview/dist/6000/index.html"));
    EXPECT_EQ(200, generated.status);
    // The generated page has to define this function, not just show the name.
    EXPECT_NE(std::string::npos, generated.body.find("function receiveMessage"));
    EXPECT_NE(std::string::npos, generated.body.find("Other &lt;Game&gt;"));
    EXPECT_EQ(404, m_client->fetch(http("/gameview/dist/7000/index.html")).status);

    // A report form as the reporter posts it: JSON message plus a Base64 log snippet in CRLF lines.
    const std::string log = Text("log line", 200);
    std::ostringstream encoded;
    // The encoder breaks its output into lines, which the service has to accept when it decodes
    // the snippet.
    Poco::Base64Encoder encoder(encoded);
    encoder << log;
    // close() writes out the last incomplete group and its padding. The log is 200 bytes, 66
    // groups of three and two left over, so without it the end would be missing and the decoded
    // text would not match.
    encoder.close();
    Poco::Net::HTMLForm form;
    form.set("problem_message", R"({"Arguments": {"gid": "5000"}, "ProblemReport": "Hash-Mismatch"})");
    form.set("log_snippet", encoded.str());
    std::ostringstream body;
    // Writing the form encodes the Base64 plus signs and line breaks, which would otherwise be
    // changed when the service reads the form.
    form.write(body);
    EXPECT_EQ(200, m_client->fetch(http("/problem.php"), "POST", {}, body.str(), "application/x-www-form-urlencoded").status);
    const std::vector<ProblemReport> reports = m_emulator.problemReports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("/problem.php", reports[0].path);
    EXPECT_NE(std::string::npos, reports[0].problemMessage.find("Hash-Mismatch"));
    EXPECT_TRUE(reports[0].logSnippetValid);
    // The report keeps the decoded snippet, so the comparison covers the whole way from encoder
    // through form to store.
    EXPECT_EQ(log, reports[0].logText);
}

TEST_F(StoreEmulatorTest, RepublishingServesTheNewManifestAndKeepsEarlierFilesReachable)
{
    const std::string token = signIn("owner", "owner-pass");
    // Read before the second publication, so that the item carries the url of the old content.
    Poco::JSON::Object::Ptr oldAlpha = fileItem("base", "data/alpha.txt", token);
    ASSERT_TRUE(oldAlpha);

    WriteFile(m_source.file("base/data/alpha.txt"), "changed");
    std::string description = ReadFile(m_source.file("description.json"));
    // The timestamp is the only place where these ten digits occur, so replacing the first match
    // is enough. A new timestamp gives the manifests new names, which is what lets both sets exist
    // side by side.
    description.replace(description.find("1400000000"), 10, "1500000000");
    std::string error;
    // The description is passed as text, so the folder that its relative paths start from has to
    // be given separately.
    ASSERT_TRUE(m_emulator.publishProductJson(description, m_source.path(), m_published, error)) << error;
    EXPECT_EQ(1500000000u, m_published.timestamp);

    Poco::JSON::Object::Ptr root = ParseObject(followLink("/games/5000/os/osx/rootManifests", token).body);
    ASSERT_TRUE(root);
    EXPECT_EQ(1500000000u, root->getObject("product")->getValue<Poco::UInt64>("timestamp"));
    Poco::JSON::Object::Ptr base = ParseObject(followLink("/games/5000/os/osx/manifests/base_1500000000.json", token).body);
    ASSERT_TRUE(base);
    // Index 4 is data/alpha.txt, in the same order as in the first publication, since the set of
    // files has not changed.
    Poco::JSON::Object::Ptr newAlpha = base->getObject("depot")->getArray("files")->getObject(4);
    EXPECT_EQ(Md5("changed"), newAlpha->getValue<std::string>("hash"));

    // An installation that started on the earlier manifest can still finish.
    const std::string url = oldAlpha->getValue<std::string>("url");
    // Built from the old timestamp and the old url, as a client would do that still works from the
    // earlier manifest.
    const std::string link = secureLink("/games/5000/os/osx/depots/1400000000/" + url.substr(url.rfind('/') + 1), token);
    const Reply reply = m_client->fetch(link, "GET", {{"Range", "bytes=0-4"}});
    EXPECT_EQ(206, reply.status);
    // The first five bytes tell the versions apart: the old content starts with "alpha", the new
    // one is "changed".
    EXPECT_EQ("alpha", reply.body);
}

// Each step arms a rule, makes the requests it should affect and uses it up before the next step.
// The steps share one emulator and one log, so a rule left over would disturb the steps after it
// and the list checked at the end.
TEST_F(StoreEmulatorTest, EveryFaultKindChangesTheAnswerAsArmed)
{
    const std::string token = signIn("owner", "owner-pass");
    const std::string config = https("/orvane-client-config.json");
    const std::string expected = m_client->fetch(config).body;

    // A status N times, then the real answer again.
    FaultRule status;
    status.kind = FaultKind::Status;
    // The star stands for the rest of the path, so this also covers the configuration of a
    // channel.
    status.route = "/orvane-client-config*";
    status.status = 503;
    status.times = 2;
    m_emulator.faults().add(status);
    EXPECT_EQ(503, m_client->fetch(config).status);
    EXPECT_EQ(503, m_client->fetch(config).status);
    EXPECT_EQ(200, m_client->fetch(config).status);
    // Other routes and other methods are untouched.
    status.method = "POST";
    status.times = 0;
    // The rule is armed for POST, so the GET after it must pass. It is not used up by that, which
    // is why the rules are cleared before the next step.
    m_emulator.faults().add(status);
    EXPECT_EQ(200, m_client->fetch(config).status);
    m_emulator.faults().clear();

    // A delay.
    FaultRule delay;
    delay.kind = FaultKind::Delay;
    delay.route = "/orvane-client-config.json";
    delay.delayMs = 400;
    m_emulator.faults().add(delay);
    // A steady clock is used because it cannot jump when the system time is set, which could make
    // the delay look shorter or longer.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(200, m_client->fetch(config).status);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));

    // A short body, consistently framed: one byte missing at the end of the range.
    const std::string alpha = Text("alpha", 3000000);
    const std::string link = fileLink(fileItem("base", "data/alpha.txt", token), token);
    FaultRule shortBody;
    shortBody.kind = FaultKind::ShortBody;
    shortBody.route = "/cdn/depots/*";
    m_emulator.faults().add(shortBody);
    Reply reply = m_client->fetch(link, "GET", {{"Range", "bytes=0-1048575"}});
    EXPECT_EQ(206, reply.status) << reply.error;
    // The range asked for 1048576 bytes and one fewer arrives, yet the client sees no error. Only
    // a check against the expected length can notice this fault.
    EXPECT_TRUE(reply.body == alpha.substr(0, 1048575));

    // A corrupted byte: exactly one byte differs, where asked.
    FaultRule corrupt;
    corrupt.kind = FaultKind::CorruptByte;
    corrupt.route = "/cdn/depots/*";
    // The range below starts at 0, so byte 1000 of the answer is also byte 1000 of the file and
    // can be compared with alpha directly.
    corrupt.byteOffset = 1000;
    m_emulator.faults().add(corrupt);
    reply = m_client->fetch(link, "GET", {{"Range", "bytes=0-1048575"}});
    // The full length is asserted first: this fault must not change the size, and the loop below
    // compares position by position.
    ASSERT_EQ(1048576u, reply.body.size());
    size_t differing = 0;
    for (size_t i = 0; i < reply.body.size(); ++i) differing += reply.body[i] != alpha[i] ? 1 : 0;
    EXPECT_EQ(1u, differing);
    EXPECT_NE(alpha[1000], reply.body[1000]);

    // A dropped connection, before any answer and in the middle of the body.
    FaultRule drop;
    drop.kind = FaultKind::DropConnection;
    drop.route = "/cdn/depots/*";
    m_emulator.faults().add(drop);
    reply = m_client->fetch(link);
    // Status 0 is how the test client reports that no complete answer arrived; the error text
    // holds the reason.
    EXPECT_EQ(0, reply.status);
    EXPECT_FALSE(reply.error.empty());
    // The same rule is armed again with an offset, which moves the break from before the answer to
    // inside the body. At most 4096 bytes may have arrived by then.
    drop.byteOffset = 4096;
    m_emulator.faults().add(drop);
    reply = m_client->fetch(link);
    EXPECT_EQ(0, reply.status);
    EXPECT_LE(reply.body.size(), 4096u);
    EXPECT_EQ(200, m_client->fetch(link).status);  // every fault above was armed once

    // A 401 once: the token it carried is dead from then on; a new sign-in works.
    FaultRule expire;
    expire.kind = FaultKind::ExpireToken;
    expire.route = "/licences";
    m_emulator.faults().add(expire);
    EXPECT_EQ(401, authorized(https("/licences?gameId=5000"), token).status);
    // The rule was used up by the request before, so this second 401 comes from the token itself,
    // which the fault has made invalid.
    EXPECT_EQ(401, authorized(https("/licences?gameId=5000"), token).status);
    EXPECT_EQ(200, authorized(https("/licences?gameId=5000"), signIn("owner", "owner-pass")).status);

    // The log names the faults each answer got.
    std::vector<std::string> applied;
    for (const LoggedRequest& entry : m_emulator.requestLog().entries()) {
        for (const auto& fault : entry.faults) applied.push_back(fault);
    }
    // Entries are read in the order of the requests. Answers without a fault add nothing, and the
    // second 401 is absent because no rule caused it.
    EXPECT_EQ((std::vector<std::string>{"status", "status", "delay", "short-body", "corrupt-byte", "drop-connection",
                                        "drop-connection", "expire-token"}),
              applied);
}

TEST_F(StoreEmulatorTest, RequestLogRecordsWhatEachClientSent)
{
    // Cleared first so that the checks below can rely on exactly two entries and on numbering that
    // starts at 1.
    m_emulator.requestLog().clear();
    // Sends pairs in the query and a different text as the body, so the log can be seen to keep
    // the two apart.
    const Reply reply = m_client->fetch(tokenUrl("grant_type=password&username=owner&password=owner-pass"), "POST",
                                        {{"X-Test-Header", "marker"}, {"Accept", "application/json"}}, "body=1",
                                        "application/x-www-form-urlencoded");
    EXPECT_EQ(200, reply.status);
    m_client->fetch(http("/gameview/dist/5000/index.html"));
    // Admin routes are not part of the log.
    m_client->fetch(http("/_emulator/requests"));

    // An entry appears before its answer is finished and has status 0 until then. Waiting for the
    // second entry's status keeps the checks from reading a half-filled record.
    ASSERT_TRUE(m_emulator.requestLog().waitUntil(
        [](const std::vector<LoggedRequest>& entries) { return entries.size() >= 2 && entries[1].status != 0; },
        std::chrono::seconds(5)));
    const std::vector<LoggedRequest> entries = m_emulator.requestLog().entries();
    // Three requests were made but only two are logged, which shows that the admin request left no
    // entry.
    ASSERT_EQ(2u, entries.size());
    const LoggedRequest& token = entries[0];
    EXPECT_EQ(1u, token.sequence);
    EXPECT_EQ("https", token.listener);
    EXPECT_EQ("POST", token.method);
    EXPECT_EQ("/token", token.path);
    EXPECT_NE(std::string::npos, token.query.find("grant_type=password&username=owner&password=owner-pass"));
    // The header was sent as X-Test-Header and is asked for in lower case, so the lookup must
    // ignore case.
    EXPECT_EQ("marker", token.header("x-test-header"));
    EXPECT_EQ("application/json", token.header("Accept"));
    EXPECT_EQ("body=1", token.body);
    EXPECT_EQ(200, token.status);
    EXPECT_EQ("http", entries[1].listener);
    EXPECT_EQ("/gameview/dist/5000/index.html", entries[1].path);
    EXPECT_EQ(200, entries[1].status);
}

TEST_F(StoreEmulatorTest, StopEndsWaitingRequestsAndReleasesThePorts)
{
    // No route is set, so the delay also applies to the configuration request below. At 60 seconds
    // it is far longer than the test is willing to wait.
    FaultRule delay;
    delay.kind = FaultKind::Delay;
    delay.delayMs = 60000;
    delay.times = 0;
    m_emulator.faults().add(delay);
    const std::string url = https("/orvane-client-config.json");
    Reply reply;
    // The thread writes to reply through a reference, so the test must not read it before the
    // join.
    std::thread waiting([&] { reply = m_client->fetch(url); });
    // The entry proves that the request has reached the emulator. Stopping earlier could simply
    // refuse the connection and would not test a waiting request.
    ASSERT_TRUE(m_emulator.requestLog().waitUntil([](const std::vector<LoggedRequest>& e) { return !e.empty(); },
                                                  std::chrono::seconds(10)));
    // Read while the emulator is running, since the second one has to be given this exact number.
    const uint16_t port = m_emulator.httpsPort();
    const auto before = std::chrono::steady_clock::now();
    m_emulator.stop();
    waiting.join();
    // Stopping must cut the delay short: ten seconds is well below the sixty the request would
    // otherwise be held.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(m_emulator.running());
    EXPECT_NE(200, reply.status);

    // The same port can be taken again at once.
    EmulatorOptions options;
    options.dataDir = m_data.path();
    options.certificateFile = m_certificates.serverCertFile;
    options.privateKeyFile = m_certificates.serverKeyFile;
    // Asking for this port instead of any free one is the point of the restart: it fails if the
    // first emulator still holds it.
    options.httpsPort = port;
    StoreEmulator again;
    std::string error;
    ASSERT_TRUE(again.start(options, error)) << error;
    EXPECT_EQ(port, again.httpsPort());
    // The same url works again, as host, port and certificate are unchanged. The configuration
    // needs no token, so the new emulator does not need the accounts.
    EXPECT_EQ(200, m_client->fetch(url).status);
}

TEST(StoreEmulatorStartTest, RefusesWhatItCannotServe)
{
    TempDir directory;
    const TestCertificates certificates = GenerateTestCertificates(directory.path());
    // The file lies in the data folder under the name store.json, so the row that uses this folder
    // meets it without naming a store file.
    WriteFile(directory.file("bad/store.json"), R"({"accounts": [{"userId": "not-a-number", "username": "x"}]})");
    struct Case {
        const char* name;
        std::string dataDir;
        std::string certificate;
        std::string storeFile;
    };
    // Each row breaks one thing and keeps the rest usable, so a refusal can be traced to the cause
    // in its name.
    const std::vector<Case> cases = {
        {"no data folder", "", certificates.serverCertFile, ""},
        {"missing certificate", directory.file("data"), directory.file("none.pem"), ""},
        {"invalid account", directory.file("bad"), certificates.serverCertFile, ""},
        {"missing store file", directory.file("data"), certificates.serverCertFile, directory.file("none.json")},
    };
    for (const Case& c : cases) {
        EmulatorOptions options;
        options.dataDir = c.dataDir;
        options.certificateFile = c.certificate;
        options.privateKeyFile = certificates.serverKeyFile;
        options.storeFile = c.storeFile;
        StoreEmulator emulator;
        std::string error;
        // A refused start must return false, explain itself and leave nothing running. A new
        // emulator for each row keeps one failure from influencing the next.
        EXPECT_FALSE(emulator.start(options, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_FALSE(emulator.running()) << c.name;
    }
}

// Works on the publisher alone, without a running emulator. Each description has one fault, and
// the checks at the end show that a correct one passes and that the refused ones left no product
// behind.
TEST(StoreEmulatorPublisherTest, RefusesDescriptionsThatLeaveTheirFolderOrCannotBeInstalled)
{
    TempDir source;
    TempDir data;
    // The file a.txt and the folder x are there to clash with: later rows generate a file under
    // each of these names.
    WriteFile(source.file("files/a.txt"), "a");
    WriteFile(source.file("files/x/y.txt"), "y");
    // A correct depot list shared by the rows whose fault lies elsewhere, so the depot cannot be
    // the cause of their refusal.
    const std::string depot = R"("depots": [{"name": "d", "folder": "files", "gameIDs": ["1"]}])";
    // Paths are judged by where they lead, as in a/../../b, which climbs out of its folder
    // although it begins inside it. The clash rows cover duplicate names as well as a name used
    // for both a file and a folder, which no disk could hold.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no game id", R"({"installDirectory": "X", "depots": [{"name": "d", "folder": "files", "gameIDs": ["1"]}]})"},
        {"unsafe game id", R"({"gameId": "../1", "installDirectory": "X", "depots": [{"name": "d", "folder": "files", "gameIDs": ["1"]}]})"},
        {"no depots", R"({"gameId": "1", "installDirectory": "X", "depots": []})"},
        {"folder outside", R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "folder": "../x", "gameIDs": ["1"]}]})"},
        {"absolute folder", R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "folder": "/etc", "gameIDs": ["1"]}]})"},
        {"generated outside",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "a/../../b", "size": 1}]}]})"},
        {"depot without games", R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "folder": "files"}]})"},
        {"not JSON", "{"},
        {"game id not decimal", R"({"gameId": "game1", "installDirectory": "X", )" + depot + "}"},
        {"depot game id not decimal", R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "folder": "files", "gameIDs": ["1a"]}]})"},
        {"listed game id not decimal", R"({"gameId": "1", "installDirectory": "X", "gameIDs": [{"gameID": "-2"}], )" + depot + "}"},
        {"install folder with ..", R"({"gameId": "1", "installDirectory": "Games/../../x", )" + depot + "}"},
        {"install folder is ..", R"({"gameId": "1", "installDirectory": "..", )" + depot + "}"},
        {"absolute install folder", R"({"gameId": "1", "installDirectory": "/Applications/X", )" + depot + "}"},
        {"generated path twice",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": 1}, {"path": "b", "size": 2}]}]})"},
        {"generated path also in the folder",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "folder": "files", "gameIDs": ["1"], "generated": [{"path": "a.txt", "size": 1}]}]})"},
        {"file that is also a folder",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": 1}, {"path": "b/c", "size": 1}]}]})"},
        {"folder that is also a file",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "folder": "files", "gameIDs": ["1"], "generated": [{"path": "x", "size": 1}]}]})"},
        {"fractional size",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": 1.5}]}]})"},
        {"negative size",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": -1}]}]})"},
        {"size as text",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": "10"}]}]})"},
        {"size over the limit",
         R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": 4611686018427387904}]}]})"},
        {"redistributable without files", R"({"gameId": "1", "installDirectory": "X", )" + depot + R"(, "redistributables": [{"redist": "rt"}]})"},
        {"redistributable with an empty folder",
         R"({"gameId": "1", "installDirectory": "X", )" + depot + R"(, "redistributables": [{"redist": "rt", "generated": []}]})"},
    };
    Publisher::Limits limits;
    // One MiB, so the size rows can be refused without writing much, and the accepted description
    // at the end can sit exactly on the limit.
    limits.maxGeneratedSize = 1024 * 1024;
    Publisher publisher{StoreLayout(data.path()), limits};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Publisher::PublishedProduct result;
        std::string error;
        // The same publisher handles all the rows, so a refusal must also leave it able to take
        // the next description.
        EXPECT_FALSE(publisher.publishProductJson(c.second, source.path(), result, error));
        EXPECT_FALSE(error.empty());
    }
    // Without a size limit, the free space still refuses a file that cannot fit, before writing.
    Publisher::Limits unlimited;
    // Switches the limit off in effect, so the size of 2^62 bytes, 4 EiB, gets past it and only
    // the check on free space is left to refuse it.
    unlimited.maxGeneratedSize = UINT64_MAX;
    {
        Publisher::PublishedProduct result;
        std::string error;
        EXPECT_FALSE(Publisher(StoreLayout(data.path()), unlimited)
                         .publishProductJson(R"({"gameId": "1", "installDirectory": "X", "depots": [{"name": "d", "gameIDs": ["1"], "generated": [{"path": "b", "size": 4611686018427387904}]}]})",
                                             source.path(), result, error));
        // The text is checked because a refusal alone would not show which of the two checks made
        // it.
        EXPECT_NE(std::string::npos, error.find("free space")) << error;
    }
    // The same description with the faults taken out publishes; a size at the limit is allowed.
    Publisher::PublishedProduct result;
    std::string error;
    // Uses game id 2, which keeps this success apart from the refused descriptions with id 1. The
    // generated file is 1048576 bytes, equal to the limit, so the comparison must let the limit
    // itself through.
    EXPECT_TRUE(publisher.publishProductJson(
        R"({"gameId": "2", "installDirectory": "Games/X", "gameIDs": [{"gameID": "2"}], "depots": [{"name": "d", "folder": "files", "gameIDs": ["2"], "generated": [{"path": "b", "size": 1048576}]}]})",
        source.path(), result, error))
        << error;
    // Many of the refused descriptions were for game 1. No state file may exist for it, so a
    // refusal does not leave a product that the store would take for published.
    Poco::File state(data.file("products/1/state.json"));
    EXPECT_FALSE(state.exists());
}

}  // namespace
