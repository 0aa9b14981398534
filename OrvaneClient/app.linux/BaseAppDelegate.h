// The client core's listener in the desktop client, compiled without the toolkit: keeps the
// sign-in state and the current game, owns the game card and login page handlers, decides which
// page the window shows, stores or forgets the refresh token, reacts to install results and
// manifest checks, and starts play tasks.
//
// Everything the window must show leaves as a named AppNotification on the notification centre
// given at construction (sender none, values as text):
//   "LoadLoginPage"          {}
//   "LoadGameCard"           {"gameCardPath": URL or file path, "gameCardType": "Remote" | "Local"}
//   "APIStatusCodeChanged"   {"apiStatusCode": decimal, "gamecardEndpoint": host}
//   "OnProductInstallResult" {"result": decimal EInstallResult, "productName", "iconPath"}
//   "WebViewUpdate"          {"webViewUpdate": JSON text for the page's receiveMessage}
// The last comes from the handlers. What only the application can do goes through IAppShell.
//
// Threads: the listener operations run on the thread that calls ClientCore::serviceCalls() and
// post from there (observers run on it too, synchronously). The shell's operations (setters before
// the core starts, loadView, the handler getters, the shutdown flags) may be called from its main
// thread; the view switch is serialized, so a page is posted exactly once however the requests
// interleave. The shell, URL opener and centre are not owned and must outlive the bridge.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/BasicEvent.h>
#include <Poco/EventArgs.h>

#include "client/IClientListener.h"
#include "client/PlayTaskLauncher.h"
#include "controls/GameViewHandler.h"
#include "controls/LoginPageHandler.h"

namespace Poco {
class NotificationCenter;
}

namespace OrvaneClient {

class IAppShell;
class IUrlOpener;

class BaseAppDelegate : public IClientListener {
public:
    enum EUserLoginState : int32_t {
        ULS_SignedOut = 0,
        ULS_HasStoredToken = 1,  // set by the shell before the core starts
        ULS_SignedIn = 2,
        ULS_StoredTokenFailed = 3,
    };
    enum ViewType : uint32_t {
        VT_None = 0,
        VT_LoginPage = 1,
        VT_GameCard = 2,
    };

    static const char* const kLoadLoginPage;
    static const char* const kLoadGameCard;
    static const char* const kAPIStatusCodeChanged;
    static const char* const kOnProductInstallResult;

    BaseAppDelegate(IAppShell& shell, IUrlOpener& urlOpener, Poco::NotificationCenter& center);
    ~BaseAppDelegate() override;
    BaseAppDelegate(const BaseAppDelegate&) = delete;
    BaseAppDelegate& operator=(const BaseAppDelegate&) = delete;

    // Raised by shutdownRequest() and by a failed initialization; the bridge itself asks the core
    // to stop when it is raised.
    Poco::BasicEvent<const Poco::EventArgs> shutdownEvent;
    // Raised at the end of a successful initialization.
    Poco::BasicEvent<const Poco::EventArgs> apiStatusInitializedEvent;

