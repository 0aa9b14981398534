/*
 * Turns the core's callbacks and the game card's requests into state changes, notifications and
 * program launches. onCoreInitialized builds the two page handlers and subscribes to their events;
 * from then on install requests go from the card to the core and play requests to the launcher,
 * while sign-in changes and install results go back to the card's handler. Code that can run
 * before that point therefore checks the handler for null. m_stateMutex and m_handlersMutex are
 * held just long enough to copy or assign, so observers that run synchronously may call the
 * getters. m_viewMutex is different: it stays held while a page is chosen and posted.
 */
#include "app.linux/BaseAppDelegate.h"

#include <Poco/Delegate.h>
#include <Poco/NotificationCenter.h>

#include "app.linux/IAppShell.h"
#include "client/ClientCore.h"
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/Utilities.h"
#include "controls/AppNotification.h"
#include "tasks/RefreshTokenProvider.h"
#include "utils/GameLauncherFile.h"
#include "utils/GameViewResolver.h"

namespace OrvaneClient {

const char* const BaseAppDelegate::kLoadLoginPage = "LoadLoginPage";
const char* const BaseAppDelegate::kLoadGameCard = "LoadGameCard";
const char* const BaseAppDelegate::kAPIStatusCodeChanged = "APIStatusCodeChanged";
const char* const BaseAppDelegate::kOnProductInstallResult = "OnProductInstallResult";

BaseAppDelegate::BaseAppDelegate(IAppShell& shell, IUrlOpener& urlOpener, Poco::NotificationCenter& center)
    : m_shell(shell), m_urlOpener(urlOpener), m_center(center), m_launcher(urlOpener)
{
    // Subscribed from the start, not only after a successful initialization: a client whose core
    // failed to start must still be able to stop it, or the shell would wait for ever.
    shutdownEvent += Poco::delegate(this, &BaseAppDelegate::requestCoreShutdown);
}

BaseAppDelegate::~BaseAppDelegate()
{
    shutdownEvent -= Poco::delegate(this, &BaseAppDelegate::requestCoreShutdown);
    // This delegate is added only by a successful initialization; removing one that was never
    // added does nothing.
    apiStatusInitializedEvent -= Poco::delegate(this, &BaseAppDelegate::redeliverAPIStatus);
    std::shared_ptr<GameViewHandler> gameView;
    std::shared_ptr<LoginPageHandler> loginPage;
    {
        // Copies the pointers so that unsubscribing happens without the lock held.
        std::lock_guard<std::mutex> lock(m_handlersMutex);
        gameView = m_gameViewHandler;
        loginPage = m_loginPageHandler;
    }
    // A watcher thread may hold the game view handler after this object is gone. Its events refer
    // to this object by plain pointer, so they must be disconnected here or a later event would
    // call into freed memory.
    if (gameView) {
        gameView->productSelectionChange -= Poco::delegate(this, &BaseAppDelegate::onProductSelectionChange);
        gameView->playTaskLaunchRequest -= Poco::delegate(this, &BaseAppDelegate::onProductLaunchRequest);
    }
    if (loginPage) loginPage->continueOffline -= Poco::delegate(this, &BaseAppDelegate::handleContinueOffline);
    // A game still running when the client ends keeps running; its watcher holds what it uses.
    std::lock_guard<std::mutex> lock(m_watchersMutex);
    // Destroying a std::thread that is still joinable ends the process, so each one must be joined
    // or detached. A set flag means the thread has nothing left to do but return, so the join is
    // brief; joining an unset one would block quitting until the game exits.
    for (GameWatcher& watcher : m_watchers) {
        if (watcher.ended->load())
            watcher.thread.join();
        else
            watcher.thread.detach();
    }
}

// Sign-in.

void BaseAppDelegate::onSignedIn(SignInResult result)
{
    Logger::LogInfo("Auth success.");
    // Set before the card is loaded and told, because onProductSelectionChange refuses
    // installations in any other state.
    m_loginState = ULS_SignedIn;
    std::string failure;
    // A token that cannot be saved does not undo the sign-in; the session goes on without it.
    if (!RefreshTokenProvider::set(result.refreshToken, failure)) {
        Logger::LogError("Could not save refresh token.");
    }
    if (ClientCore* core = ClientCore::instance()) core->checkForUpdatesToManifests();
    loadView(VT_GameCard);
    // The handler is null when sign-in finishes before onCoreInitialized. Nothing is lost then:
    // onCoreInitialized reads m_loginState and passes the result to the handler's constructor.
    if (const auto handler = gameViewHandler()) handler->onUserStateChanged(true);
}

void BaseAppDelegate::onSignInFailed()
{
    Logger::LogInfo("Auth failed.");
    int32_t expected = ULS_HasStoredToken;
    // Only ULS_HasStoredToken (1) moves to ULS_StoredTokenFailed (3), in one atomic step so that a
    // state set meanwhile by another thread is not overwritten. From any other state, such as
    // ULS_SignedOut (0), the state stays as it is and a warning is logged. The stored token is
    // removed in both cases.
    if (!m_loginState.compare_exchange_strong(expected, ULS_StoredTokenFailed)) {
        Logger::LogWarning("Called unimplemented onSignInFailed result case!");
    }
    removeStoredToken();
}

void BaseAppDelegate::onSignedOut()
{
    Logger::LogInfo("Signed out.");
    m_loginState = ULS_SignedOut;
    if (const auto handler = gameViewHandler()) handler->onUserStateChanged(false);
    removeStoredToken();
}

void BaseAppDelegate::onAuthLost()
{
    Logger::LogInfo("Auth lost.");
    // Ends in the same state as onSignedOut, but without the onUserStateChanged(false) call to the
    // game view handler.
    m_loginState = ULS_SignedOut;
    removeStoredToken();
}

void BaseAppDelegate::removeStoredToken()
{
    std::string failure;
    // A failed removal is only logged; the callers have already settled the login state and do not
    // learn of it.
    if (!RefreshTokenProvider::remove(failure)) Logger::LogWarning("Could not remove refresh token: %s", failure.c_str());
}

void BaseAppDelegate::setLoginState(EUserLoginState state) { m_loginState = state; }

BaseAppDelegate::EUserLoginState BaseAppDelegate::getLoginState() const
{
    // The cast is valid because the atomic is only ever given EUserLoginState values.
    return static_cast<EUserLoginState>(m_loginState.load());
}

// The current game.

std::string BaseAppDelegate::getCurrentGameId() const
{
    // Returns a copy made under the lock, since another thread may assign the string while the
    // caller is still using it.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_currentGameId;
}

std::string BaseAppDelegate::getCurrentGameLocalPath() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_currentGameLocalPath;
}

