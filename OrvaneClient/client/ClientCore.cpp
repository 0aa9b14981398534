/*
 * Coordinates the client's background work: requests become tasks on two subsystems, the tasks'
 * events come back to the handlers here, and the handlers queue notifications that serviceCalls
 * dispatches to the listener on its caller's thread. A loop thread of its own delivers finished
 * HTTP answers, and a timer repeats the API status check. The product list is shared between
 * threads under m_productsLock, the user's name and avatar under m_userMutex. StartWithGameId
 * creates and publishes the one instance; RequestShutdown stops the installer and is answered by a
 * notification, while Shutdown does the actual teardown.
 */
#include "client/ClientCore.h"

#include <algorithm>
#include <limits>

#include <Poco/Delegate.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include "client/ClientNotifications.h"
#include "common/ClientUserPreferences.h"
#include "subsystems/HttpManager.h"
#include "common/Logger.h"
#include "serialization/StorageDBSerializer.h"
#include "client/MiniManifestLoader.h"
#include "tasks/CheckAPIStatusTask.h"
#include "tasks/CheckForUpdatesToManifestsTask.h"
#include "tasks/FixDirectoryPrivilegesTask.h"
#include "tasks/ForgetProductTask.h"
#include "tasks/GetTokenAndUserDetailsTask.h"
#include "tasks/InstallProductTask.h"
#include "tasks/LoadProductsTask.h"
#include "tasks/MultiTask.h"
#include "tasks/SignInUserTask.h"
#include "common/OrvaneErrorHandler.h"
#include "common/PerfCounter.h"
#include "common/PerfTimer.h"
#include "common/ProblemReporter.h"
#include "serialization/StorageDBSerializer.h"
#include "http/RequestFactory.h"
#include "common/ScopedLock.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {

// Serializes creation and teardown. instance(), isStarted() and RequestShutdown read the atomic
// pointer without taking it.
std::mutex ClientCore::s_instanceMutex;
std::atomic<ClientCore*> ClientCore::s_instance{nullptr};

namespace {

// Enough for a report to reach a collector that answers; a shutdown never waits longer for one.
constexpr long kProblemReportShutdownMilliseconds = 2000;

// Decodes one code point per step, so the bytes C3 A9 become the single element 0xE9. Linux's
// 32-bit wchar_t holds any code point; a 16-bit one would cut those above 0xFFFF.
std::wstring WideFromUtf8(const std::string& text)
{
    Poco::UTF8Encoding utf8;
    std::wstring wide;
    Poco::TextIterator it(text, utf8);
    const Poco::TextIterator end(text);
    for (; it != end; ++it) {
        // The iterator yields a negative value for a malformed sequence; it is replaced by U+FFFD,
        // so bad input shortens or marks the text but does not fail.
        const int c = *it;
        wide.push_back(static_cast<wchar_t>(c < 0 ? 0xFFFD : c));
    }
    return wide;
}

}  // namespace

ClientCore::ClientCore()
{
    // The timer exists before any task runs, so handlers on the task threads never see them
    // being created; it only starts ticking once the core has started.
    m_statusTimer.reset(new Poco::Timer(kStatusTimerPeriodMs, kStatusTimerPeriodMs));

    // The thread may run before the members below are set, so ThreadFunc must keep to the stop
    // flag, the wake event and the static delivery call.
    m_loopThread.reset(new Thread("ClientCore Loop"));
    m_loopThread->start(std::function<void()>([this] { ThreadFunc(); }));

    // Installs, uninstalls, manifest checks, directory privileges and the later refresh-token
    // sign-in go to the installer; the startup batch, status checks and authorization-code sign-in
    // go to the short one. Both report finished tasks to the same handler, which refreshes the
    // product concerned.
    m_installer.reset(new SubSystem("installer"));
    m_short.reset(new SubSystem("short"));
    m_installer->taskFinishedEvent += Poco::delegate(this, &ClientCore::handleReloadProductInfo);
    m_short->taskFinishedEvent += Poco::delegate(this, &ClientCore::handleReloadProductInfo);

    // Counts as not online until a status check reports 1.
    m_apiStatus = 0;
    m_httpManager = HttpManager::Start();
    // Answers wake the loop at once; it still delivers them itself.
    m_httpManager->setFinishedCallback([this] { m_loopWake.set(); });
    // An answer that finished before the callback was in place is delivered too.
    m_loopWake.set();
    // Both handlers call into the two subsystems, so they are attached after those exist.
    m_httpManager->signedOutEvent += Poco::delegate(this, &ClientCore::handleSignOut);
    m_httpManager->authLostEvent += Poco::delegate(this, &ClientCore::handleAuthLost);
}

