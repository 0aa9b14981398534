/*
 * Splits a request's path into segments and picks a handler from the first segment, the method and
 * the listener, so dispatch lives in one place and the handlers deal with content. Handlers for
 * configuration, updater lists, archives and game cards prefer published files and fall back to
 * generated answers where one makes sense. Settings, listener addresses and received reports share
 * m_mutex, which is held only for short copies or edits and not while files are read. The mutex is
 * not recursive, so code holding it must not call settings(), endPoints() or another method that
 * locks. setAddresses() has to run before configuration documents are served, because their links
 * are built from those addresses.
 */
#include "store-emulator/StoreRouter.h"

#include "store-emulator/GameCardPage.h"

#include "common/CommonConstants.h"

#include <Poco/Base64Decoder.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <sstream>

namespace OrvaneEmulator {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Empty segments are dropped, so "/games//user/" yields "games" and "user", and "/" yields an
// empty list that handle() answers with 404.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    Poco::StringTokenizer tokens(path, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& token : tokens) parts.push_back(token);
    return parts;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: without it the unsigned subtraction would wrap for a short
    // text and compare() would throw for a start position past the end.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Platform()
{
    std::string platform = OrvaneClient::OPERATING_SYSTEM_STRING;
    // The lambda takes unsigned char because tolower() is undefined for negative values, which a
    // plain char may hold.
    std::transform(platform.begin(), platform.end(), platform.begin(), [](unsigned char c) { return std::tolower(c); });
    return platform;
}

std::string ContentTypeFor(const std::string& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"}, {".js", "application/javascript"},
        {".css", "text/css"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".zip", "application/zip"},
    };
    // The comparison is case-sensitive, so "a.png" is an image while "a.PNG" falls through to the
    // generic binary type.
    for (const auto& entry : kTypes) {
        if (EndsWith(path, entry.first)) return entry.second;
    }
    return "application/octet-stream";
}

ServiceResponse NotFound()
{
    return ServiceResponse::Error(404, "not_found", "No such resource");
}

// Upper limit, in bytes, of the raw body kept with each problem report.
const size_t kReportRawPrefix = 4096;

}  // namespace

const char* const StoreRouter::kLoginRedirectUri = "orvaneclient://login_success";

StoreRouter::StoreRouter(StoreLayout layout) : m_layout(std::move(layout)) {}

// Both addresses change under one lock, so endPoints() cannot pair a new address with an old one.
void StoreRouter::setAddresses(const std::string& httpsAddress, const std::string& httpAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_httpsAddress = httpsAddress;
    m_httpAddress = httpAddress;
}

// Returns a copy, so a handler that takes it once works with the same values throughout, even if
// setSettings() runs meanwhile.
StoreSettings StoreRouter::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void StoreRouter::setSettings(const StoreSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
}

