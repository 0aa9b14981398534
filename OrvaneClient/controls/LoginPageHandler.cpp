/*
 * Turns messages from the login page into an event or an opened web address. A message is first
 * parsed and checked completely, and only then acted on, so a malformed one has no partial effect.
 * The mutex guards only the ready flag; events, posts and the opener run without it.
 */
#include "controls/LoginPageHandler.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NotificationCenter.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "common/Logger.h"
#include "controls/AppNotification.h"
#include "controls/GameViewHandler.h"
#include "http/CredentialMasker.h"
#include "utils/IUrlOpener.h"

namespace OrvaneClient {

namespace {

// A page may only send the user to a web page: any other scheme could start a local program.
bool IsWebAddress(const std::string& url)
{
    try {
        const Poco::URI uri(url);
        const std::string scheme = Poco::toLower(uri.getScheme());
        return (scheme == "http" || scheme == "https") && !uri.getHost().empty();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

LoginPageHandler::LoginPageHandler(IUrlOpener& urlOpener, Poco::NotificationCenter& center)
    : m_urlOpener(urlOpener), m_center(center)
{
}

LoginPageHandler::LoginPageHandler(IUrlOpener& urlOpener)
    : LoginPageHandler(urlOpener, Poco::NotificationCenter::defaultCenter())
{
}

void LoginPageHandler::onDocumentReady()
{
    Logger::LogInfo("Login page document ready");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_documentReady = true;
}

bool LoginPageHandler::isDocumentReady() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_documentReady;
}

// Posts at once, whether or not the page has reported ready; a caller that needs a ready page
// checks isDocumentReady() first.
void LoginPageHandler::sendToBrowser(const std::string& text)
{
    AppNotification::Post(m_center, GameViewHandler::kWebViewUpdate, {{GameViewHandler::kWebViewUpdateKey, text}});
}

void LoginPageHandler::onMessageFromBrowser(const std::string& json)
{
    std::string command;
    std::string url;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(json);
        // The type is tested before extract(), which throws on a mismatch, so that an array such
        // as [1] is logged with a clear reason.
        if (root.type() != typeid(Poco::JSON::Object::Ptr)) throw Poco::SyntaxException("the message is not a JSON object");
        const Poco::JSON::Object::Ptr message = root.extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var name = message->get("Command");
        if (!name.isString()) throw Poco::SyntaxException("\"Command\" is missing or not a text");
        command = name.extract<std::string>();
        // Arguments are read for this command alone; "ContinueOffline" is accepted without any.
        if (command == "LoadExternalUrl") {
            const Poco::JSON::Object::Ptr arguments = message->getObject("Arguments");
            if (!arguments) throw Poco::SyntaxException("\"Arguments\" is missing or not an object");
            const Poco::Dynamic::Var value = arguments->get("URL");
            if (!value.isString()) throw Poco::SyntaxException("\"URL\" is missing or not a text");
            url = value.extract<std::string>();
        }
    } catch (const Poco::Exception& e) {
        Logger::LogError("Exception during parsing message from browser: %s", e.displayText().c_str());
        return;
    }

    // Acting happens outside the try block, so that an error raised by a subscriber is not logged
    // as a parsing error.
    if (command == "ContinueOffline") {
        continueOffline.notify(this, Poco::EventArgs());
    } else if (command == "LoadExternalUrl") {
        loadExternalUrl(url);
    } else {
        Logger::LogError("Received unknown command: %s", command.c_str());
    }
}

void LoginPageHandler::loadExternalUrl(const std::string& url)
{
    // The masked copy is for the log and the error text only; the opener gets the full address,
    // since the page may need its query.
    const std::string shown = Http::CredentialMasker::MaskQuery(url);
    Logger::LogInfo("Loading external web page: %s", shown.c_str());
    // A refused address becomes an error status, so refusal and a failed opening share the warning
    // below.
    const Status opened = IsWebAddress(url) ? m_urlOpener.openUrl(url)
                                            : Status::Error("cannot open", shown, "only http and https addresses are opened");
    if (!opened.ok()) Logger::LogWarning("Failed to open url %s", shown.c_str());
}

}  // namespace OrvaneClient