// Takes things down in the order of their dependence: first what creates new work, then the HTTP
// side, then the subsystems that the handlers and the timer use.
ClientCore::~ClientCore()
{
    // A tick pushes a task on m_short, so the timer has to be quiet before that subsystem goes.
    m_statusTimer->stop();
    m_httpManager->setFinishedCallback(nullptr);
    // The flag is set before the event: a loop woken first could still read false and go back to
    // sleep, and the join would not return.
    m_loopStop = true;
    m_loopWake.set();
    m_loopThread->join();

    // Detached while the subsystems still exist, because both handlers dereference them.
    m_httpManager->signedOutEvent -= Poco::delegate(this, &ClientCore::handleSignOut);
    m_httpManager->authLostEvent -= Poco::delegate(this, &ClientCore::handleAuthLost);
    m_httpManager = nullptr;
    // Also ends the TLS setup; a task still running below sees the stopped manager.
    HttpManager::Shutdown();

    // Detached before the subsystems are destroyed, so a task that ends during their teardown no
    // longer reloads products into this core.
    m_installer->taskFinishedEvent -= Poco::delegate(this, &ClientCore::handleReloadProductInfo);
    m_short->taskFinishedEvent -= Poco::delegate(this, &ClientCore::handleReloadProductInfo);
    m_installer.reset();
    m_short.reset();
}

// Does nothing when a core exists; the arguments of a second call are ignored. The mutex is held
// through start(), so a concurrent Shutdown waits for a fully started core.
void ClientCore::StartWithGameId(IUserPreferences* preferences, IClientListener* listener, const std::string& gameId,
                                 const std::string& refreshToken)
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance) return;
    ClientCore* core = new ClientCore();
    // Published before start(), so tasks queued there can already reach the core through
    // instance().
    s_instance = core;
    core->start(preferences, listener, gameId, refreshToken);
}

// Preferences, listener and storage are set up before the first task is pushed: the startup batch
// asks the listener for the current game, and each finished task can make handleReloadProductInfo
// read the stored index.
void ClientCore::start(IUserPreferences* preferences, IClientListener* listener, const std::string& gameId,
                       const std::string& refreshToken)
{
    OrvaneErrorHandler::Start();
    ClientUserPreferences::Set(preferences);
    m_listener = listener;
    StorageDBSerializer::Start();

    Logger::LogInfo("ClientCore::StartWithGameId %s", gameId.c_str());
    m_selectedGame = gameId;

    m_short->pushUniqueTask(makeStartupBatch(refreshToken));

    // The startup batch already carries the first status check; the timer's first tick comes one
    // full period later.
    m_statusTimer->start(Poco::TimerCallback<ClientCore>(*this, &ClientCore::tickApiStatusCheck));
}