// Applies the settings first and the accounts after them. When an account is refused, the call
// returns false, but the settings and the accounts before it stay in effect.
bool StoreRouter::loadStoreFile(const std::string& file, std::string& error)
{
    std::string text;
    if (file.empty()) {
        // With no file named, an unreadable default file counts as success and changes nothing; a
        // file named by the caller must be readable.
        if (!StoreLayout::ReadWholeFile(m_layout.storeSettingsFile(), text)) return true;
    } else if (!StoreLayout::ReadWholeFile(file, text)) {
        error = "cannot read " + file;
        return false;
    }
    try {
        Poco::JSON::Parser parser;
        Object::Ptr root = parser.parse(text).extract<Object::Ptr>();
        // Starting from the current settings means a key missing from the file keeps its present
        // value instead of being reset.
        StoreSettings settings = this->settings();
        settings.clientId = root->optValue<std::string>("clientId", settings.clientId);
        settings.clientSecret = root->optValue<std::string>("clientSecret", settings.clientSecret);
        settings.status = root->optValue<std::string>("status", settings.status);
        settings.talkInterval = root->optValue<Poco::UInt64>("talkInterval", settings.talkInterval);
        settings.complainInterval = root->optValue<Poco::UInt64>("complainInterval", settings.complainInterval);
        settings.accessTokenLifetime = root->optValue<Poco::Int64>("accessTokenLifetime", settings.accessTokenLifetime);
        settings.secureLinkLifetime = root->optValue<Poco::Int64>("secureLinkLifetime", settings.secureLinkLifetime);
        settings.authorizationCodeLifetime =
            root->optValue<Poco::Int64>("authorizationCodeLifetime", settings.authorizationCodeLifetime);
        settings.rotateRefreshTokens = root->optValue<bool>("rotateRefreshTokens", settings.rotateRefreshTokens);
        Array::Ptr channels = root->getArray("channels");
        // Channels are added to those already known; loading a file does not remove any.
        for (size_t i = 0; channels && i < channels->size(); ++i) settings.channels.insert(channels->get(i).toString());
        settings.maxGeneratedSize = root->optValue<Poco::UInt64>("maxGeneratedSize", settings.maxGeneratedSize);
        // Checked before setSettings(), so a negative lifetime leaves the current settings
        // untouched. Zero is accepted.
        if (settings.accessTokenLifetime < 0 || settings.secureLinkLifetime < 0 || settings.authorizationCodeLifetime < 0) {
            error = "store.json: lifetimes are seconds, zero or more";
            return false;
        }
        setSettings(settings);

        Array::Ptr accounts = root->getArray("accounts");
        for (size_t i = 0; accounts && i < accounts->size(); ++i) {
            Object::Ptr entry = accounts->getObject(static_cast<unsigned>(i));
            // An array element that is not an object is skipped, but it still counts towards the
            // index, so the number in the error below is the zero-based position in the file.
            if (!entry) continue;
            AccountStore::Account account;
            account.userId = entry->optValue<std::string>("userId", "");
            account.username = entry->optValue<std::string>("username", "");
            account.password = entry->optValue<std::string>("password", "");
            account.avatar = entry->optValue<std::string>("avatar", "");
            Array::Ptr games = entry->getArray("games");
            for (size_t g = 0; games && g < games->size(); ++g) account.games.insert(games->get(g).toString());
            Array::Ptr tickets = entry->getArray("tickets");
            for (size_t t = 0; tickets && t < tickets->size(); ++t) account.tickets.push_back(tickets->get(t).toString());
            if (!m_accounts.addAccount(account)) {
                error = "store.json: account " + std::to_string(i) + " needs a decimal \"userId\" and a unique \"username\"";
                return false;
            }
        }
        return true;
    } catch (const Poco::Exception& e) {
        error = "store.json: " + e.displayText();
        return false;
    }
}

std::vector<ProblemReport> StoreRouter::problemReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

void StoreRouter::clearProblemReports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.clear();
}

std::vector<std::pair<std::string, std::string>> StoreRouter::endPoints() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {
        {"auth", m_httpsAddress},
        {"files", m_httpAddress},
        {"gamecards", m_httpAddress + "/gameview/dist"},
        {"products", m_httpsAddress},
        {"users", m_httpsAddress},
    };
}

// The checks form stages, each of which returns: game cards on either listener, the few HTTP
// routes, single-segment HTTPS names, then deeper HTTPS paths. Moving a route to another stage
// changes which listener and methods it accepts.
ServiceResponse StoreRouter::handle(const ServiceRequest& request)
{
    const std::vector<std::string> parts = SplitPath(request.path);
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const bool secure = request.listener == Listener::Https;
    if (parts.empty()) return NotFound();
    const std::string& first = parts[0];

    if (first == "gameview") return reading ? gamecardPage(request.path) : ServiceResponse::Error(405, "method", "");

    if (!secure) {
        if (request.method == "POST" && parts.size() == 1 && (first == "problem.php" || first == "report.php")) {
            return problemReport(request);
        }
        // Only the leading slash is removed: "/updates/a.zip" becomes "updates/a.zip", so the
        // archives are looked up in an "updates" folder below the updater files directory.
        if (reading && first == "updates") return updaterArchive(request.path.substr(1));
        return NotFound();
    }

    // Credentials travel only over TLS: everything below is served on the HTTPS listener alone.
    if (parts.size() == 1) {
        // The token and login routes come before the GET-only check because they also accept POST.
        if (first == "token") {
            return (reading || request.method == "POST") ? tokenEndpoint(request)
                                                          : ServiceResponse::Error(405, "method", "");
        }
        if (first == "auth") {
            return (reading || request.method == "POST") ? loginPage(request) : ServiceResponse::Error(405, "method", "");
        }
        if (!reading) return ServiceResponse::Error(405, "method_not_allowed", "Use GET");
        if (first == "licences") return licence(request);
        if (first == OrvaneClient::API_STATUS_FILENAME) return configurationDocument("");
        static const std::string configPrefix = "orvane-client-config-";
        if (StartsWith(first, configPrefix) && EndsWith(first, ".json")) {
            // The 5 is the length of ".json". For "orvane-client-config-beta.json", 30 characters
            // with a prefix of 21, this takes 4 characters, "beta". The count cannot wrap, since
            // the prefix contains no dot and so cannot overlap the suffix. An empty middle part
            // selects the default channel.
            return configurationDocument(first.substr(configPrefix.size(), first.size() - configPrefix.size() - 5));
        }
        for (const char* prefix : {"orvane-client-files-", "orvane-core-files-"}) {
            if (StartsWith(first, prefix) && EndsWith(first, ".json")) {
                // What remains is the system name and an optional channel, split at the first
                // dash: "linux-beta-2" gives channel "beta-2", and "linux" alone gives the empty,
                // default channel.
                const std::string rest = first.substr(std::string(prefix).size(), first.size() - std::string(prefix).size() - 5);
                const size_t dash = rest.find('-');
                return updaterList(first, dash == std::string::npos ? "" : rest.substr(dash + 1));
            }
        }
        return NotFound();
    }
    if (!reading) return ServiceResponse::Error(405, "method_not_allowed", "Use GET");
    if (first == "users" && parts.size() == 2) return userDetails(request, parts[1]);
    // Has to precede the general "games" route, which would otherwise take "/games/user/" paths as
    // well.
    if (first == "games" && parts.size() == 3 && parts[1] == "user") return userProducts(request, parts[2]);
    if (first == "games") return productRoute(request, parts);
    if (first == "redists") return redistRoute(request, parts);
    if (first == "cdn") return cdnRoute(request, parts);
    return NotFound();
}