    // IClientListener.
    void onSignedIn(SignInResult result) override;
    void onSignInFailed() override;
    void onSignedOut() override;
    void onAuthLost() override;
    std::string getCurrentGameId() const override;
    std::string getCurrentGameLocalPath() const override;
    void onProductInstallSuccess(ProductPresentationData::Ptr product) override;
    void onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result) override;
    void onProductInstallAborted(ProductPresentationData::Ptr product) override;
    void onProductStateChanged(std::string gameId, EProductState state) override;
    void handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode status, float progress,
                               uint64_t totalBytes) override;
    void onManifestUpdateCheckResults(EManifestUpdateCode code, std::string gameId) override;
    void onCoreInitialized(InitializationData& data) override;
    void onShutdownRequest() override;
    void onAPIStatusChanged(APIStatusResult result) override;

    // For the shell.
    void setCurrentGameId(const std::string& gameId);
    void setCurrentGameLocalPath(const std::string& path);
    // The client program a desktop launcher of the current game starts once it is installed; none
    // is written while empty (the default, so that tests of the bridge leave the desktop alone).
    void setLauncherProgram(const std::string& clientProgram);
    void setLoginState(EUserLoginState state);
    EUserLoginState getLoginState() const;
    // Shows `type` unless it is already shown.
    void loadView(ViewType type);
    // Posts "LoadLoginPage" unconditionally.
    void loadLoginPage();
    // Chooses the game card's source (blocks up to one request timeout) and posts "LoadGameCard".
    void loadGameCard();
    void setCurrentProduct(ProductPresentationData::Ptr product);
    // The application is asked to quit: raises shutdownEvent, which asks the core to stop.
    void shutdownRequest();
    void productInstallResultNotificationHandler(ProductPresentationData::Ptr product, EInstallResult result);

    ViewType getRequestedView() const { return m_requestedView.load(); }
    ViewType getShownView() const { return m_shownView.load(); }
    std::string getGameCardHost() const;
    // Null until the core has initialized.
    std::shared_ptr<GameViewHandler> gameViewHandler() const;
    std::shared_ptr<LoginPageHandler> loginPageHandler() const;

    bool isShutdownRequested() const { return m_shutdownRequested.load(); }
    // Set by the shell's core pump after ClientCore::Shutdown().
    void setShutdownComplete() { m_shutdownComplete = true; }
    bool isShutdownComplete() const { return m_shutdownComplete.load(); }

    // Replaces the desktop's network monitor as the resolver's "online" answer (tests, or a shell
    // that knows better). Call before the core starts.
    void setConnectivityCheck(std::function<bool()> isOnline);
    // The page shown when neither the host nor the web cache has the game card.
    static std::string FallbackPagePath();

private:
    void onProductSelectionChange(const void* sender, GameViewHandler::ProductSelectionChange& change);
    void onProductLaunchRequest(const void* sender, GameViewHandler::PlayTaskLaunchRequest& request);
    void handleContinueOffline(const void* sender, const Poco::EventArgs& args);
    void redeliverAPIStatus(const void* sender, const Poco::EventArgs& args);
    void requestCoreShutdown(const void* sender, const Poco::EventArgs& args);
    // REQUIRES: m_viewMutex held.
    void showView(ViewType type);
    void removeStoredToken();
    // The folder a play task of `product` starts from: its information files' folder, else the
    // shell's for the current game.
    std::string installationFolder(const ProductPresentationData::Ptr& product) const;
    // Runs `task` (a primary file task) on a thread of its own that waits for the program's end
    // and then tells the game card the game has closed.
    void watchGame(const std::string& gameId, const std::string& folder, const PlayTaskStruct& task,
                   std::shared_ptr<GameViewHandler> handler);

    IAppShell& m_shell;
    IUrlOpener& m_urlOpener;
    Poco::NotificationCenter& m_center;

    mutable std::mutex m_handlersMutex;
    std::shared_ptr<GameViewHandler> m_gameViewHandler;    // REQUIRES: m_handlersMutex held
    std::shared_ptr<LoginPageHandler> m_loginPageHandler;  // REQUIRES: m_handlersMutex held

    std::atomic<int32_t> m_loginState{ULS_SignedOut};

    mutable std::mutex m_stateMutex;
    APIStatusResult m_lastAPIStatus;        // REQUIRES: m_stateMutex held
    std::string m_gameCardHost;             // REQUIRES: m_stateMutex held
    ProductPresentationData::Ptr m_currentProduct;  // REQUIRES: m_stateMutex held
    std::string m_currentGameId;            // REQUIRES: m_stateMutex held
    std::string m_currentGameLocalPath;     // REQUIRES: m_stateMutex held
    std::function<bool()> m_isOnline;       // REQUIRES: m_stateMutex held
    std::string m_launcherProgram;          // REQUIRES: m_stateMutex held

    std::mutex m_viewMutex;  // one view switch at a time
    std::atomic<ViewType> m_requestedView{VT_None};
    std::atomic<ViewType> m_shownView{VT_None};

    PlayTaskLauncher m_launcher;
    // One thread per primary game started, each waiting for its program to end.
    struct GameWatcher {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::mutex m_watchersMutex;
    std::vector<GameWatcher> m_watchers;  // REQUIRES: m_watchersMutex held

    std::atomic<bool> m_shutdownRequested{false};
    std::atomic<bool> m_shutdownComplete{false};
};

}  // namespace OrvaneClient
