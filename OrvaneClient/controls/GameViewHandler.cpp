/*
 * Connects one game card's web page with the client. JSON commands from the page are checked
 * against the current product and become events for subscribers; install, user and game events
 * coming the other way update m_state, from which a message is built and posted as a notification.
 * m_mutex guards m_product, m_state and m_documentReady. Events to subscribers are raised with the
 * lock released, but page updates are posted while it is held, and observers run synchronously, so
 * an observer of those must not call back into the handler.
 */
#include "controls/GameViewHandler.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NotificationCenter.h>

#include "common/Logger.h"
#include "controls/AppNotification.h"
#include "controls/GameViewUpdateMessage.h"

namespace OrvaneClient {

namespace {

// A product being updated still counts as playable, while PS_Installing and PS_UpdatingUnplayable
// do not.
bool PlayableState(EProductState state)
{
    return state == PS_Updating || state == PS_Installed || state == PS_Offline;
}

// True for the product's own identifier even when availableGameIDs does not list it.
bool OffersGame(const ProductPresentationData& product, const std::string& gameId)
{
    if (gameId == product.gid) return true;
    for (const AvailableGameIDInfo& info : product.availableGameIDs) {
        if (info.gameID == gameId) return true;
    }
    return false;
}

// A page command's text could not be used: why, for the log line.
struct CommandError {
    std::string reason;
};

// The member `key` of `arguments` as a whole number. Booleans and fractions are refused; a number
// too large for 64 bits comes back as `overflow` with its text, so that the caller reports it as
// out of range like any other index.
bool ReadIndex(const Poco::JSON::Object::Ptr& arguments, const std::string& key, Poco::Int64& value, bool& overflow,
               std::string& text, CommandError& error)
{
    if (!arguments || !arguments->has(key)) {
        error.reason = "\"Arguments\" has no member \"" + key + "\"";
        return false;
    }
    const Poco::Dynamic::Var member = arguments->get(key);
    // JSON true is refused here instead of being taken as index 1, and so are null, texts and
    // fractions.
    if (member.isEmpty() || member.isBoolean() || !member.isInteger()) {
        error.reason = "\"" + key + "\" is not a whole number";
        return false;
    }
    // The text is taken before the conversion so that the caller can still log a number that does
    // not fit.
    text = member.toString();
    overflow = false;
    try {
        // 9223372036854775808 is one above the largest Int64 and throws RangeException. `value`
        // then keeps what the caller put there, so callers must look at `overflow` before trusting
        // it.
        value = member.convert<Poco::Int64>();
    } catch (const Poco::RangeException&) {
        overflow = true;
    }
    return true;
}

}  // namespace

const char* const GameViewHandler::kWebViewUpdate = "WebViewUpdate";
const char* const GameViewHandler::kWebViewUpdateKey = "webViewUpdate";

// Keeps a reference to `center`, which therefore has to outlive the handler. Nothing is sent from
// here; the page gets its first layout from onDocumentReady.
GameViewHandler::GameViewHandler(ProductPresentationData::Ptr product, bool userSignedIn,
                                 Poco::NotificationCenter& center)
    : m_center(center), m_product(std::move(product)), m_state(userSignedIn)
{
    if (!m_product) {
        Logger::LogError("Game card handler created without a product; showing an empty card");
        // From here on m_product is never null: the methods that replace it ignore a null
        // argument. The others rely on this and dereference it without a test.
        m_product = new ProductPresentationData;
    }
    const EProductState state = m_product->productState;
    // A handler created while an install or update is already running starts out as busy, without
    // waiting for the next progress event.
    if (state == PS_Installing || state == PS_Updating || state == PS_UpdatingUnplayable) m_state.updateInProgress();
    setPlayability(state);
}

GameViewHandler::GameViewHandler(ProductPresentationData::Ptr product, bool userSignedIn)
    : GameViewHandler(std::move(product), userSignedIn, Poco::NotificationCenter::defaultCenter())
{
}

// Touches m_state without locking: callers hold m_mutex, except the constructor, where no other
// thread knows the object yet.
void GameViewHandler::setPlayability(EProductState state)
{
    if (PlayableState(state))
        m_state.gamePlayable();
    else
        m_state.gameUnplayable();
}

void GameViewHandler::sendToBrowser(const std::string& text)
{
    AppNotification::Post(m_center, kWebViewUpdate, {{kWebViewUpdateKey, text}});
}

// Builds the message from the whole current product and state, so it can be sent again at any
// time. The caller holds m_mutex.
void GameViewHandler::sendLayout()
{
    GameViewUpdateMessage message(*m_product, m_state);
    sendToBrowser(message.extractJSMessage());
}

// Adds the install result on top of the current state. Callers update m_state first, since the
// message is built from it, and hold m_mutex.
void GameViewHandler::sendResult(EInstallResult result)
{
    GameViewUpdateMessage message(*m_product, m_state);
    message.updateInstallationStatus(result);
    sendToBrowser(message.extractJSMessage());
}

void GameViewHandler::onDocumentReady()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Logger::LogInfo("Game card document ready for gid %s, setting up", m_product->gid.c_str());
    // Opens the gate that productReloadedFromDB and onUserStateChanged check before sending.
    // Changes that came in earlier are in m_product and m_state already, so this first layout
    // includes them.
    m_documentReady = true;
    sendLayout();
}

