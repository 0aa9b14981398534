// The store emulator under the conditions that used to break it: file names the client's
// decompression refuses, clients that forget the body length, many idle keep-alive connections,
// large posts, credentials in the admin log, links in a game card folder, updater programs and
// grants that pile up. Each test shows a fault the emulator once had.
#include "store-emulator/StoreEmulator.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "utils/DecompressOneFile.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/Zip/ZipArchive.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace OrvaneEmulator;
using namespace OrvaneTest;

namespace {

// The description in SetUp and the request paths spell this id out again. If only this constant
// changed, the lstat check on the published card folder would look in another folder and pass
// without testing anything.
const char* const kGame = "7100";
// Six MiB, 6 * 1048576. The generated file in SetUp is 6291556 bytes long, 100 more than this, so
// it needs a second part.
const uint64_t kPartSize = 6291456;

// GoogleTest builds a new fixture for each test, so every test starts its own emulator on an empty
// data folder and sees no log entries, reports or grants left by another.
class StoreEmulatorRobustnessTest : public ::testing::Test {
protected:
    // The order matters: the certificates come before the client and emulator that read them, the
    // source files before the publish, and the account before the token issued to it. A fatal
    // assertion here makes GoogleTest skip the test body.
    void SetUp() override
    {
        m_certificates = GenerateTestCertificates(m_certificateDir.path());
        m_client.reset(new TestClient(m_certificates.caFile));
        // Two dots in a row stand inside this name, and "..hidden" below starts with them. At 3000
        // bytes this file fits in one part.
        WriteFile(m_source.file("files/save..1.dat"), std::string(3000, 's'));
        WriteFile(m_source.file("card/index.html"), "<html><body>card 0123456789</body></html>\n");
        WriteFile(m_outside.file("private.txt"), "outside the card folder\n");
        ::symlink(m_outside.file("private.txt").c_str(), m_source.file("card/private.txt").c_str());
        // The depot mixes a file from disk with one generated from a size and a seed, so the
        // two-part case needs no large source file. Its timestamp becomes part of the manifest
        // name, packed_1500000000.json.
        WriteFile(m_source.file("description.json"), R"({
          "gameId": "7100", "installDirectory": "Robust Game", "timestamp": 1500000000,
          "depots": [{"name": "packed", "folder": "files", "gameIDs": ["7100"], "compressed": true,
                      "generated": [{"path": "..hidden", "size": 6291556, "seed": 3}]}],
          "gamecard": "card"
        })");
        std::string error;
        ASSERT_TRUE(m_emulator.start(EmulatorOptionsFor(m_data.path(), m_certificates), error)) << error;
        ASSERT_TRUE(m_emulator.accounts().addAccount({"2001", "player", "player-pass", "", {"*"}, {}}));
        ASSERT_TRUE(m_emulator.publishProduct(m_source.file("description.json"), m_published, error)) << error;
        // The token comes straight from the account store, without a request to /token, so no
        // sign-in shows up in the request log that some tests examine.
        m_token = m_emulator.accounts().issueTokens("2001", 3600).accessToken;
    }

    std::string https(const std::string& path) const { return "https://" + m_emulator.httpsAddress() + path; }
    std::string http(const std::string& path) const { return "http://" + m_emulator.httpAddress() + path; }

    Reply authorized(const std::string& url) const
    {
        return m_client->fetch(url, "GET", {{"Authorization", "Bearer " + m_token}});
    }

    // The depot manifest's items by path.
    std::map<std::string, Poco::JSON::Object::Ptr> manifestItems() const
    {
        // Takes two requests: the products route answers with a link document, and the link in it
        // leads to the manifest. Either answer failing to parse gives an empty map, which the
        // caller notices by counting the items.
        std::map<std::string, Poco::JSON::Object::Ptr> items;
        Poco::JSON::Object::Ptr link =
            ParseObject(authorized(https("/games/7100/os/osx/manifests/packed_1500000000.json")).body);
        if (!link) return items;
        Poco::JSON::Object::Ptr manifest = ParseObject(authorized(link->getValue<std::string>("link")).body);
        if (!manifest) return items;
        Poco::JSON::Array::Ptr files = manifest->getObject("depot")->getArray("files");
        for (size_t i = 0; i < files->size(); ++i) {
            Poco::JSON::Object::Ptr item = files->getObject(static_cast<unsigned>(i));
            items[item->getValue<std::string>("path")] = item;
        }
        return items;
    }