void BaseAppDelegate::setCurrentGameId(const std::string& gameId)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_currentGameId = gameId;
}

void BaseAppDelegate::setCurrentGameLocalPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_currentGameLocalPath = path;
}

void BaseAppDelegate::setCurrentProduct(ProductPresentationData::Ptr product)
{
    // A null product leaves the current game unchanged rather than clearing it.
    if (!product) return;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_currentProduct = product;
    m_currentGameId = product->gid;
    // A product whose information files were never read knows no folder: keep the shell's.
    if (!product->miniManifestContents.path.empty()) m_currentGameLocalPath = product->miniManifestContents.path;
}

std::string BaseAppDelegate::getGameCardHost() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_gameCardHost;
}

std::shared_ptr<GameViewHandler> BaseAppDelegate::gameViewHandler() const
{
    // The copied pointer keeps the handler alive for the caller after the lock is released.
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    return m_gameViewHandler;
}

std::shared_ptr<LoginPageHandler> BaseAppDelegate::loginPageHandler() const
{
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    return m_loginPageHandler;
}

void BaseAppDelegate::setConnectivityCheck(std::function<bool()> isOnline)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_isOnline = std::move(isOnline);
}

// Start and status.

void BaseAppDelegate::onCoreInitialized(InitializationData& data)
{
    ClientCore* core = ClientCore::instance();
    ProductPresentationData::Ptr product;
    // The product stays null for any other result code, without a core, or when the core does not
    // know the game. All three take the shutdown path below, before any handler exists.
    if (data.resultCode == 2 && core) product = core->getProductPresentationData(data.selectedGameId);
    if (!product) {
        if (data.resultCode == 2) Logger::LogError("Game %s is not known to the core", data.selectedGameId.c_str());
        // Asks the core to stop through requestCoreShutdown, which runs before notify returns, and
        // only then tells the shell to terminate.
        shutdownEvent.notify(this, Poco::EventArgs());
        m_shell.terminateApplication();
        return;
    }
    const bool signedIn = m_loginState.load() == ULS_SignedIn;

    auto gameView = std::make_shared<GameViewHandler>(product, signedIn, m_center);
    gameView->productSelectionChange += Poco::delegate(this, &BaseAppDelegate::onProductSelectionChange);
    gameView->playTaskLaunchRequest += Poco::delegate(this, &BaseAppDelegate::onProductLaunchRequest);
    auto loginPage = std::make_shared<LoginPageHandler>(m_urlOpener, m_center);
    loginPage->continueOffline += Poco::delegate(this, &BaseAppDelegate::handleContinueOffline);
    {
        // Published only after the events are connected, so whoever gets a handler from the
        // getters finds it already wired.
        std::lock_guard<std::mutex> lock(m_handlersMutex);
        m_gameViewHandler = gameView;
        m_loginPageHandler = loginPage;
    }
    apiStatusInitializedEvent += Poco::delegate(this, &BaseAppDelegate::redeliverAPIStatus);

    APIStatusResult status;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        status = m_lastAPIStatus;
    }
    // Posts the last known status again now that the handlers exist. This also sets
    // m_gameCardHost, which loadGameCard needs; if no status has arrived yet, a
    // default-constructed one is sent.
    onAPIStatusChanged(status);
    // Must come before loadView, because loadGameCard builds its address from the current game id.
    setCurrentProduct(product);

    // The login page needs both conditions: apiStatus 1 and no sign-in. With any other apiStatus a
    // signed-out user goes straight to the game card.
    if (data.apiStatus == 1 && !signedIn)
        loadView(VT_LoginPage);
    else
        loadView(VT_GameCard);

    // Raised after the view is chosen, so redeliverAPIStatus posts the status once more, behind
    // the page's own notification.
    apiStatusInitializedEvent.notify(this, Poco::EventArgs());
}