// A channel exists if the settings list it or if a client file list has been published for it on
// this platform, for example "orvane-client-files-linux-beta.json". Publishing a list is therefore
// enough, with no settings change.
bool StoreRouter::channelKnown(const std::string& channel) const
{
    if (channel.empty()) return true;
    // The name comes from the request and is built into a file name below, so it is checked first.
    if (!StoreLayout::IsSafeName(channel)) return false;
    if (settings().channels.count(channel)) return true;
    uint64_t size = 0;
    return StoreLayout::RegularFileSize(
        m_layout.updaterListFile("orvane-client-files-" + Platform() + "-" + channel + ".json"), size);
}

// An unknown channel gets 404; otherwise the channel affects only the "channel" member, while
// status, addresses and intervals are the same for all channels.
ServiceResponse StoreRouter::configurationDocument(const std::string& channel)
{
    if (!channelKnown(channel)) return ServiceResponse::Error(404, "unknown_channel", "No such update channel");
    const StoreSettings settings = this->settings();
    Object::Ptr endPoints = new Object;
    for (const auto& entry : this->endPoints()) endPoints->set(entry.first, entry.second);
    Object document;
    document.set("status", settings.status);
    document.set("channel", channel.empty() ? "default" : channel);
    document.set("end_points", endPoints);
    document.set("talkInterval", static_cast<Poco::UInt64>(settings.talkInterval));
    document.set("complainInterval", static_cast<Poco::UInt64>(settings.complainInterval));
    std::ostringstream out;
    document.stringify(out);
    return ServiceResponse::Json(200, out.str());
}

ServiceResponse StoreRouter::updaterList(const std::string& name, const std::string& channel)
{
    if (!StoreLayout::IsSafeName(name)) return NotFound();
    uint64_t size = 0;
    const std::string file = m_layout.updaterListFile(name);
    // A published list is served even when its channel is not otherwise known; the channel matters
    // only for the empty list below.
    if (StoreLayout::RegularFileSize(file, size)) return ServiceResponse::File(file, size, "application/json");
    if (!channelKnown(channel)) return ServiceResponse::Error(404, "unknown_channel", "No such update channel");
    // Nothing published: a list that asks for no update.
    return ServiceResponse::Json(200, "{\"version\":\"0.0.0.0\",\"files\":[]}");
}

ServiceResponse StoreRouter::updaterArchive(const std::string& path)
{
    // Checked before the path is joined to the updater directory, so a refused path never reaches
    // the file system.
    if (!StoreLayout::IsSafeRelativePath(path)) return NotFound();
    const std::string file = m_layout.updaterFilesDir() + "/" + path;
    uint64_t size = 0;
    if (!StoreLayout::RegularFileSize(file, size)) return NotFound();
    return ServiceResponse::File(file, size, "application/zip");
}