    // Members are destroyed in reverse order of declaration, so the emulator goes before the
    // folders it works in. Keep the temporary folders declared above it.
    TempDir m_certificateDir;
    TempDir m_source;
    // A separate folder, so the target of the card's link lies outside the whole source tree and
    // not merely outside the card.
    TempDir m_outside;
    TempDir m_data;
    TestCertificates m_certificates;
    std::unique_ptr<TestClient> m_client;
    StoreEmulator m_emulator;
    Publisher::PublishedProduct m_published;
    std::string m_token;
};

// Sends `request` as raw bytes and returns what came back before the peer closed or went quiet.
std::string RawExchange(Poco::Net::StreamSocket& socket, const std::string& request)
{
    // The limit applies to each receive, not to the whole exchange, so a peer that stays silent
    // costs five seconds.
    socket.setReceiveTimeout(Poco::Timespan(5, 0));
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string answer;
    char buffer[4096];
    // POCO reports a receive timeout by throwing. The exception is swallowed so that whatever
    // arrived, perhaps nothing, is returned and the caller's comparison fails with that text in
    // its message.
    try {
        // Stops at the blank line that ends the headers, so the body may be missing or cut.
        // Searching the whole answer each time also finds a terminator split over two reads.
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const int got = socket.receiveBytes(buffer, sizeof(buffer));
            if (got <= 0) break;
            answer.append(buffer, static_cast<size_t>(got));
        }
    } catch (const Poco::Exception&) {
    }
    return answer;
}

// Rebuilds each file from the manifest alone: the part sizes give the ranges, each range is
// inflated on its own, and the joined result must match the manifest's size and MD5.
TEST_F(StoreEmulatorRobustnessTest, CompressedFilesWithDotsInTheirNamesInflateAndVerifyThroughTheClientDecompression)
{
    const auto items = manifestItems();
    // One item for the file on disk and one for the generated file. Neither lies in a subfolder,
    // so no folder items are added.
    ASSERT_EQ(2u, items.size());
    for (const auto& entry : items) {
        SCOPED_TRACE(entry.first);
        const Poco::JSON::Object::Ptr& item = entry.second;
        // The url starts with the game id, and substr(5) drops "7100/", which is five characters.
        // What remains is the name the depots route expects.
        Poco::JSON::Object::Ptr link = ParseObject(
            authorized(https("/games/7100/os/osx/depots/1500000000/" + item->getValue<std::string>("url").substr(5))).body);
        ASSERT_TRUE(link);
        Poco::JSON::Array::Ptr parts = item->getArray("parts");
        ASSERT_TRUE(parts);
        // Each part as the client will fetch it, inflated by the client's own decompression.
        std::ostringstream inflated;
        // The parts lie back to back, so each one starts where the stored sizes before it end. The
        // count begins at 0 because this depot is not packed and the file has an object to itself.
        uint64_t start = 0;
        for (size_t i = 0; i < parts->size(); ++i) {
            const uint64_t stored = parts->get(i).convert<Poco::UInt64>();
            // The link is fetched without an Authorization header, since the link itself carries
            // the permission. A range's end is inclusive: a part of 500 stored bytes at 0 is asked
            // for as bytes=0-499.
            const Reply part = m_client->fetch(link->getValue<std::string>("link"), "GET",
                                               {{"Range", "bytes=" + std::to_string(start) + "-" +
                                                              std::to_string(start + stored - 1)}});
            ASSERT_EQ(206, part.status) << part.error;
            std::istringstream archive(part.body);
            // Each part gets its own decompressor, but they all write to the same output stream,
            // which is what joins the parts in order.
            OrvaneClient::DecompressOneFile decompress(archive, inflated);
            const Poco::Zip::ZipArchive::FileHeaders entries = decompress.decompress();
            ASSERT_EQ(1u, entries.size());
            // The entry is named by the part's index, part0 and then part1, so the dots in the
            // file's own name never reach the check on entry names.
            EXPECT_EQ("part" + std::to_string(i), entries.begin()->first);
            start += stored;
        }
        EXPECT_EQ(item->getValue<Poco::UInt64>("size"), inflated.str().size());
        EXPECT_EQ(item->getValue<std::string>("hash"), Md5(inflated.str()));
    }
    EXPECT_EQ(2u, items.at("..hidden")->getArray("parts")->size());
    EXPECT_EQ(kPartSize + 100, items.at("..hidden")->getValue<Poco::UInt64>("size"));
}