// Builds the first batch: status check, product loading and, with a stored token, the sign-in.
// Handlers are attached before the batch is returned for queueing, so no result can be raised
// without a receiver.
Poco::AutoPtr<MultiTask> ClientCore::makeStartupBatch(const std::string& refreshToken)
{
    Poco::AutoPtr<MultiTask> batch(new MultiTask);
    CheckAPIStatusTask::Ptr status(new CheckAPIStatusTask(true));
    status->resultEvent += Poco::delegate(this, &ClientCore::handleAPIStatusResult);
    // Without a listener the path is empty and the game is the one given at start.
    const std::string localPath = m_listener ? m_listener->getCurrentGameLocalPath() : std::string();
    const std::string gameId = m_listener ? m_listener->getCurrentGameId() : m_selectedGame;
    LoadProductsTask::Ptr load(new LoadProductsTask(localPath, gameId));
    load->resultEvent += Poco::delegate(this, &ClientCore::handleProductsLoadedFromIndex);
    batch->addSubTask(status);
    batch->addSubTask(load);
    // The sign-in stays the batch's last task: its status re-check and the user's name in the
    // initialization data rely on the status check and the product loading having run first.
    if (!refreshToken.empty()) {
        SignInUserTask::Ptr signIn(new SignInUserTask(refreshToken, ULS_StoredToken));
        signIn->resultEvent += Poco::delegate(this, &ClientCore::handleSignInResult);
        batch->addSubTask(signIn);
    }
    // Attached to the batch rather than to the load task, since handleCoreInitialized needs the
    // product list, the API status and the user's details together.
    batch->finishedEvent += Poco::delegate(this, &ClientCore::handleCoreInitialized);
    return batch;
}

// First half of a shutdown: cuts off new installs, asks the installer to abort and returns without
// destroying anything. The answer is a ShutdownResponseNotification, which reaches the listener
// through serviceCalls, so that must still be called afterwards.
void ClientCore::RequestShutdown()
{
    ClientCore* core = s_instance;
    if (!core) return;
    // One request is enough: a second subscription would answer twice.
    if (core->m_shutdownRequested.exchange(true)) return;
    // Subscribed before the abort, or a stop raised during it would go unanswered.
    core->m_installer->stoppedEvent += Poco::delegate(core, &ClientCore::installProductAborted);
    core->m_installer->abortCurrentTask();
}

void ClientCore::installProductAborted(const void*, const Poco::EventArgs&)
{
    queueNotification(new ShutdownResponseNotification);
}

// Holds the mutex to the end, so a StartWithGameId on another thread cannot create a new core
// until the old one is deleted. A second call finds a null pointer and returns.
void ClientCore::Shutdown()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    // Unpublished first: nobody reaches the core while it is torn down.
    ClientCore* core = s_instance.exchange(nullptr);
    if (!core) return;
    Logger::LogInfo("Destroying Core");
    PerfCounter::Shutdown();
    PerfTimer::Shutdown();
    StorageDBSerializer::Shutdown();
    delete core;
    // A report raised by the last tasks is given a moment to go out, and its thread must be over
    // before the process ends.
    if (!ProblemReporter::Instance().finishSending(kProblemReportShutdownMilliseconds))
        Logger::LogWarning("A problem report was still being sent when the core shut down");
}

ClientCore* ClientCore::instance() { return s_instance; }

bool ClientCore::isStarted() { return s_instance != nullptr; }

void ClientCore::ThreadFunc()
{
    // Sleeps until the HTTP layer has something to deliver (it sets the event whenever a request
    // finishes or waits for the next delivery) or the core stops; nothing here runs on a timer.
    while (!m_loopStop) {
        // Runs ahead of the first wait, so answers that are already there are not left until the
        // next wake. A request finishing during delivery sets the event, and the wait then returns
        // at once.
        HttpManager::ProcessDataThread();
        m_loopWake.wait();
    }
}

// Runs on the timer's thread, so it just queues the check.
void ClientCore::tickApiStatusCheck(Poco::Timer&) { checkAPIStatusAsync(); }

void ClientCore::checkAPIStatusAsync()
{
    CheckAPIStatusTask::Ptr task(new CheckAPIStatusTask(false));
    task->resultEvent += Poco::delegate(this, &ClientCore::handleAPIStatusResult);
    m_short->pushUniqueTask(task);
}

