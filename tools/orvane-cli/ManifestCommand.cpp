/*
 * Fetches and prints a game's product definition in one blocking pass. Run checks the arguments;
 * FetchAndPrint then reads the credentials, starts a NetworkPump, signs in, fetches the product
 * manifest and each depot manifest it names, and hands the results to Print. The pump has to exist
 * before the sign-in, because the calling thread sleeps on a condition variable until the result
 * is delivered on another thread. The fetching and parsing helpers report trouble by throwing
 * Failure, which FetchAndPrint turns into one error line and EXIT_FAILED.
 */
#include "ManifestCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include "NetworkPump.h"
#include "client/DepotDefinition.h"
#include "client/ManifestTasks.h"
#include "client/RemoteProductDefinition.h"
#include "http/RequestFactory.h"
#include "serialization/ISerializable.h"
#include "serialization/JsonSerializer.h"
#include "subsystems/HttpManager.h"

using namespace OrvaneClient;
using namespace OrvaneClient::Http;

namespace OrvaneCli {

namespace {

// Signs the download manager in with a password and waits for the outcome.
class PasswordSignIn {
public:
    // Subscribed for the object's whole life, so the handler is in place before signIn sends its
    // request and is gone before the members it uses are destroyed.
    PasswordSignIn() { HttpManager::Instance()->signInResultEvent += Poco::delegate(this, &PasswordSignIn::onResult); }
    ~PasswordSignIn() { HttpManager::Instance()->signInResultEvent -= Poco::delegate(this, &PasswordSignIn::onResult); }