// Raw sockets are used because an HTTP client class would not normally send a request this
// malformed. Each request ends after its headers as far as HTTP is concerned, as it declares no
// length.
TEST_F(StoreEmulatorRobustnessTest, RequestsWithoutABodyLengthAreAnsweredAtOnce)
{
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", m_certificates.caFile,
                                                             Poco::Net::Context::VERIFY_RELAXED, 9, false);
    struct Case {
        const char* name;
        bool secure;
        std::string request;
        std::string status;  // start of the status line: what the service answers an empty body
    };
    // The text after the blank line in the first two requests is not part of them, so the service
    // works with an empty body. The report is still accepted with 200, while the token request,
    // which names no client, gets 401.
    const std::vector<Case> cases = {
        {"report without length", false, "POST /problem.php HTTP/1.1\r\nHost: a\r\n\r\nproblem_message=x", "HTTP/1.1 200"},
        {"token without length", true, "POST /token HTTP/1.1\r\nHost: a\r\n\r\ngrant_type=password", "HTTP/1.1 401"},
        {"unknown method", true, "BREW /licences HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 405"},
        {"unknown method, plain", false, "BREW /gameview/dist/7100/index.html HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 405"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Poco::Net::SocketAddress address("127.0.0.1", c.secure ? m_emulator.httpsPort() : m_emulator.httpPort());
        std::unique_ptr<Poco::Net::StreamSocket> socket;
        if (c.secure) {
            socket.reset(new Poco::Net::SecureStreamSocket(address, "127.0.0.1", context));
        } else {
            socket.reset(new Poco::Net::StreamSocket(address));
        }
        // The receive timeout bounds the wait: the emulator used to hold such requests for a minute.
        const std::string answer = RawExchange(*socket, c.request);
        // find returns npos when the text is missing, so comparing with 0 demands that the answer
        // starts with this status. An empty answer after a timeout fails here too.
        EXPECT_EQ(0u, answer.find(c.status)) << answer;
    }
}

// Opens 64 connections on one listener, completes a request on each and leaves them open, then
// checks that one more client is still answered within five seconds.
TEST_F(StoreEmulatorRobustnessTest, ManyIdleKeepAliveConnectionsDoNotHoldUpANewRequest)
{
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", m_certificates.caFile,
                                                             Poco::Net::Context::VERIFY_RELAXED, 9, false);
    for (const bool secure : {true, false}) {
        SCOPED_TRACE(secure ? "https" : "http");
        const uint16_t port = secure ? m_emulator.httpsPort() : m_emulator.httpPort();
        const std::string path = secure ? "/orvane-client-config.json" : "/gameview/dist/7100/index.html";
        std::vector<std::unique_ptr<Poco::Net::HTTPClientSession>> idle;
        for (int i = 0; i < 64; ++i) {
            std::unique_ptr<Poco::Net::HTTPClientSession> session;
            if (secure) {
                session.reset(new Poco::Net::HTTPSClientSession("127.0.0.1", port, context));
            } else {
                session.reset(new Poco::Net::HTTPClientSession("127.0.0.1", port));
            }
            session->setKeepAlive(true);
            session->setTimeout(Poco::Timespan(20, 0));
            Poco::Net::HTTPRequest request("GET", path, Poco::Net::HTTPMessage::HTTP_1_1);
            session->sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::string body;
            // The body has to be read to its end: only then is the exchange complete and the
            // connection truly idle.
            Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
            ASSERT_EQ(200, response.getStatus()) << i;
            idle.push_back(std::move(session));  // stays connected, waiting for a next request
        }
        // A new client must not queue behind them; a short timeout makes waiting a failure.
        std::unique_ptr<Poco::Net::HTTPClientSession> fresh;
        if (secure) {
            fresh.reset(new Poco::Net::HTTPSClientSession("127.0.0.1", port, context));
        } else {
            fresh.reset(new Poco::Net::HTTPClientSession("127.0.0.1", port));
        }
        fresh->setTimeout(Poco::Timespan(5, 0));
        Poco::Net::HTTPRequest request("GET", path, Poco::Net::HTTPMessage::HTTP_1_1);
        // A newly made HTTPResponse already reports 200, so if the exchange throws, the status
        // check below would still pass. The ADD_FAILURE in the handler is what records that
        // failure.
        Poco::Net::HTTPResponse response;
        try {
            fresh->sendRequest(request);
            std::string body;
            Poco::StreamCopier::copyToString(fresh->receiveResponse(response), body);
        } catch (const Poco::Exception& e) {
            ADD_FAILURE() << e.displayText();
        }
        EXPECT_EQ(200, response.getStatus());
        // Closes the idle connections before the loop turns to the other listener, so each round
        // measures its own 64 and no more.
        for (auto& session : idle) session->reset();
    }
}