void BaseAppDelegate::onAPIStatusChanged(APIStatusResult result)
{
    {
        // The lock ends before the post: observers run inside Post, and one that called
        // getGameCardHost would otherwise block on a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_lastAPIStatus = result;
        m_gameCardHost = result.gamecardHost;
    }
    AppNotification::Post(m_center, kAPIStatusCodeChanged,
                          {{"apiStatusCode", std::to_string(result.status)}, {"gamecardEndpoint", result.gamecardHost}});
}

void BaseAppDelegate::redeliverAPIStatus(const void*, const Poco::EventArgs&)
{
    APIStatusResult status;
    {
        // Copied out first because onAPIStatusChanged takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        status = m_lastAPIStatus;
    }
    onAPIStatusChanged(status);
}

// Views.

void BaseAppDelegate::loadView(ViewType type)
{
    Logger::LogChannelInfo("HttpTraffic", "Loading webview of type: %i", static_cast<int>(type));
    // Held through the post, so a second request for the same page waits, then finds it shown and
    // returns. An observer of the page notifications must not call loadView on the posting thread,
    // as this mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_viewMutex);
    // Recorded even when the page is already shown, and before the possibly slow load, so
    // getRequestedView can run ahead of getShownView.
    m_requestedView = type;
    if (m_shownView.load() == type) return;
    if (type == VT_GameCard)
        loadGameCard();
    else if (type == VT_LoginPage)
        loadLoginPage();
    // VT_None posts nothing but is stored here too, so the next request for either page posts it
    // again.
    m_shownView = type;
}

// Leaves the login state alone, so installations asked for from the card are still refused until
// sign-in.
void BaseAppDelegate::handleContinueOffline(const void*, const Poco::EventArgs&) { loadView(VT_GameCard); }

// Does not touch m_shownView. A direct call is therefore unknown to loadView, which goes on
// comparing with the page it showed last.
void BaseAppDelegate::loadLoginPage() { AppNotification::Post(m_center, kLoadLoginPage); }

std::string BaseAppDelegate::FallbackPagePath()
{
    return Utilities::AppendPath(ApplicationEnvironment::GetExecutableDirectoryPath(),
                                 "Contents/Resources/fallbackPage.htm");
}

void BaseAppDelegate::loadGameCard()
{
    std::string gameId;
    std::string host;
    std::function<bool()> isOnline;
    {
        // Takes id, host and check as one consistent set, then releases the lock, since the online
        // check and the choice of source can block.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        gameId = m_currentGameId;
        host = m_gameCardHost;
        isOnline = m_isOnline;
    }
    const std::string remoteUrl = "http://" + host + "/" + gameId + "/index.html";
    // An empty function means no replacement was set, and the resolver's own check decides.
    const bool online = isOnline ? isOnline() : GameViewResolver::checkIfOnline();
    AppNotification::UserInfo info;
    switch (GameViewResolver::GetGameViewAction(gameId, remoteUrl, online)) {
        case GameViewResolver::GVA_Remote:
            Logger::LogInfo("Loading game card from web: %s.", remoteUrl.c_str());
            info = {{"gameCardPath", remoteUrl}, {"gameCardType", "Remote"}};
            break;
        case GameViewResolver::GVA_WebCache: {
            const std::string path = GameViewResolver::webCachePage(gameId);
            Logger::LogInfo("Loading game card from web cache (offline), game card path: %s.", path.c_str());
            info = {{"gameCardPath", path}, {"gameCardType", "Local"}};
            break;
        }
        case GameViewResolver::GVA_Fallback:
            Logger::LogInfo("Loading game card fallback page.");
            info = {{"gameCardPath", FallbackPagePath()}, {"gameCardType", "Local"}};
            break;
    }
    AppNotification::Post(m_center, kLoadGameCard, std::move(info));
}