// Reports the outcome to the listener and starts no install itself; proceedWithUpdate turns an
// outcome into one.
void ClientCore::checkForUpdatesToManifests()
{
    Logger::LogInfo("Checking manifests for available updates...");
    // The task is built from m_products, which handlers on task threads may replace or extend
    // meanwhile.
    ScopedLock lock(&m_productsLock);
    CheckForUpdatesToManifestsTask::Ptr task(new CheckForUpdatesToManifestsTask(m_products));
    task->resultEvent += Poco::delegate(this, &ClientCore::handleCheckForManifestUpdate);
    m_installer->pushUniqueTask(task);
}

void ClientCore::installProductAsync(const std::string& gameId, const tRevisionList& revisions,
                                     const std::string& language)
{
    // After a shutdown request the call is dropped silently: no result notification follows.
    if (m_shutdownRequested) return;
    InstallProductTask::Ptr task(new InstallProductTask(RemoteProductDefinition(gameId, revisions, language, false)));
    task->progressEvent += Poco::delegate(this, &ClientCore::handleInstallerProgressEvent);
    task->resultEvent += Poco::delegate(this, &ClientCore::handleInstallResult);
    task->stateChangedEvent += Poco::delegate(this, &ClientCore::handleProductStateChanged);
    m_installer->pushUniqueTask(task);
}

// Decides from the check's code and the product's stored state whether to queue an install. A
// failed check or an unknown game queues nothing, as does a product in any other state whose code
// is not MUC_NeedsUpdating.
void ClientCore::proceedWithUpdate(EManifestUpdateCode code, const std::string& gameId)
{
    if (code == MUC_CheckFailed) return;
    const ProductInfo::Ptr product = findProduct(gameId);
    if (!product) return;
    const EProductState state = product->getProductState();
    const ProductIdentification::Ptr remote = product->getRemoteIdentification();
    // An interrupted install resumes towards the recorded remote revisions, whatever the code
    // says. PS_Updating without a remote identification falls to the next branch, where only
    // MUC_NeedsUpdating leads to an install.
    if ((state == PS_Installing || state == PS_Updating || state == PS_UpdatingUnplayable) && remote) {
        Logger::LogInfo("Automatically resuming update to game %s because product state is %s; current: %s, remote: %s",
                        gameId.c_str(), ProductStateName(state), product->getDebugIdentificationString().c_str(),
                        remote->getDebugIdentificationString().c_str());
        installProductAsync(gameId, remote->revisions, remote->language);
    } else if (state == PS_Offline || state == PS_OfflineUnplayable || code == MUC_NeedsUpdating) {
        Logger::LogInfo("Automatically scheduling update to game %s because it %s",
                        product->getDebugIdentificationString().c_str(),
                        code == MUC_NeedsUpdating ? "needs updating" : "is offline");
        // Uses the product's own revisions and language, not the remote ones as above.
        installProductAsync(gameId, product->getRevisions(), product->getLanguage());
    }
}

// Stopping the whole installer thread here would leave the session unable to install anything
// after one cancelled installation; only the running task is cancelled.
void ClientCore::abortInstallProductAsync() { m_installer->cancelCurrentTask(); }

// Queued on the installer, unlike the startup sign-in, so it shares that subsystem with installs.
// The outcome takes the same path through handleSignInResult.
void ClientCore::signInWithRefreshToken(const std::string& refreshToken)
{
    SignInUserTask::Ptr task(new SignInUserTask(refreshToken, ULS_StoredToken));
    task->resultEvent += Poco::delegate(this, &ClientCore::handleSignInResult);
    m_installer->pushUniqueTask(task);
}