TEST_F(StoreEmulatorRobustnessTest, LargePostsLeaveOnlyTheStartOfTheirBodiesInTheLogAndReports)
{
    const std::string large(5 * 1024 * 1024, 'x');           // over the accepted body size
    // The field name and equals sign take 16 bytes, so this body is 16 + 92160 = 92176 bytes:
    // accepted by the service, yet far longer than what the log and the reports keep.
    const std::string accepted = "problem_message=" + std::string(90 * 1024, 'm');
    // Even rounds send the oversized body and odd rounds the accepted one, six of each. Refused
    // posts must be cut in the log just like accepted ones.
    for (int i = 0; i < 12; ++i) {
        const bool tooLarge = i % 2 == 0;
        const Reply reply = m_client->fetch(http("/problem.php"), "POST", {}, tooLarge ? large : accepted,
                                            "application/x-www-form-urlencoded");
        EXPECT_EQ(tooLarge ? 413 : 200, reply.status) << i << reply.error;
    }
    const auto entries = m_emulator.requestLog().entries();
    size_t posts = 0;
    for (const auto& entry : entries) {
        if (entry.method != "POST") continue;
        ++posts;
        EXPECT_LE(entry.body.size(), RequestLog::kBodyPrefix);
        // Only the stored text is cut; bodySize still gives the full length that was sent, so a
        // reader of the log can tell that something was left out.
        EXPECT_TRUE(entry.bodySize == large.size() || entry.bodySize == accepted.size()) << entry.bodySize;
    }
    EXPECT_EQ(12u, posts);
    for (const auto& report : m_emulator.problemReports()) EXPECT_LE(report.rawBody.size(), 4096u);

    // One read of the admin log stays small however much was posted.
    const Reply log = m_client->fetch(http("/_emulator/requests"), "GET", {{"X-Emulator-Key", m_emulator.adminKey()}});
    ASSERT_EQ(200, log.status);
    // The loop above posted six bodies of 5 MiB and six of about 90 KiB, over 30 MiB together,
    // while the log answer must stay under 256 KiB.
    EXPECT_LT(log.body.size(), 256u * 1024);

    // Many reports: the oldest go, the newest stay.
    for (size_t i = 0; i < StoreRouter::kMaxReports + 20; ++i) {
        ServiceRequest request;
        request.listener = Listener::Http;
        request.method = "POST";
        request.path = "/problem.php";
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = "problem_message=report-" + std::to_string(i);
        m_emulator.store().handle(request);
    }
    const auto reports = m_emulator.problemReports();
    ASSERT_EQ(StoreRouter::kMaxReports, reports.size());
    // The loop's last index is kMaxReports + 19, so this text proves that the newest report
    // survived and the dropping happened at the other end.
    EXPECT_EQ("report-" + std::to_string(StoreRouter::kMaxReports + 19), reports.back().problemMessage);
}

TEST(StoreEmulatorRequestLogTest, DropsTheOldestEntriesPastItsBounds)
{
    struct Case {
        const char* name;
        size_t maxEntries;
        size_t maxBytes;
        size_t bodySize;
    };
    // Each row puts the other bound out of reach: 1000 small entries come nowhere near 1 GiB, and
    // 1000 entries stay below 100000. A failure therefore points at the bound the row is named
    // after.
    const std::vector<Case> cases = {
        {"by count", 100, 1u << 30, 10},
        {"by bytes", 100000, 256 * 1024, 100000},  // each body is cut to its prefix first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLog log(c.maxEntries, c.maxBytes);
        uint64_t last = 0;
        for (int i = 0; i < 1000; ++i) {
            LoggedRequest entry;
            entry.method = "POST";
            entry.path = "/problem.php";
            entry.body = std::string(c.bodySize, 'b');
            // append returns the sequence number it gave the entry, which is compared with the
            // last surviving entry below.
            last = log.append(entry);
        }
        const auto entries = log.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_LE(entries.size(), c.maxEntries);
        size_t bytes = 0;
        for (const auto& entry : entries) {
            EXPECT_LE(entry.body.size(), RequestLog::kBodyPrefix);
            // The total is taken from each entry's own footprint(), not from the body lengths
            // alone, and it is that sum which must respect maxBytes.
            bytes += entry.footprint();
        }
        EXPECT_LE(bytes, c.maxBytes);
        EXPECT_EQ(last, entries.back().sequence);
        // Entries stay in order without gaps.
        for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i - 1].sequence + 1, entries[i].sequence);
    }
}