    // 0 signed in; otherwise the sign-in result code, or -1 when no outcome came within `limit`.
    int signIn(const std::string& username, const std::string& password, std::chrono::seconds limit)
    {
        // The request goes out before the lock is taken, so onResult may run first. The predicate
        // then finds m_finished set and the wait returns at once; it also ignores spurious
        // wake-ups.
        HttpManager::Instance()->signInWithPassword(username, password);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) return -1;
        return m_resultCode;
    }

private:
    void onResult(const void*, const SignInResult& result)
    {
        {
            // Flag and code change under one lock, so the waiter cannot see m_finished without the
            // code that belongs to it. Notifying after the block lets the woken thread take the
            // mutex straight away.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
            m_resultCode = result.resultCode;
        }
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    // Not reset between attempts, so each sign-in needs a new object.
    bool m_finished = false;
    int m_resultCode = -1;
};

// Carries the text shown to the user. It does not derive from std::exception, so a handler has to
// name it, as the one in FetchAndPrint does.
struct Failure {
    std::string line;
};

Poco::JSON::Object::Ptr ParseDocument(const std::string& text, const std::string& what)
{
    Poco::JSON::Object::Ptr object;
    // A null object counts as a failure too, so callers may use the returned pointer without
    // checking it.
    if (!JsonSerializer().readFromBuffer(object, text) || !object) throw Failure{what + " is not a JSON object"};
    return object;
}

uint32_t DocumentVersion(const Poco::JSON::Object::Ptr& object, const std::string& what)
{
    // Rethrown as a Failure so that the message names the document; the Poco text alone would not
    // say which of several manifests had the bad member.
    try {
        return ISerializable::FetchVersion(object);
    } catch (const Poco::Exception& e) {
        throw Failure{what + ": member \"version\" is not valid (" + e.displayText() + ")"};
    }
}

// What a failed request of a two-step fetch says: which request, and the status or its absence.
std::string RequestFailure(const std::string& what, const Tasks::LinkedDocument& fetched)
{
    // The status is read only when an answer came. A 404 gives "HTTP status 404"; without an
    // answer no number is printed.
    const std::string status =
        fetched.answered ? "HTTP status " + std::to_string(fetched.status) : std::string("no answer");
    return what + ": " + status + " from " + fetched.url;
}

// A depot manifest through its link document, read into a definition.
DepotDefinition::Ptr FetchDepot(const std::string& gameId, const std::string& manifest)
{
    const std::string what = "depot manifest " + manifest;
    const Tasks::LinkedDocument fetched =
        Tasks::fetchThroughLinkDocument(RequestFactory::getDepotManifestUrl(gameId, manifest));
    // Each step that can fail throws, so the code after the switch runs only for FETCHED, when the
    // body is there to be parsed.
    switch (fetched.step) {
        case Tasks::LinkedDocument::LINK_REQUEST:
            throw Failure{RequestFailure(what + " link", fetched)};
        case Tasks::LinkedDocument::LINK_UNREADABLE:
            throw Failure{what + " link is not a JSON object"};
        case Tasks::LinkedDocument::LINK_MISSING:
            throw Failure{what + " link: member \"link\" is missing or not valid"};
        case Tasks::LinkedDocument::DOCUMENT_REQUEST:
            throw Failure{RequestFailure(what, fetched)};
        case Tasks::LinkedDocument::FETCHED:
            break;
    }
    const Poco::JSON::Object::Ptr document = ParseDocument(fetched.body, what);
    DepotDefinition::Ptr depot(new DepotDefinition(manifest));
    if (!depot->deserializeFromVersion(document, DocumentVersion(document, what))) {
        throw Failure{what + ": " + depot->getReadError()};
    }
    return depot;
}

// Some engine messages carry the offending JSON on a second line; a failure prints as one.
std::string OneLine(std::string text)
{
    // Each break character becomes one space, so "bad value\n{}" turns into "bad value {}" and a
    // "\r\n" pair into two spaces.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// An empty list gives "-", which keeps the printed column from being blank; "a" and "b" with ", "
// give "a, b".
std::string Join(const std::vector<std::string>& values, const char* separator)
{
    std::string joined;
    for (const std::string& value : values) joined += (joined.empty() ? "" : separator) + value;
    return joined.empty() ? "-" : joined;
}

// Needs one non-null definition in `depots` for each entry of product.depots, in the same order,
// since the two are paired by index.
void Print(const RemoteProductDefinition& product, const std::vector<DepotDefinition::Ptr>& depots, std::ostream& out)
{
    out << "product " << product.gameId << " \"" << product.getGameName() << "\"\n";
    out << "  install directory: " << product.installDirectory << "\n";
    out << "  root game id: " << product.rootGameID << "\n";
    out << "  timestamp: " << product.timestamp << "\n";
    out << "  sync disabled: " << (product.disableSync ? "yes" : "no") << "\n";
    out << "game ids (" << product.gameIDs.size() << "):\n";
    for (const AvailableGameIDInfo& info : product.gameIDs) {
        out << "  " << info.gameID << (info.standalone ? " standalone" : " add-on") << " \"" << info.name.getText()
            << "\" depends on " << Join(info.dependencies, ", ") << "\n";
    }
    std::vector<std::string> languages;
    for (const LanguageInfo& language : product.languages) languages.push_back(language.code);
    out << "languages: " << Join(languages, ", ") << "\n";
    out << "depots (" << product.depots.size() << "):\n";
    uint64_t allFiles = 0;
    uint64_t allBytes = 0;
    for (size_t i = 0; i < product.depots.size(); ++i) {
        const DepotData& entry = product.depots[i];
        const DepotDefinition& depot = *depots[i];
        // Summed per depot and then added to the totals. Two files of 300 and 700 bytes, one of
        // them compressed, print as "2 files, 1000 bytes (1 compressed)". A manifest listed under
        // two entries counts twice in the totals.
        uint64_t bytes = 0;
        size_t compressed = 0;
        for (const RemoteFileDefinition::Ptr& file : depot.files) {
            bytes += file->size;
            if (file->compressed) ++compressed;
        }
        allFiles += depot.files.size();
        allBytes += bytes;
        out << "  " << entry.manifest << ": " << depot.files.size() << " files, " << bytes << " bytes";
        if (compressed) out << " (" << compressed << " compressed)";
        out << ", " << depot.dirs.size() << " directories, " << depot.symlinks.size() << " links; game ids "
            << Join(entry.gameIDs, ", ") << "; languages " << Join(entry.languages, ", ") << "\n";
    }
    out << "  total: " << allFiles << " files, " << allBytes << " bytes\n";
    out << "redistributables (" << product.redists.size() << "):\n";
    for (const RemoteRedistInfo& redist : product.redists) {
        out << "  " << redist.redist << " into " << redist.targetDir << ", runs \"" << redist.executable << "\" \""
            << redist.argument << "\"\n";
    }
    out << "support commands (" << product.supportCommands.size() << "):\n";
    for (const RemoteSupportInfo& command : product.supportCommands) {
        out << "  " << command.gameID << ": \"" << command.executable << "\" \"" << command.argument << "\"\n";
    }
}

int FetchAndPrint(const std::string& gameId, std::ostream& out, std::ostream& err)
{
    const char* username = std::getenv("ORVANE_CLI_USERNAME");
    const char* password = std::getenv("ORVANE_CLI_PASSWORD");
    if (!username || !password) {
        err << "orvane-cli manifest: signing in needs ORVANE_CLI_USERNAME and ORVANE_CLI_PASSWORD in the environment\n";
        return ManifestCommand::EXIT_USAGE;
    }
    // Declared outside the sign-in block and the try, so it outlives every request below; its
    // destructor shuts the network stack down on each way out.
    NetworkPump pump;
    {
        // The inner block ends the event subscription before the manifests are fetched, and well
        // before the pump takes HttpManager down.
        PasswordSignIn signIn;
        const int result = signIn.signIn(username, password, std::chrono::seconds(60));
        if (result != 0) {
            err << "orvane-cli manifest: sign-in as " << username << " failed"
                << (result < 0 ? " (no answer from the store)" : " (result " + std::to_string(result) + ")") << "\n";
            return ManifestCommand::EXIT_FAILED;
        }
    }
    try {
        RemoteProductDefinition::Ptr product(new RemoteProductDefinition(gameId, tRevisionList{gameId}, "", false));
        bool notFound = false;
        std::string failure;
        const std::string text = Tasks::getManifestContents(product, notFound, failure);
        // Empty text is the sign of failure here; notFound then separates a game the store does
        // not have from a request that went wrong.
        if (text.empty()) {
            throw Failure{notFound ? "the store has no manifest for game " + gameId + " (" + failure + ")" : failure};
        }
        const std::string what = "product manifest of game " + gameId;
        const Poco::JSON::Object::Ptr document = ParseDocument(text, what);
        if (!product->deserializeFromVersion(document, DocumentVersion(document, what))) {
            throw Failure{what + ": " + product->getReadError()};
        }
        std::vector<DepotDefinition::Ptr> depots;
        // FetchDepot either returns a definition or throws, so `depots` ends up matching
        // product->depots one to one. Printing starts only after the last fetch, so a failed depot
        // leaves no partial listing on `out`.
        for (const DepotData& entry : product->depots) depots.push_back(FetchDepot(gameId, entry.manifest));
        Print(*product, depots, out);
        return ManifestCommand::EXIT_OK;
    } catch (const Failure& failure) {
        // Both handlers fall through to the EXIT_FAILED below; OneLine keeps the promise of a
        // single line.
        err << "orvane-cli manifest: " << OneLine(failure.line) << "\n";
    } catch (const Poco::Exception& e) {
        err << "orvane-cli manifest: " << OneLine(e.displayText()) << "\n";
    }
    return ManifestCommand::EXIT_FAILED;
}

}  // namespace

int ManifestCommand::Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    // Help counts only as the sole argument and returns before credentials or network are touched.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << "usage: orvane-cli manifest <gameId>\n"
               "Prints the game's product definition as the store publishes it: game ids, languages,\n"
               "depots with their file counts and sizes, redistributables and support commands.\n"
               "Signs in with ORVANE_CLI_USERNAME and ORVANE_CLI_PASSWORD from the environment.\n";
        return EXIT_OK;
    }
    // A leading '-' marks an option, and none but help exists, so "--json" is refused here instead
    // of being sent to the store as a game id.
    if (arguments.size() != 1 || arguments[0].empty() || arguments[0][0] == '-') {
        err << "usage: orvane-cli manifest <gameId>\n";
        return EXIT_USAGE;
    }
    return FetchAndPrint(arguments[0], out, err);
}

}  // namespace OrvaneCli
