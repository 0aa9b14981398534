// The one object through which the shell drives the client engine, created once per process for
// one selected game. It owns the "installer" and "short" task threads and the "ClientCore Loop"
// thread, keeps the list of known products, and turns every result into a notification that
// serviceCalls() delivers to the listener on the calling thread, in the order queued.
//
// Threads: operations return at once and may be called from any thread; handlers run on the
// thread of the task or component that raised the event; the listener is called only from
// serviceCalls().
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Event.h>
#include <Poco/EventArgs.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timer.h>

#include "client/ClientEvents.h"
#include "client/ClientNotification.h"
#include "client/ClientResults.h"
#include "common/GMutex.h"
#include "subsystems/HttpManager.h"
#include "client/IClientListener.h"
#include "client/ProductInfo.h"
#include "subsystems/SubSystem.h"
#include "common/Thread.h"

namespace OrvaneClient {

class IUserPreferences;
class MultiTask;

class ClientCore {
public:
    // Creates and starts the core. `listener` and `preferences` are not owned and must outlive it.
    static void StartWithGameId(IUserPreferences* preferences, IClientListener* listener, const std::string& gameId,
                                const std::string& refreshToken);
    // Begins the orderly stop: the installer's task is aborted; once its thread has ended the
    // listener hears onShutdownRequest().
    static void RequestShutdown();
    // Destroys the core; call after polling has stopped.
    static void Shutdown();
    // The core, or null before StartWithGameId and from the start of Shutdown on. Never blocks.
    static ClientCore* instance();
    static bool isStarted();

    // Asynchronous operations.
    // Fetches the configuration document again on the short thread; the listener hears
    // onAPIStatusChanged. A check already queued or running makes this one a no-op.
    void checkAPIStatusAsync();
    // Compares every listed product with its manifest on the installer thread; the listener hears
    // onManifestUpdateCheckResults for each product whose manifest could be read.
    void checkForUpdatesToManifests();
    // Signs in with a stored refresh token on the installer thread; the outcome reaches the
    // listener as onSignedIn / onSignInFailed.
    void signInWithRefreshToken(const std::string& refreshToken);
    // Exchanges the login page's authorization code on the short thread. A failed exchange
    // reaches the listener not at all (the login page stays); a completed one as onSignedIn.
    void signWithAuthorizationCode(const std::string& code);
    // Installs or updates the game with the given game identifiers (base game first, then
    // add-ons) and language on the installer thread. A request for a game whose installation is
    // queued or running is dropped. The listener hears progress, state changes and one result.
    void installProductAsync(const std::string& gameId, const tRevisionList& revisions, const std::string& language);
    // Aborts the installation running on the installer thread (result 1, resumable); the thread
    // itself goes on with the next task.
    void abortInstallProductAsync();
    // Ends the session's sign-in; the listener hears onSignedOut once the tokens are gone.
    void signOut();
    // Forgets the product on the installer thread: its index entry, its database and its place in
    // the product list (its files stay on disk). The listener hears onProductStateChanged with
    // state None when it was known.
    void uninstallProductAsync(const std::string& gameId);

    // Synchronous operations, safe from any thread.
    // Whether the signed-in account owns the game; any failure counts as not owned. Blocks for one
    // authenticated request.
    bool checkUserOwnGame(const std::string& gameId);
    ProductInfo::Ptr findProduct(const std::string& gameId);
    ProductPresentationData::Ptr getProductPresentationData(const std::string& gameId);
    void getAllProducts(ProductInfoList& products);
    // Appends; does not clear `gameIds` first.
    void getAllGameIds(std::vector<std::string>& gameIds);
    bool isAPIOnline() const;
    // The signed-in account's name and avatar path as the last successful sign-in gave them.
    std::wstring userName() const;
    std::wstring avatarPath() const;
    std::string getSelectedGameId() const;
    // After a manifest comparison: resumes an interrupted installation of the game, or schedules
    // an update when the manifest changed or the game is offline; otherwise does nothing.
    void proceedWithUpdate(EManifestUpdateCode code, const std::string& gameId);
    // Sets the product's local path, and clears it again when the folder does not exist.
    static void ProductInfoLocalPathChecks(ProductInfo::Ptr product, const std::string& path);
    // Registers a game found installed on disk at `path` (a folder holding its information
    // files): it enters the product index, and gets a database, as OfflineUnplayable; the next
    // start makes it Offline, and an install or verify then compares its files with the store's.
    // False, with one log line, when the folder does not exist, the index cannot be read (unless
    // `force`: the index is then rewritten with what could be read) or already lists the game,
    // or the index or database cannot be written. The core's product list is not changed.
    // Needs no started core: only the storage (preferences set, StorageDBSerializer started).
    static bool ProductInstalledExternally(const std::string& gameId, const std::string& path, bool force);
    // Forgets a game removed outside the client: its index entry, then its database. False when
    // the index does not list the game or cannot be rewritten. Its files are not touched; the
    // core's product list is not changed. Needs no started core, like the operation above.
    static bool ProductUninstalledExternally(const std::string& gameId);