// The three requests put credentials in three places: the query string, a form body and the
// Authorization header. Each place has to be masked in what the admin route returns.
TEST_F(StoreEmulatorRobustnessTest, AdminLogMasksCredentialsThatTheInProcessLogKeeps)
{
    const auto settings = m_emulator.clientSettings();
    const std::string secret = settings.at("ORVANE_CLIENT_SECRET");
    m_client->fetch(https("/token?client_id=" + settings.at("ORVANE_CLIENT_ID") + "&client_secret=" + secret +
                          "&grant_type=password&username=player&password=player-pass"));
    m_client->fetch(https("/token"), "POST", {},
                    "grant_type=refresh_token&refresh_token=refresh-secret-1&client_secret=" + secret,
                    "application/x-www-form-urlencoded");
    authorized(https("/licences?gameId=7100"));

    const Reply log = m_client->fetch(http("/_emulator/requests"), "GET", {{"X-Emulator-Key", m_emulator.adminKey()}});
    ASSERT_EQ(200, log.status);
    for (const std::string& hidden : {secret, std::string("player-pass"), std::string("refresh-secret-1"), m_token,
                                      m_emulator.adminKey()}) {
        EXPECT_EQ(std::string::npos, log.body.find(hidden)) << hidden;
    }
    // These checks show that the requests are in the log with their values masked. Without them, a
    // log that had lost the requests altogether would pass the loop above. The user name is no
    // credential and stays readable.
    EXPECT_NE(std::string::npos, log.body.find("password=****"));
    EXPECT_NE(std::string::npos, log.body.find("Bearer ****"));
    EXPECT_NE(std::string::npos, log.body.find("username=player"));

    // Tests running in the same process read the log unmasked, so masking must happen when the
    // admin answer is made and not when an entry is stored.
    bool bearerKept = false;
    for (const auto& entry : m_emulator.requestLog().entries()) {
        bearerKept = bearerKept || entry.header("Authorization") == "Bearer " + m_token;
    }
    EXPECT_TRUE(bearerKept);
}

TEST_F(StoreEmulatorRobustnessTest, GameCardLinksAreNotFollowedAndCardFilesServeRanges)
{
    // The link pointed at a file outside the card folder: neither it nor its target is published.
    const Reply linked = m_client->fetch(http("/gameview/dist/7100/private.txt"));
    EXPECT_EQ(404, linked.status);
    EXPECT_EQ(std::string::npos, linked.body.find("outside"));
    struct stat info;
    // lstat looks at the link itself. With stat, a published link whose target is gone would also
    // count as missing and the check would pass wrongly.
    EXPECT_NE(0, ::lstat((m_emulator.store().layout().gamecardDir(kGame) + "/private.txt").c_str(), &info));
    EXPECT_EQ(200, m_client->fetch(http("/gameview/dist/7100/index.html")).status);
    // Plain HTTP sends files with sendfile: a range must still be exactly its bytes.
    const Reply card = m_client->fetch(http("/gameview/dist/7100/index.html"), "GET", {{"Range", "bytes=17-26"}});
    EXPECT_EQ(206, card.status);
    EXPECT_EQ("0123456789", card.body);
}