// Installation.

void BaseAppDelegate::productInstallResultNotificationHandler(ProductPresentationData::Ptr product,
                                                              EInstallResult result)
{
    // A null product still posts the result, with empty name and icon path.
    AppNotification::Post(m_center, kOnProductInstallResult,
                          {{"result", std::to_string(static_cast<int>(result))},
                           {"productName", product ? product->miniManifestContents.name : std::string()},
                           {"iconPath", product ? product->miniManifestContents.iconPath : std::string()}});
}

void BaseAppDelegate::setLauncherProgram(const std::string& clientProgram)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_launcherProgram = clientProgram;
}

void BaseAppDelegate::onProductInstallSuccess(ProductPresentationData::Ptr product)
{
    if (const auto handler = gameViewHandler()) handler->onProductInstallSuccess(product);
    GameLauncherFile::Game game;
    std::string program;
    {
        // Copied together so the launcher file describes one game, and so that no file is written
        // under the lock.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        program = m_launcherProgram;
        game.gameId = m_currentGameId;
        game.libraryPath = m_currentGameLocalPath;
    }
    // The launcher starts the client as this one was started: for the current game (add-ons
    // installed with it have none of their own).
    if (!program.empty() && product && product->gid == game.gameId) {
        game.name = product->miniManifestContents.name;
        game.iconPath = product->miniManifestContents.iconPath;
        // Without a name from the product, the entry is completed from its installation folder, if
        // that is known.
        if (game.name.empty() && !product->miniManifestContents.path.empty())
            game = GameLauncherFile::WithInformationFrom(game, product->miniManifestContents.path);
        // A launcher that cannot be written is only a warning; the installation is still reported
        // as IR_UpToDate below.
        const Status written = GameLauncherFile::Write(game, program);
        if (written.ok())
            Logger::LogInfo("Desktop launcher written: %s", GameLauncherFile::PathFor(game.gameId).c_str());
        else
            Logger::LogWarning("No desktop launcher for game %s: %s", game.gameId.c_str(), written.message().c_str());
    }
    productInstallResultNotificationHandler(product, IR_UpToDate);
}

void BaseAppDelegate::onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result)
{
    // The store may have gone away: ask again, so the card does not keep offering what fails.
    if (result == IR_ConnectionProblem || result == IR_ServerProblem) {
        if (ClientCore* core = ClientCore::instance()) core->checkAPIStatusAsync();
    }
    if (const auto handler = gameViewHandler()) handler->onProductInstallFailed(product, result);
    productInstallResultNotificationHandler(product, result);
}

void BaseAppDelegate::onProductInstallAborted(ProductPresentationData::Ptr product)
{
    if (const auto handler = gameViewHandler()) handler->onProductInstallAborted(product);
    productInstallResultNotificationHandler(product, IR_Aborted);
}

void BaseAppDelegate::handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode status,
                                            float progress, uint64_t totalBytes)
{
    // The handler is given totalBytes before progress, the reverse of this method's order. Both
    // are arithmetic types that convert implicitly, so a mix-up could compile unnoticed.
    if (const auto handler = gameViewHandler()) handler->handleInstallProgress(product, status, totalBytes, progress);
}

void BaseAppDelegate::onManifestUpdateCheckResults(EManifestUpdateCode code, std::string gameId)
{
    // Drops results for any game but the current one, so they never start an update.
    if (gameId != getCurrentGameId()) return;
    if (ClientCore* core = ClientCore::instance()) core->proceedWithUpdate(code, gameId);
}

void BaseAppDelegate::onProductStateChanged(std::string, EProductState) {}

void BaseAppDelegate::onProductSelectionChange(const void*, GameViewHandler::ProductSelectionChange& change)
{
    const std::string gameId = change.product ? change.product->gid : getCurrentGameId();
    // Only ULS_SignedIn passes; a stored token still being tried (ULS_HasStoredToken) is refused
    // as well.
    if (m_loginState.load() == ULS_SignedIn) {
        if (ClientCore* core = ClientCore::instance()) core->installProductAsync(gameId, change.revisions, change.language);
        return;
    }
    Logger::LogError("Attempting product %s installation before login?", gameId.c_str());
    // Tells the card's handler directly instead of calling this class's onProductInstallFailed,
    // which would also post an install result notification.
    if (const auto handler = gameViewHandler()) handler->onProductInstallFailed(change.product, IR_NotAuthorized);
}

