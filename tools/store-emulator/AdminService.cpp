/*
 * Serves the control routes under /_emulator/, through which a test can inspect and steer a
 * running emulator. A request must first carry the admin key; its path and method are then
 * compared with one route after another, and the first match answers. The routes keep no state of
 * their own: they read or change the request log, faults, settings, accounts and products reached
 * through m_emulator. Bodies are parsed as JSON objects, and results and errors go back as a
 * ServiceResponse.
 */
#include "store-emulator/AdminService.h"

#include "store-emulator/SecretMask.h"
#include "store-emulator/StoreEmulator.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

namespace OrvaneEmulator {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

ServiceResponse Answer(const Object& object)
{
    std::ostringstream out;
    object.stringify(out);
    return ServiceResponse::Json(200, out.str());
}

ServiceResponse Answer(const Array& array)
{
    std::ostringstream out;
    array.stringify(out);
    return ServiceResponse::Json(200, out.str());
}

// Null stands for both malformed text and valid JSON that is not an object: for an array such as
// [1], extract throws a Poco exception that is caught here too. Callers must test the pointer
// before using it.
Object::Ptr ParseBody(const ServiceRequest& request)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(request.body).extract<Object::Ptr>();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

// Builds one object keyed by header name, in the order the names first appear.
Object::Ptr Headers(const std::vector<std::pair<std::string, std::string>>& headers)
{
    // An array of pairs keeps repeated headers and their order.
    Object::Ptr object = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const auto& header : headers) {
        // For a repeated name the first value is kept and later ones are skipped; without the
        // check, set would overwrite it with the last. Values pass through the mask before they
        // enter the answer.
        if (!object->has(header.first)) object->set(header.first, SecretMask::Header(header.first, header.second));
    }
    return object;
}

// Fills the rule from the body, or returns false with the error text set. On false the rule may be
// partly filled and must not be armed.
bool ReadFault(const Object::Ptr& body, FaultRule& rule, std::string& error)
{
    // The null test comes first, so a body that could not be parsed is reported with this message
    // as well.
    if (!body || !FaultRule::ParseKind(body->optValue<std::string>("kind", ""), rule.kind)) {
        error = "\"kind\" must be one of status, delay, short-body, drop-connection, corrupt-byte, expire-token";
        return false;
    }
    // optValue falls back to the default when a key is absent or its value cannot be converted. A
    // body of {"kind": "status"} therefore gives one 503, and "status": "abc" also ends up as 503.
    rule.route = body->optValue<std::string>("route", "");
    rule.method = body->optValue<std::string>("method", "");
    rule.times = body->optValue<int>("times", 1);
    rule.status = body->optValue<int>("status", 503);
    rule.delayMs = body->optValue<int>("delayMs", 0);
    rule.byteOffset = body->optValue<Poco::Int64>("byteOffset", -1);
    rule.bytesMissing = body->optValue<Poco::UInt64>("bytesMissing", 1);
    // Checked whatever the kind is: a delay fault with "status": 700 is refused too. The longest
    // delay, 600000 ms, is ten minutes.
    if (rule.status < 100 || rule.status > 599 || rule.delayMs < 0 || rule.delayMs > 600000) {
        error = "\"status\" must be 100-599 and \"delayMs\" 0-600000";
        return false;
    }
    return true;
}

}  // namespace