TEST_F(StoreEmulatorRobustnessTest, ProductRoutesOfOtherPlatformsAndNegativeLifetimesAreRefused)
{
    // The platform name is matched by case as well: "OSX" is refused while "osx" is served. The
    // token is valid in each request, so the 404 comes from the route and not from the sign-in.
    for (const char* path : {"/games/7100/os/windows/rootManifests", "/games/7100/os/linux/rootManifests",
                             "/games/7100/os/OSX/rootManifests", "/games/7100/os/windows/manifests/packed_1500000000.json"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(404, authorized(https(path)).status);
    }
    EXPECT_EQ(200, authorized(https("/games/7100/os/osx/rootManifests")).status);

    struct Case {
        std::string body;
        int status;
    };
    // The order counts: the last row's 86400 is what the check after the loop expects to find.
    // Zero is a valid lifetime; only negative values are refused.
    const std::vector<Case> cases = {
        {R"({"secureLinkLifetime": -1})", 400},
        {R"({"accessTokenLifetime": -3600})", 400},
        {R"({"secureLinkLifetime": 0})", 200},
        {R"({"secureLinkLifetime": 86400})", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Reply reply = m_client->fetch(http("/_emulator/settings"), "POST", {{"X-Emulator-Key", m_emulator.adminKey()}},
                                            c.body, "application/json");
        EXPECT_EQ(c.status, reply.status);
    }
    EXPECT_EQ(86400, m_emulator.settings().secureLinkLifetime);
    // The only row that names this setting is refused, so it must keep its earlier value. A post
    // that changes one setting leaves the other alone.
    EXPECT_EQ(3600, m_emulator.settings().accessTokenLifetime);
}

// Follows an update from a folder through the published list and the downloaded archives to
// unpacked files, then compares their permission bits with those of the source.
TEST_F(StoreEmulatorRobustnessTest, UpdaterArchivesUnpackWithTheModeOfTheirFiles)
{
    WriteFile(m_source.file("bundle/MacOS/OrvaneClient"), "#!/bin/sh\nexit 0\n");
    ::chmod(m_source.file("bundle/MacOS/OrvaneClient").c_str(), 0755);
    WriteFile(m_source.file("bundle/Resources/readme.txt"), "read me\n");
    ::chmod(m_source.file("bundle/Resources/readme.txt").c_str(), 0644);
    Publisher::UpdateDescription update;
    update.folder = m_source.file("bundle");
    update.version = "2.0.0.1";
    std::string listName, error;
    ASSERT_TRUE(m_emulator.publishUpdate(update, listName, error)) << error;
    Poco::JSON::Object::Ptr list = ParseObject(m_client->fetch(https("/" + listName)).body);
    ASSERT_TRUE(list);
    Poco::JSON::Array::Ptr files = list->getArray("files");
    ASSERT_EQ(2u, files->size());

    TempDir unpacked;
    for (size_t i = 0; i < files->size(); ++i) {
        Poco::JSON::Object::Ptr file = files->getObject(static_cast<unsigned>(i));
        const std::string path = file->getValue<std::string>("path");
        SCOPED_TRACE(path);
        const Reply archive = m_client->fetch(http("/" + file->getValue<std::string>("resource")));
        ASSERT_EQ(200, archive.status);
        WriteFile(unpacked.file("archive.zip"), archive.body);
        // Unpacked the way the updater does it.
        Poco::Process::Args args{"-o", "-q", unpacked.file("archive.zip"), "-d", unpacked.file("out")};
        ASSERT_EQ(0, Poco::Process::launch("/usr/bin/unzip", args).wait());
        // An archive holds its file under the bare name without the folders of its path, so only
        // the part after the last slash is looked up.
        const std::string name = path.substr(path.rfind('/') + 1);
        struct stat info;
        ASSERT_EQ(0, ::stat(unpacked.file("out/" + name).c_str(), &info));
        // st_mode also holds the file type, so it is masked down to the nine permission bits
        // before the comparison.
        EXPECT_EQ(name == "OrvaneClient" ? 0755u : 0644u, info.st_mode & 0777u);
    }
}

// A lifetime of -1 makes a grant expired from the moment it is issued, so the test needs no
// waiting.
TEST(StoreEmulatorAccountStoreTest, ExpiredGrantsAreForgotten)
{
    AccountStore store;
    ASSERT_TRUE(store.addAccount({"3001", "someone", "pass", "", {}, {}}));
    for (int i = 0; i < 1000; ++i) {
        store.issueTokens("3001", -1);
        store.issueAuthorizationCode("3001", "client", "orvaneclient://login_success", -1);
    }
    // After 2000 calls that issued grants, some expired ones may remain, as clearing need not
    // happen on each call. The bound only shows that they do not pile up.
    EXPECT_LT(store.grantCount(), 200u);
    // This token is issued between two batches of expired ones, so the clearing that the second
    // batch sets off must pass over a grant that is still valid.
    const auto live = store.issueTokens("3001", 3600);
    for (int i = 0; i < 200; ++i) store.issueTokens("3001", -1);
    // A forgotten token yields no user, which value_or turns into an empty string, so the check
    // fails with a readable difference.
    EXPECT_EQ("3001", store.userForAccessToken(live.accessToken).value_or(""));
}

}  // namespace