// Play tasks.

std::string BaseAppDelegate::installationFolder(const ProductPresentationData::Ptr& product) const
{
    if (product && !product->miniManifestContents.path.empty()) return product->miniManifestContents.path;
    return getCurrentGameLocalPath();
}

void BaseAppDelegate::onProductLaunchRequest(const void*, GameViewHandler::PlayTaskLaunchRequest& request)
{
    const std::string gameId = request.product ? request.product->gid : getCurrentGameId();
    const std::string folder = installationFolder(request.product);
    const PlayTaskStruct& task = request.task;
    const auto handler = gameViewHandler();
    // A URL task is opened and forgotten: the card hears neither gameStarted nor gameClosed.
    if (task.taskType == PTT_URLTask) {
        if (!m_launcher.launch(gameId, folder, task, PlayTaskLauncher::Wait::Detach).ok()) {
            Logger::LogWarning("Failed to open url %s from play task for gameId %s", task.link.c_str(), gameId.c_str());
        }
        return;
    }
    if (task.taskType != PTT_FileTask) return;
    // The joined path is for the log only: folder "/games/a" and path "bin/run" show as
    // "/games/a/bin/run", while "/opt/run" stays as it is. The launcher receives folder and task
    // separately.
    Logger::LogInfo("PlayTask path %s",
                    (!task.path.empty() && task.path[0] == '/' ? task.path : folder + "/" + task.path).c_str());
    if (!task.isPrimary) {
        const Status started = m_launcher.launch(gameId, folder, task, PlayTaskLauncher::Wait::Detach);
        if (!started.ok()) {
            Logger::LogWarning("Unable to launch process %s with error %s", task.path.c_str(), started.message().c_str());
        }
        // Called as soon as the launch returns, whether it worked or not, because a secondary
        // program is not waited for.
        if (handler) handler->gameClosed();
        return;
    }
    // Must precede watchGame: a program that fails at once could otherwise report gameClosed
    // before gameStarted.
    if (handler) handler->gameStarted();
    watchGame(gameId, folder, task, handler);
}

void BaseAppDelegate::watchGame(const std::string& gameId, const std::string& folder, const PlayTaskStruct& task,
                                std::shared_ptr<GameViewHandler> handler)
{
    // Shared by the thread and its GameWatcher entry, so the flag outlives whichever goes first.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The thread gets copies only: it may outlive the bridge when the client quits first.
    std::thread thread([launcher = m_launcher, gameId, folder, task, handler, ended] {
        // Blocks this thread until the program exits or fails to start.
        const Status run = launcher.launch(gameId, folder, task, PlayTaskLauncher::Wait::UntilExit);
        if (!run.ok()) {
            Logger::LogWarning("Unable to launch process %s with error %s", task.path.c_str(), run.message().c_str());
        }
        // Also reached after a failed launch, so each gameStarted is followed by a gameClosed. The
        // flag is set last, which is what lets others join this thread without a long wait.
        if (handler) handler->gameClosed();
        *ended = true;
    });
    std::lock_guard<std::mutex> lock(m_watchersMutex);
    // Clears out finished watchers whenever a new game starts, so the list does not grow with
    // every launch. With one ended and one running entry, the first is joined and erased, the
    // second kept, and the new one makes two.
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = m_watchers.erase(it);
        } else {
            ++it;
        }
    }
    // The thread may already have ended by now; its flag is then set, and the next launch or the
    // destructor joins it.
    m_watchers.push_back(GameWatcher{std::move(thread), ended});
}

// Shutdown.

void BaseAppDelegate::onShutdownRequest()
{
    Logger::LogInfo("Performing shutdown (onShutdownRequest())");
    // Only sets the flag that isShutdownRequested() reports; nothing is stopped here.
    m_shutdownRequested = true;
}

void BaseAppDelegate::shutdownRequest() { shutdownEvent.notify(this, Poco::EventArgs()); }

void BaseAppDelegate::requestCoreShutdown(const void*, const Poco::EventArgs&)
{
    // shutdownEvent can be raised before the core has started, and in that case there is nothing
    // to ask.
    if (ClientCore::isStarted()) ClientCore::RequestShutdown();
}

}  // namespace OrvaneClient