void ClientCore::signWithAuthorizationCode(const std::string& code)
{
    GetTokenAndUserDetailsTask::Ptr task(new GetTokenAndUserDetailsTask);
    task->setAuthorizationCode(code);
    task->resultEvent += Poco::delegate(this, &ClientCore::handleSignInResult);
    m_short->pushUniqueTask(task);
}

// The listener hears of it through the download manager's signed-out event (handleSignOut).
void ClientCore::signOut()
{
    if (m_httpManager) m_httpManager->signOut();
}

// The product stays in m_products until the task raises forgottenEvent; the list is not touched
// here.
void ClientCore::uninstallProductAsync(const std::string& gameId)
{
    ForgetProductTask::Ptr task(new ForgetProductTask(gameId));
    task->forgottenEvent += Poco::delegate(this, &ClientCore::handleProductForgotten);
    m_installer->pushUniqueTask(task);
}

// Removes the product from the list and tells the listener its final state. An unknown game
// changes nothing and sends nothing.
void ClientCore::handleProductForgotten(const void*, const std::string& gameId)
{
    ProductPresentationData::Ptr data;
    {
        ScopedLock lock(&m_productsLock);
        for (auto it = m_products.begin(); it != m_products.end(); ++it) {
            if ((*it)->getGameId() != gameId) continue;
            (*it)->setProductState(PS_None, true);
            // Built after the state became PS_None and before the entry is erased, so the listener
            // gets data for the product as forgotten.
            data = (*it)->constructProductPresentationData();
            // The erase invalidates the iterator, so the loop must end right after it.
            m_products.erase(it);
            break;
        }
    }
    if (!data) return;
    ProductStateChangedStruct payload;
    payload.product = data;
    queueNotification(new ProductStateChangedNotification(payload));
}

// The queue takes over the caller's reference: pass a freshly created notification and do not
// release it. Handlers call this from task threads.
void ClientCore::queueNotification(ClientNotification* notification) { m_notifications.enqueueNotification(notification); }

// Empties the queue first and dispatches second, so notifications queued by the listener while it
// is being called wait for the next call instead of prolonging this one. Without a listener the
// drained notifications are dropped.
void ClientCore::serviceCalls()
{
    std::vector<ClientNotification::Ptr> pending;
    while (Poco::Notification* raw = m_notifications.dequeueNotification()) {
        // The dequeued pointer carries a reference that is now ours. The smart pointer adopts it
        // without adding one; when the cast fails it holds null, and the raw pointer has to be
        // released by hand.
        ClientNotification::Ptr notification(dynamic_cast<ClientNotification*>(raw));
        if (notification)
            pending.push_back(notification);
        else
            raw->release();
    }
    for (auto& notification : pending) {
        if (m_listener) notification->dispatchToClient(m_listener);
    }
}

// Blocks the calling thread on an HTTP request. False covers a missing answer, an exception and
// any status but 200, so it does not prove that the user lacks the game.
bool ClientCore::checkUserOwnGame(const std::string& gameId)
{
    try {
        Http::HttpRequest request = Http::RequestFactory::getUserOwnProduct(gameId);
        Http::HttpResponse response;
        const int32_t result =
            SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, true);
        if (result != SyncHTTPRequest::RESULT_ANSWERED) return false;
        if (response.statusCode == 200) return true;
        Logger::LogError("Error %d while checking game ownership", static_cast<int>(response.statusCode));
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error while checking game ownership: %s", e.displayText().c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Error while checking game ownership: %s", e.what());
    }
    return false;
}

// The returned pointer keeps the product alive after the lock is released. A later reload swaps
// the list entry for a new object, so a pointer held for long may show old data.
ProductInfo::Ptr ClientCore::findProduct(const std::string& gameId)
{
    ScopedLock lock(&m_productsLock);
    for (const auto& product : m_products) {
        if (product->getGameId() == gameId) return product;
    }
    return ProductInfo::Ptr();
}