// The locking form of sendLayout. std::mutex is not recursive, so code that already holds m_mutex
// has to call sendLayout instead.
void GameViewHandler::updateGameView()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    sendLayout();
}

// Reads m_product for the log line, so the caller holds m_mutex.
void GameViewHandler::logParseFailure(const std::string& error, const std::string& json) const
{
    Logger::LogError("Failed parsing JSON from browser with error %s; gameId: %s, json: %s", error.c_str(),
                     m_product->gid.c_str(), json.c_str());
}

// Parses without the lock and takes it only to log, because the log lines read m_product. A
// message that cannot be used is logged and dropped; the page gets no answer.
void GameViewHandler::onMessageFromBrowser(const std::string& json)
{
    std::string command;
    Poco::JSON::Object::Ptr arguments;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(json);
        // The parser also accepts an array as the root, which extract would reject with an
        // exception, so the type is tested first.
        if (root.type() != typeid(Poco::JSON::Object::Ptr)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            logParseFailure("the message is not a JSON object", json);
            return;
        }
        const Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var name = object->get("Command");
        // A missing "Command" comes back as an empty Var, for which isString is false, so this one
        // test covers both cases.
        if (!name.isString()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            logParseFailure("\"Command\" is missing or not a text", json);
            return;
        }
        command = name.extract<std::string>();
        if (object->has("Arguments")) {
            arguments = object->getObject("Arguments");
            // getObject gives null for anything but an object. A JSON null is let through as "no
            // arguments", and the commands that need some refuse the null pointer themselves.
            if (!arguments && !object->isNull("Arguments")) {
                std::lock_guard<std::mutex> lock(m_mutex);
                logParseFailure("\"Arguments\" is not an object", json);
                return;
            }
        }
    } catch (const Poco::Exception& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        logParseFailure(e.displayText(), json);
        return;
    }

    // Names are compared exactly, case included. The lock must be free here, since each of the
    // four command methods takes it itself.
    if (command == "LaunchPrimaryPlayTask") {
        launchPrimaryPlayTask();
    } else if (command == "LaunchPlayTask") {
        launchPlayTask(arguments, json);
    } else if (command == "LanguageChange") {
        changeLanguage(arguments, json);
    } else if (command == "RevisionChange") {
        changeRevisions(arguments, json);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        Logger::LogWarning("Unknown command '%s' from browser; gameId: %s", command.c_str(), m_product->gid.c_str());
    }
}

// Does nothing when the play button is disabled or no task is primary; with several primary tasks
// the first one wins.
void GameViewHandler::launchPrimaryPlayTask()
{
    PlayTaskLaunchRequest request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_state.isPlayButtonEnabled()) return;
        for (const PlayTaskStruct& task : m_product->miniManifestContents.playTasks) {
            if (task.isPrimary) {
                request.product = m_product;
                request.task = task;
                break;
            }
        }
    }
    // request.product doubles as the "found" mark, as it is set only together with a task. The
    // lock is already released, so a subscriber may call product() or state() without deadlock.
    if (request.product) playTaskLaunchRequest.notify(this, request);
}

void GameViewHandler::launchPlayTask(const Poco::JSON::Object::Ptr& arguments, const std::string& json)
{
    PlayTaskLaunchRequest request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Poco::Int64 index = 0;
        bool overflow = false;
        std::string text;
        CommandError error;
        if (!ReadIndex(arguments, "PlayTaskIndex", index, overflow, text, error)) {
            logParseFailure(error.reason, json);
            return;
        }
        const auto& tasks = m_product->miniManifestContents.playTasks;
        // With 3 tasks, 0 to 2 are accepted. After an overflow `index` still holds its initial 0,
        // which would start the first task, so the flag has to be tested as well.
        if (overflow || index < 0 || static_cast<uint64_t>(index) >= tasks.size()) {
            Logger::LogWarning("Invalid play task index: %s", text.c_str());
            return;
        }
        request.product = m_product;
        request.task = tasks[static_cast<size_t>(index)];
    }
    playTaskLaunchRequest.notify(this, request);
}