    // Delivers every notification queued so far, in order, on the calling thread.
    void serviceCalls();

    // Event handlers: tasks and components raise these on their own threads.
    void handleProductsLoadedFromIndex(const void* sender, ProductsLoaded_Result& result);
    void handleAPIStatusResult(const void* sender, APIStatusResult& result);
    void handleSignInResult(const void* sender, SignInResult& result);
    void handleCoreInitialized(const void* sender, const Poco::EventArgs& args);
    void handleInstallerProgressEvent(const void* sender, ProductInstallProgressStruct& payload);
    void handleInstallResult(const void* sender, ProductInstallResultStruct& payload);
    void handleProductStateChanged(const void* sender, ProductStateChangedStruct& payload);
    void handleCheckForManifestUpdate(const void* sender, ProductUpdateCheckResultStruct& payload);
    void handleSignOut(const void* sender, const Poco::EventArgs& args);
    void handleAuthLost(const void* sender, const Poco::EventArgs& args);
    void handleReloadProductInfo(const void* sender, const std::string& gameId);
    void handleProductForgotten(const void* sender, const std::string& gameId);

    // The update check's period in seconds (it follows the configuration's talk interval).
    long updateCheckPeriodSeconds() const;

    // The two task threads, for the operations that queue work on them.
    SubSystem& installerSubsystem() { return *m_installer; }
    SubSystem& shortSubsystem() { return *m_short; }

    static const long kStatusTimerPeriodMs = 600000;
    static const long kUpdateCheckTimerPeriodMs = 3600000;
    static const uint64_t kMinimumTalkIntervalSeconds = 600;

private:
    ClientCore();
    ~ClientCore();
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    void start(IUserPreferences* preferences, IClientListener* listener, const std::string& gameId,
               const std::string& refreshToken);
    // The start-up batch: every start-up task known to the engine, then handleCoreInitialized.
    Poco::AutoPtr<MultiTask> makeStartupBatch(const std::string& refreshToken);
    void queueNotification(ClientNotification* notification);
    // The one place the signed-in user's name and avatar are written.
    void setUserDetails(const std::wstring& userName, const std::wstring& avatar);
    void ThreadFunc();
    void tickApiStatusCheck(Poco::Timer& timer);
    void installProductAborted(const void* sender, const Poco::EventArgs& args);

    // Creation and destruction hold the mutex, so two starts make one core and a start waits for
    // a destruction in progress; readers only load the pointer.
    static std::mutex s_instanceMutex;
    static std::atomic<ClientCore*> s_instance;

    Poco::NotificationQueue m_notifications;
    mutable GMutex m_productsLock;
    ProductInfoList m_products;  // REQUIRES: m_productsLock held
    std::unique_ptr<Poco::Timer> m_statusTimer;
    // The update check's period, following the configuration's talk interval. No check runs on
    // it in this client (the updater looks for updates before each start), so no timer ticks.
    std::atomic<long> m_updateCheckPeriodMs{kUpdateCheckTimerPeriodMs};
    std::unique_ptr<Thread> m_loopThread;
    Poco::Event m_loopWake{Poco::Event::EVENT_AUTORESET};  // an answer to deliver, or the stop
    std::atomic<bool> m_loopStop{false};
    std::atomic<bool> m_shutdownRequested{false};
    std::atomic<int> m_apiStatus{0};
    std::string m_selectedGame;
    // Written by the sign-in handler on a task thread, read by others.
    mutable std::mutex m_userMutex;
    std::wstring m_userName;  // REQUIRES: m_userMutex held
    std::wstring m_avatar;    // REQUIRES: m_userMutex held
    IClientListener* m_listener = nullptr;
    HttpManager::Ptr m_httpManager;
    std::unique_ptr<SubSystem> m_installer;
    std::unique_ptr<SubSystem> m_short;
};

}  // namespace OrvaneClient