ProductPresentationData::Ptr ClientCore::getProductPresentationData(const std::string& gameId)
{
    ScopedLock lock(&m_productsLock);
    for (const auto& product : m_products) {
        if (product->getGameId() == gameId) return product->constructProductPresentationData();
    }
    return ProductPresentationData::Ptr();
}

// Replaces the caller's list. The entries are shared pointers, so the products themselves are the
// same objects the core uses.
void ClientCore::getAllProducts(ProductInfoList& products)
{
    ScopedLock lock(&m_productsLock);
    products = m_products;
}

// Appends to the caller's vector without clearing it, unlike getAllProducts.
void ClientCore::getAllGameIds(std::vector<std::string>& gameIds)
{
    ScopedLock lock(&m_productsLock);
    for (const auto& product : m_products) gameIds.push_back(product->getGameId());
}

bool ClientCore::isAPIOnline() const { return m_apiStatus == 1; }

std::string ClientCore::getSelectedGameId() const { return m_selectedGame; }

// Leaves the product with the path if it is an existing directory and with an empty path
// otherwise; callers test for the empty path to detect failure.
void ClientCore::ProductInfoLocalPathChecks(ProductInfo::Ptr product, const std::string& path)
{
    product->setLocalPath(path);
    if (path.empty()) return;
    bool exists = false;
    try {
        Poco::File directory(path);
        exists = directory.exists() && directory.isDirectory();
    } catch (const Poco::Exception&) {
        // A path that cannot be examined counts as missing.
        exists = false;
    }
    if (!exists) {
        Logger::LogError("Failed checking product %s directory '%s'", product->getGameId().c_str(), path.c_str());
        product->setLocalPath(std::string());
    }
}

// Registers a product that was installed outside the client by writing to the stored index and
// product database; m_products is not changed here. False also means the game was already
// registered.
bool ClientCore::ProductInstalledExternally(const std::string& gameId, const std::string& path, bool force)
{
    Logger::LogInfo("Processing installed gameId=%s path=%s", gameId.c_str(), path.c_str());
    ProductInfo::Ptr product(new ProductInfo(gameId));
    // proceedWithUpdate schedules an install for this state even when the check did not ask for an
    // update.
    product->setProductState(PS_OfflineUnplayable, false);
    ProductInfoLocalPathChecks(product, path);
    if (product->getLocalPath().empty()) {
        Logger::LogError("Failed checking product local path; install aborted");
        return false;
    }
    MiniManifestLoader loader(gameId, product->getLocalPath());
    product->setMiniManifestContents(loader.loadAndMergeMiniManifests());

    StorageDBSerializer::ProductList index;
    // With force an unreadable index is no obstacle: the index written back then holds whatever
    // was read plus this product. The duplicate check below still applies.
    if (!StorageDBSerializer::DeserializeIndex(index) && !force) {
        Logger::LogError("Failed fetching index during product %s external installation processing", gameId.c_str());
        return false;
    }
    for (const auto& indexed : index) {
        if (indexed->getGameId() == gameId) {
            Logger::LogInfo("Product %s already installed", gameId.c_str());
            return false;
        }
    }
    index.push_back(product);
    // A registration that was not stored is no registration: the caller hears of it.
    if (!StorageDBSerializer::SerializeIndex(index)) return false;
    // The index entry is already stored at this point, so it is taken out again on failure;
    // otherwise the index would name a product that has no stored data.
    if (!StorageDBSerializer::SerializeProduct(*product)) {
        StorageDBSerializer::DeleteProductFromIndex(gameId);
        return false;
    }
    Logger::LogInfo("Product %s installation complete", gameId.c_str());
    return true;
}

bool ClientCore::ProductUninstalledExternally(const std::string& gameId)
{
    Logger::LogInfo("Processing uninstallComplete gameId=%s", gameId.c_str());
    // Index first: if this fails, both records are still in place. The reverse order could leave
    // an entry pointing at a deleted database.
    if (!StorageDBSerializer::DeleteProductFromIndex(gameId)) return false;
    // The index no longer points at the database; a database left behind is only wasted space.
    StorageDBSerializer::DeleteProductDB(gameId);
    return true;
}