// The page sends a position in availableLanguages, not a language code; the code is looked up here
// under the lock.
void GameViewHandler::changeLanguage(const Poco::JSON::Object::Ptr& arguments, const std::string& json)
{
    ProductSelectionChange change;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Poco::Int64 index = 0;
        bool overflow = false;
        std::string text;
        CommandError error;
        if (!ReadIndex(arguments, "NewValue", index, overflow, text, error)) {
            logParseFailure(error.reason, json);
            return;
        }
        const LanguageList& languages = m_product->availableLanguages;
        if (overflow || index < 0 || static_cast<uint64_t>(index) >= languages.size()) {
            Logger::LogWarning("Invalid language index: %s; gameId: %s", text.c_str(), m_product->gid.c_str());
            return;
        }
        const std::string& code = languages[static_cast<size_t>(index)].getCode();
        Logger::LogInfo("Selected language %s for gameId %s", code.c_str(), m_product->gid.c_str());
        // Choosing the current language starts no update; the layout is sent again so that the
        // page matches the state held here.
        if (code == m_product->language) {
            sendLayout();
            return;
        }
        // Marks the card busy before subscribers hear of the change. m_product keeps its old
        // language until a product with the new one is handed in through a reload or a successful
        // install.
        m_state.updateInProgress();
        change.product = m_product;
        change.language = code;
        change.revisions = m_product->revisions;
    }
    productSelectionChange.notify(this, change);
    // Called outside the block above because it takes m_mutex itself. It runs after the
    // subscribers, so changes they made to the state are included.
    updateGameView();
}

void GameViewHandler::changeRevisions(const Poco::JSON::Object::Ptr& arguments, const std::string& json)
{
    ProductSelectionChange change;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The same null result covers missing arguments, a missing "NewValue" and one that is not
        // an array.
        const Poco::JSON::Array::Ptr list =
            arguments && arguments->has("NewValue") ? arguments->getArray("NewValue") : Poco::JSON::Array::Ptr();
        if (!list) {
            logParseFailure("\"NewValue\" is missing or not an array", json);
            return;
        }
        // Only the product's own games may be asked for: the identifiers end up in store requests.
        tRevisionList revisions;
        for (size_t i = 0; i < list->size(); ++i) {
            const Poco::Dynamic::Var id = list->get(static_cast<unsigned int>(i));
            // One unknown identifier rejects the whole list; nothing is taken over in part.
            if (!id.isString() || !OffersGame(*m_product, id.extract<std::string>())) {
                logParseFailure("\"NewValue\" entry " + std::to_string(i) + " is not a game of this product", json);
                return;
            }
            revisions.push_back(id.extract<std::string>());
        }
        if (revisions.empty()) {
            logParseFailure("\"NewValue\" names no game", json);
            return;
        }
        std::string joined;
        for (const std::string& id : revisions) joined += (joined.empty() ? "" : ", ") + id;
        Logger::LogInfo("Selected revision list %s for gameId %s", joined.c_str(), m_product->gid.c_str());
        // Compares element by element, so the order counts: "1", "2" against "2", "1" is a change
        // and raises the event.
        if (revisions == m_product->revisions) {
            sendLayout();
            return;
        }
        m_state.updateInProgress();
        change.product = m_product;
        change.language = m_product->language;
        change.revisions = revisions;
    }
    productSelectionChange.notify(this, change);
    updateGameView();
}

void GameViewHandler::onProductInstallSuccess(ProductPresentationData::Ptr product)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null product keeps the one already shown and still ends the update.
    if (product) m_product = product;
    m_state.updateComplete(IR_UpToDate);
    GameViewUpdateMessage message(*m_product, m_state);
    message.updateGameStateLabel("Up to date", true);
    sendToBrowser(message.extractJSMessage());
}

// The product argument is ignored: the card keeps its current product and only the result changes.
void GameViewHandler::onProductInstallFailed(ProductPresentationData::Ptr, EInstallResult result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.updateComplete(result);
    sendResult(result);
}

void GameViewHandler::onProductInstallAborted(ProductPresentationData::Ptr)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.updateComplete(IR_Aborted);
    sendResult(IR_Aborted);
}

void GameViewHandler::handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode code,
                                            uint64_t totalBytes, float progress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Repeated on each progress event, so the card turns busy even when the install was not
    // started from this page.
    m_state.updateInProgress();
    // While game files are being written the game is unplayable whatever the product state says.
    // For other codes the state decides, so a PS_Updating product stays playable. `product` is
    // used only for its state and does not replace m_product.
    if (code == ISC_UpdatingGameFiles) {
        m_state.gameUnplayable();
    } else {
        setPlayability(product ? product->productState : m_product->productState);
    }
    GameViewUpdateMessage message(*m_product, m_state);
    message.updateInstallProgress(code, totalBytes, progress);
    sendToBrowser(message.extractJSMessage());
}

void GameViewHandler::productReloadedFromDB(ProductPresentationData::Ptr product)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!product) return;
    m_product = product;
    setPlayability(product->productState);
    // Before the page is ready the new product is only stored; onDocumentReady sends it later.
    if (m_documentReady) sendLayout();
}

void GameViewHandler::onUserStateChanged(bool signedIn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.onUserStateChanged(signedIn);
    if (m_documentReady) sendLayout();
}

void GameViewHandler::gameStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.gameStarted();
    sendLayout();
}

void GameViewHandler::gameClosed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.gameClosed();
    sendLayout();
}

// Hands out a shared pointer, so the caller's product stays alive even if a reload replaces
// m_product right afterwards.
ProductPresentationData::Ptr GameViewHandler::product() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_product;
}

// Returns a copy made under the lock; later changes in the handler do not show in it.
GameViewState GameViewHandler::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool GameViewHandler::isDocumentReady() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_documentReady;
}

}  // namespace OrvaneClient