// Looks for a published file first and generates a page only when "index.html" is missing for a
// known game. Unlike the other handlers, it refuses with HTML rather than a JSON error.
ServiceResponse StoreRouter::gamecardPage(const std::string& path)
{
    const std::vector<std::string> parts = SplitPath(path);
    if (parts.size() < 4 || parts[1] != "dist" || !StoreLayout::IsSafeName(parts[2])) {
        return ServiceResponse::Html(404, "<html><body>Not found</body></html>\n");
    }
    const std::string& gameId = parts[2];
    std::string relative;
    // Rebuilds the file's path below the game's folder: "/gameview/dist/42/img/a.png" gives
    // "img/a.png". Doubled slashes are already gone after SplitPath().
    for (size_t i = 3; i < parts.size(); ++i) relative += (relative.empty() ? "" : "/") + parts[i];
    if (!StoreLayout::IsSafeRelativePath(relative)) return ServiceResponse::Html(404, "<html><body>Not found</body></html>\n");
    const std::string file = m_layout.gamecardDir(gameId) + "/" + relative;
    uint64_t size = 0;
    if (StoreLayout::RegularFileSize(file, size)) return ServiceResponse::File(file, size, ContentTypeFor(file));
    if (relative == "index.html" && gameKnown(gameId)) {
        std::string name;
        std::string stateText;
        // The name is optional: if the state file is missing or cannot be parsed, it stays empty
        // and the page is still rendered.
        if (StoreLayout::ReadWholeFile(m_layout.productStateFile(gameId), stateText)) {
            try {
                Poco::JSON::Parser parser;
                name = parser.parse(stateText).extract<Object::Ptr>()->optValue<std::string>("name", "");
            } catch (const Poco::Exception&) {
            }
        }
        return ServiceResponse::Html(200, GameCardPage::Render(gameId, name));
    }
    return ServiceResponse::Html(404, "<html><body>Not found</body></html>\n");
}

// A form that cannot be parsed is answered with 400 but still recorded with its raw start, so the
// failed attempt can be inspected. A log snippet that cannot be decoded does not fail the request;
// it only clears logSnippetValid.
ServiceResponse StoreRouter::problemReport(const ServiceRequest& request)
{
    ProblemReport report;
    report.path = request.path;
    report.contentType = request.header("Content-Type");
    // The raw form is only kept for a look at its start; the fields hold what was sent.
    report.rawBody = request.body.substr(0, std::min<size_t>(request.body.size(), kReportRawPrefix));
    try {
        // HTMLForm reads the method and content type from a Poco request, so one is assembled
        // here; this lets it handle both URL-encoded and multipart bodies.
        Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_POST, request.path);
        httpRequest.setContentType(report.contentType);
        Poco::Net::HTMLForm form;
        std::istringstream in(request.body);
        form.load(httpRequest, in);
        report.problemMessage = form.get("problem_message", "");
        report.logSnippet = form.get("log_snippet", "");
    } catch (const Poco::Exception& e) {
        keepReport(std::move(report));
        return ServiceResponse::Error(400, "bad_form", e.displayText());
    }
    try {
        std::string compact;
        // Line breaks are removed so that wrapped Base64 decodes as one run: "QUJD", a line break
        // and "REVG" become "QUJDREVG", which is "ABCDEF".
        for (char c : report.logSnippet) {
            if (c != '\r' && c != '\n') compact += c;
        }
        std::istringstream encoded(compact);
        Poco::Base64Decoder decoder(encoded);
        // Decoding errors surface as stream failures unless the stream is told to throw.
        decoder.exceptions(std::ios::badbit);
        Poco::StreamCopier::copyToString(decoder, report.logText);
        report.logSnippetValid = true;
    } catch (const std::exception&) {
        // Copying may have stored part of the text before the failure; clearing it keeps logText
        // empty whenever logSnippetValid is false.
        report.logText.clear();
        report.logSnippetValid = false;
    }
    keepReport(std::move(report));
    return ServiceResponse::Json(200, "{\"received\":true}");
}

// Appends and trims under a single lock, so readers never see the list over its bounds, apart from
// one oversized newest report.
void StoreRouter::keepReport(ProblemReport report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(std::move(report));
    auto footprint = [](const ProblemReport& r) {
        return r.path.size() + r.contentType.size() + r.problemMessage.size() + r.logSnippet.size() + r.logText.size() +
               r.rawBody.size();
    };
    size_t bytes = 0;
    for (const auto& kept : m_reports) bytes += footprint(kept);
    // The oldest go first; the newest report stays even when it alone is over the bound.
    size_t drop = 0;
    // The loop only counts, and "drop + 1" protects the last element. With 501 small reports it
    // stops at one dropped; with reports of 8, 6 and 5 MiB the total of 19 MiB exceeds 16, so the
    // first goes and 11 MiB remain.
    while (drop + 1 < m_reports.size() && (m_reports.size() - drop > kMaxReports || bytes > kMaxReportBytes)) {
        bytes -= footprint(m_reports[drop]);
        ++drop;
    }
    // One erase for the whole range moves the remaining reports once instead of once per dropped
    // report.
    m_reports.erase(m_reports.begin(), m_reports.begin() + static_cast<std::ptrdiff_t>(drop));
}

}  // namespace OrvaneEmulator