long ClientCore::updateCheckPeriodSeconds() const
{
    return m_updateCheckPeriodMs / 1000;
}

// A failed load keeps the previous list, yet the directory privileges task is still queued.
void ClientCore::handleProductsLoadedFromIndex(const void*, ProductsLoaded_Result& result)
{
    if (!result.failed) {
        ScopedLock lock(&m_productsLock);
        m_products = result.products;
    }
    // The installer subsystem goes first at shutdown; nothing may be queued on it any more.
    if (m_shutdownRequested) return;
    FixDirectoryPrivilegesTask::Ptr task(new FixDirectoryPrivilegesTask);
    task->stateChangedEvent += Poco::delegate(this, &ClientCore::handleProductStateChanged);
    m_installer->pushUniqueTask(task);
}

// Stores the status and adapts the update check period. The listener receives the interval raised
// to the minimum where needed; the status timer's own period is left alone.
void ClientCore::handleAPIStatusResult(const void*, APIStatusResult& result)
{
    Logger::LogInfo("API status is: %s", result.status == 1 ? "online" : "offline");
    m_apiStatus = result.status;
    APIStatusResult delivered = result;
    // An interval equal to the current period in whole seconds needs no change.
    if (result.talkInterval != static_cast<uint64_t>(updateCheckPeriodSeconds())) {
        if (delivered.talkInterval < kMinimumTalkIntervalSeconds) delivered.talkInterval = kMinimumTalkIntervalSeconds;
        // The period counts milliseconds in a long; a larger interval than it can hold is cut.
        const uint64_t longestSeconds = static_cast<uint64_t>(std::numeric_limits<long>::max() / 1000);
        // Cutting before multiplying prevents overflow. With a 32-bit long the limit is 2147483647
        // / 1000 = 2147483 seconds, stored as 2147483000 ms. The delivered interval itself is not
        // cut.
        m_updateCheckPeriodMs = static_cast<long>(std::min(delivered.talkInterval, longestSeconds)) * 1000;
    }
    queueNotification(new APIStatusNotification(delivered));
}

// The details are stored before the notification is queued, so a listener that reacts by calling
// userName() gets the new name. A failed sign-in leaves the previous details in place.
void ClientCore::handleSignInResult(const void*, SignInResult& result)
{
    if (result.resultCode == 0) setUserDetails(WideFromUtf8(result.userName), WideFromUtf8(result.avatarPath));
    queueNotification(new SignInResultNotification(result));
    // Runs after failed sign-ins too: while the API is not known to be online, a fresh check is
    // queued rather than waiting for the timer.
    if (m_apiStatus != 1) checkAPIStatusAsync();
}

// Both values change under one lock, but userName() and avatarPath() lock separately, so two calls
// around a sign-in may return a mixed pair.
void ClientCore::setUserDetails(const std::wstring& userName, const std::wstring& avatar)
{
    std::lock_guard<std::mutex> lock(m_userMutex);
    m_userName = userName;
    m_avatar = avatar;
}

std::wstring ClientCore::userName() const
{
    std::lock_guard<std::mutex> lock(m_userMutex);
    return m_userName;
}

std::wstring ClientCore::avatarPath() const
{
    std::lock_guard<std::mutex> lock(m_userMutex);
    return m_avatar;
}

