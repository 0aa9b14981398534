// The game card page's counterpart: tells the page what to show ("UpdateLayout" messages posted
// as the notification "WebViewUpdate" {"webViewUpdate": text}) and turns the page's commands into
// two events, a launch request and a new language or add-on selection, for the delegate bridge.
//
// Threads: the core's events arrive on the thread that services the core; page messages on the
// shell's main thread. Every operation is serialized by one mutex, so messages leave in the order
// the state changed. Events are raised on the calling thread after the mutex is released, so a
// subscriber may call back into the handler. Page commands are outside input: a command that is
// not JSON, has members of the wrong kind or an index outside its list is logged and changes
// nothing; nothing throws.
#pragma once

#include <mutex>
#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/JSON/Object.h>

#include "client/ClientResults.h"
#include "client/PlayTaskStruct.h"
#include "client/ProductPresentationData.h"
#include "client/tRevisionList.h"
#include "controls/GameViewState.h"

namespace Poco {
class NotificationCenter;
}

namespace OrvaneClient {

class GameViewUpdateMessage;

class GameViewHandler {
public:
    // The page asked to start `task` of `product`.
    struct PlayTaskLaunchRequest {
        ProductPresentationData::Ptr product;
        PlayTaskStruct task;
    };
    // The page asked to install `product` in `language` with the game identifiers `revisions`.
    struct ProductSelectionChange {
        ProductPresentationData::Ptr product;
        std::string language;
        tRevisionList revisions;
    };

    static const char* const kWebViewUpdate;     // "WebViewUpdate", the notification's name
    static const char* const kWebViewUpdateKey;  // "webViewUpdate", the message text's key

    // `product` must not be null. Messages are posted on `center`, which must outlive the handler.
    GameViewHandler(ProductPresentationData::Ptr product, bool userSignedIn, Poco::NotificationCenter& center);
    // Posts on the application's default notification centre.
    GameViewHandler(ProductPresentationData::Ptr product, bool userSignedIn);

    Poco::BasicEvent<PlayTaskLaunchRequest> playTaskLaunchRequest;
    Poco::BasicEvent<ProductSelectionChange> productSelectionChange;

    // From the page.
    void onDocumentReady();
    void onMessageFromBrowser(const std::string& json);
    // Sends the whole layout again.
    void updateGameView();

    // From the delegate bridge.
    void onProductInstallSuccess(ProductPresentationData::Ptr product);
    void onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result);
    void onProductInstallAborted(ProductPresentationData::Ptr product);
    void handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode code, uint64_t totalBytes,
                               float progress);
    void productReloadedFromDB(ProductPresentationData::Ptr product);
    void onUserStateChanged(bool signedIn);
    void gameStarted();
    void gameClosed();

    // Copies, for the bridge and for tests.
    ProductPresentationData::Ptr product() const;
    GameViewState state() const;
    bool isDocumentReady() const;

private:
    // REQUIRES: m_mutex held (all four).
    void sendToBrowser(const std::string& text);
    void sendLayout();
    void sendResult(EInstallResult result);
    void setPlayability(EProductState state);

    // One page command each; the arguments object may be null when the page sent none.
    void launchPrimaryPlayTask();
    void launchPlayTask(const Poco::JSON::Object::Ptr& arguments, const std::string& json);
    void changeLanguage(const Poco::JSON::Object::Ptr& arguments, const std::string& json);
    void changeRevisions(const Poco::JSON::Object::Ptr& arguments, const std::string& json);
    void logParseFailure(const std::string& error, const std::string& json) const;

    Poco::NotificationCenter& m_center;
    mutable std::mutex m_mutex;
    ProductPresentationData::Ptr m_product;  // REQUIRES: m_mutex held
    GameViewState m_state;                   // REQUIRES: m_mutex held
    bool m_documentReady = false;            // REQUIRES: m_mutex held
};

}  // namespace OrvaneClient