ServiceResponse AdminService::handle(const ServiceRequest& request)
{
    const std::string key = m_emulator.adminKey();
    // An empty configured key closes every admin route; without that test, a request with an empty
    // key header would match it.
    if (key.empty() || request.header("X-Emulator-Key") != key) {
        return ServiceResponse::Error(403, "forbidden", "The admin key is missing or wrong");
    }
    const std::string& path = request.path;
    const std::string& method = request.method;
    try {
        if (path == "/_emulator/requests" && method == "GET") {
            Array list;
            for (const LoggedRequest& entry : m_emulator.requestLog().entries()) {
                Object item(Poco::JSON_PRESERVE_KEY_ORDER);
                item.set("sequence", static_cast<Poco::UInt64>(entry.sequence));
                item.set("listener", entry.listener);
                item.set("method", entry.method);
                item.set("path", entry.path);
                // Shown outside the process: credentials masked as the client masks its own log.
                item.set("query", SecretMask::Query(entry.query));
                item.set("headers", Headers(entry.headers));
                item.set("body", SecretMask::Body(entry.header("Content-Type"), entry.body));
                // Taken from the log entry and not measured on the text above, whose length may
                // differ after masking.
                item.set("bodySize", static_cast<Poco::UInt64>(entry.bodySize));
                item.set("status", entry.status);
                // Added even when no fault applied, so readers find an empty array and not a
                // missing key.
                Array::Ptr faults = new Array;
                for (const auto& fault : entry.faults) faults->add(fault);
                item.set("faults", faults);
                list.add(item);
            }
            return Answer(list);
        }
        if (path == "/_emulator/requests" && method == "DELETE") {
            m_emulator.requestLog().clear();
            return ServiceResponse::Json(200, "{}");
        }
        // The list does not include identifiers, so a caller that wants to remove a single fault
        // must keep the id returned when it was added.
        if (path == "/_emulator/faults" && method == "GET") {
            Array list;
            for (const FaultRule& rule : m_emulator.faults().armed()) {
                Object item;
                item.set("kind", FaultRule::KindName(rule.kind));
                item.set("route", rule.route);
                item.set("method", rule.method);
                item.set("times", rule.times);
                list.add(item);
            }
            return Answer(list);
        }
        if (path == "/_emulator/faults" && method == "POST") {
            FaultRule rule;
            std::string error;
            if (!ReadFault(ParseBody(request), rule, error)) return ServiceResponse::Error(400, "invalid_fault", error);
            Object answer;
            answer.set("id", m_emulator.faults().add(rule));
            return Answer(answer);
        }
        if (path == "/_emulator/faults" && method == "DELETE") {
            m_emulator.faults().clear();
            return ServiceResponse::Json(200, "{}");
        }
        // The trailing slash separates this route from the one above, which clears every fault:
        // DELETE on /_emulator/faults/3 removes only fault 3.
        if (path.rfind("/_emulator/faults/", 0) == 0 && method == "DELETE") {
            int id = 0;
            try {
                // stoi throws standard exceptions, not Poco ones, so the outer handler would miss
                // them. An empty tail, a word or a number too large for int ends in the 400 below.
                id = std::stoi(path.substr(std::string("/_emulator/faults/").size()));
            } catch (const std::exception&) {
                return ServiceResponse::Error(400, "invalid_id", "Fault identifiers are numbers");
            }
            return m_emulator.faults().remove(id) ? ServiceResponse::Json(200, "{}")
                                                  : ServiceResponse::Error(404, "not_found", "No such fault");
        }
        if (path == "/_emulator/reports" && method == "GET") {
            Array list;
            for (const ProblemReport& report : m_emulator.problemReports()) {
                Object item;
                item.set("path", report.path);
                item.set("problem_message", report.problemMessage);
                item.set("log_snippet", report.logSnippet);
                item.set("log_text", report.logText);
                item.set("log_snippet_valid", report.logSnippetValid);
                list.add(item);
            }
            return Answer(list);
        }
        if (path == "/_emulator/settings" && method == "POST") {
            Object::Ptr body = ParseBody(request);
            if (!body) return ServiceResponse::Error(400, "invalid_json", "A JSON object is required");
            // Starts from the current settings, so each key left out of the body keeps its present
            // value. The edits are made on a local copy and reach the emulator only through
            // setSettings, after the lifetimes have been checked; a refused request changes
            // nothing.
            StoreSettings settings = m_emulator.settings();
            settings.status = body->optValue<std::string>("status", settings.status);
            settings.talkInterval = body->optValue<Poco::UInt64>("talkInterval", settings.talkInterval);
            settings.complainInterval = body->optValue<Poco::UInt64>("complainInterval", settings.complainInterval);
            settings.accessTokenLifetime = body->optValue<Poco::Int64>("accessTokenLifetime", settings.accessTokenLifetime);
            settings.secureLinkLifetime = body->optValue<Poco::Int64>("secureLinkLifetime", settings.secureLinkLifetime);
            settings.rotateRefreshTokens = body->optValue<bool>("rotateRefreshTokens", settings.rotateRefreshTokens);
            // A negative lifetime would hand out tokens and links that are dead on arrival.
            if (settings.accessTokenLifetime < 0 || settings.secureLinkLifetime < 0) {
                return ServiceResponse::Error(400, "invalid_settings", "Lifetimes are seconds, zero or more");
            }
            // getArray gives null when the key is missing or is not an array, and the loop
            // condition then skips it. Listed channels are added to the existing ones; none is
            // removed.
            Array::Ptr channels = body->getArray("channels");
            for (size_t i = 0; channels && i < channels->size(); ++i) settings.channels.insert(channels->get(i).toString());
            m_emulator.setSettings(settings);
            return ServiceResponse::Json(200, "{}");
        }
        if (path == "/_emulator/accounts" && method == "POST") {
            Object::Ptr body = ParseBody(request);
            if (!body) return ServiceResponse::Error(400, "invalid_json", "A JSON object is required");
            // Missing fields become empty here and addAccount decides whether that is acceptable:
            // an empty userId or username is refused, an empty password or avatar is not. Posting
            // an existing userId replaces that account, so games or tickets left out of the body
            // are lost.
            AccountStore::Account account;
            account.userId = body->optValue<std::string>("userId", "");
            account.username = body->optValue<std::string>("username", "");
            account.password = body->optValue<std::string>("password", "");
            account.avatar = body->optValue<std::string>("avatar", "");
            Array::Ptr games = body->getArray("games");
            // toString lets identifiers be written as numbers or as text: [123, "*"] yields "123"
            // and "*".
            for (size_t i = 0; games && i < games->size(); ++i) account.games.insert(games->get(i).toString());
            Array::Ptr tickets = body->getArray("tickets");
            for (size_t i = 0; tickets && i < tickets->size(); ++i) account.tickets.push_back(tickets->get(i).toString());
            if (!m_emulator.accounts().addAccount(account)) {
                return ServiceResponse::Error(400, "invalid_account", "A decimal userId and a unique username are required");
            }
            return ServiceResponse::Json(200, "{}");
        }
        if (path == "/_emulator/publish" && method == "POST") {
            Object::Ptr body = ParseBody(request);
            if (!body || !body->has("description")) {
                return ServiceResponse::Error(400, "invalid_json", "{\"description\": file} is required");
            }
            Publisher::PublishedProduct result;
            std::string error;
            // On failure the publisher's own error text becomes the answer; result is read only
            // after success.
            if (!m_emulator.publishProduct(body->getValue<std::string>("description"), result, error)) {
                return ServiceResponse::Error(400, "publish_failed", error);
            }
            Object answer;
            answer.set("gameId", result.gameId);
            answer.set("timestamp", static_cast<Poco::UInt64>(result.timestamp));
            return Answer(answer);
        }
        // Drops access tokens only. Refresh tokens survive, so this can be used to exercise a
        // client's token renewal.
        if (path == "/_emulator/expire-tokens" && method == "POST") {
            m_emulator.accounts().expireAllAccessTokens();
            return ServiceResponse::Json(200, "{}");
        }
    } catch (const Poco::Exception& e) {
        // Poco exceptions from any route, such as a body value that cannot be converted, become a
        // 400 for the caller.
        return ServiceResponse::Error(400, "invalid_request", e.displayText());
    }
    // Also reached when the path is known but the method is not: PUT on /_emulator/faults gets
    // this 404.
    return ServiceResponse::Error(404, "not_found", "No such admin route");
}

}  // namespace OrvaneEmulator