// Reports whether the current game can be used: the code stays 2 when the game is in the list with
// a local path and becomes 0 when either is missing.
void ClientCore::handleCoreInitialized(const void*, const Poco::EventArgs&)
{
    InitializationData data;
    data.resultCode = 2;
    data.selectedGameId = m_selectedGame;
    {
        // One lock for both, so name and avatar belong to the same sign-in.
        std::lock_guard<std::mutex> lock(m_userMutex);
        data.userName = m_userName;
        data.avatarPath = m_avatar;
    }
    data.apiStatus = m_apiStatus;
    // The game looked up is the listener's current one, while the data and the log line carry the
    // game given at start; the two may differ.
    const std::string currentGame = m_listener ? m_listener->getCurrentGameId() : m_selectedGame;
    const ProductInfo::Ptr product = findProduct(currentGame);
    if (!product) {
        Logger::LogError("GameID %s was not found by ClientCore. Failed to initialize.", m_selectedGame.c_str());
        data.resultCode = 0;
    } else if (product->getLocalPath().empty()) {
        data.resultCode = 0;
        Logger::LogError("Failed checking product local path; launch failed");
    }
    queueNotification(new CoreInitializedNotification(data));
}

// Like the handlers after it, runs on the thread that raised the event, so it queues a
// notification and leaves the listener to serviceCalls.
void ClientCore::handleInstallerProgressEvent(const void*, ProductInstallProgressStruct& payload)
{
    queueNotification(new InstallProgressNotification(payload));
}

void ClientCore::handleInstallResult(const void*, ProductInstallResultStruct& payload)
{
    queueNotification(new InstallResultNotification(payload));
}

void ClientCore::handleProductStateChanged(const void*, ProductStateChangedStruct& payload)
{
    queueNotification(new ProductStateChangedNotification(payload));
}

void ClientCore::handleCheckForManifestUpdate(const void*, ProductUpdateCheckResultStruct& payload)
{
    queueNotification(new CheckForManifestUpdateNotification(payload.code, payload.gameId));
}

// Reached after signOut(). The subsystems are told first, then the listener; the code 0 sets this
// apart from lost authorization, which sends 1.
void ClientCore::handleSignOut(const void*, const Poco::EventArgs&)
{
    m_installer->onAuthLost();
    m_short->onAuthLost();
    queueNotification(new AuthLostNotification(0));
}

void ClientCore::handleAuthLost(const void*, const Poco::EventArgs&)
{
    m_installer->onAuthLost();
    m_short->onAuthLost();
    queueNotification(new AuthLostNotification(1));
}

// Refreshes one product after a finished task by reading it into a new object and swapping that
// into the list, so code holding the old pointer does not see it change halfway. A game absent
// from the index is not put back into the list.
void ClientCore::handleReloadProductInfo(const void*, const std::string& gameId)
{
    if (m_shutdownRequested || gameId.empty()) return;
    StorageDBSerializer::ProductList index;
    if (!StorageDBSerializer::DeserializeIndex(index)) return;
    ProductInfo::Ptr product;
    for (const auto& indexed : index) {
        if (indexed->getGameId() == gameId) product = indexed;
    }
    if (!product) return;
    // If the product's own database cannot be read, the entry from the index is used as it is,
    // without manifest contents loaded here.
    if (StorageDBSerializer::DeserializeProduct(gameId, *product)) {
        MiniManifestLoader loader(gameId, product->getLocalPath());
        product->setMiniManifestContents(loader.loadAndMergeMiniManifests());
    }
    const ProductIdentification::Ptr& remote = product->getRemoteIdentification();
    Logger::LogInfo("Reloaded product info from DB for product %s, remote: %s",
                    product->getDebugIdentificationString().c_str(),
                    remote ? remote->getDebugIdentificationString().c_str() : "-");
    // Taken after the storage reads, so readers of the list do not wait for them.
    ScopedLock lock(&m_productsLock);
    for (auto& listed : m_products) {
        if (listed->getGameId() == gameId) {
            listed = product;
            return;
        }
    }
    Logger::LogInfo("Product %s not found in ClientCore products during handleReloadProductInfo; inserting",
                    gameId.c_str());
    m_products.push_back(product);
}

}  // namespace OrvaneClient
