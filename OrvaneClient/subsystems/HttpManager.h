// The process-wide owner of the network stack: sixteen HTTP worker threads ("HttpClient[0]" ..
// "HttpClient[15]") under an authenticated client, the sign-in state the client core watches, and
// the few operations the rest of the client uses (send with or without the bearer header,
// download one byte range of a file, cancel a request, sign in and out).
//
// Life cycle: Start() (the client core's start) sets up, in this order, the TLS of the process
// (ClientTls), the host registry (HostProvider) and the manager; Shutdown() stops the manager's
// workers and then the TLS setup. A manager that was shut down stays down: Instance() keeps
// returning it (stopped; isShutDown() is true; every request sent to it fails at once with a
// SHUT_DOWN failure) until Start() makes a new one. Only a process that never called Start()
// gets a manager from its first Instance(). ProcessDataThread() never creates one.
//
// Threads: every operation may be called from any thread. Answers and sign-in outcomes are
// delivered only inside ProcessDataThread(), which the client core's loop calls, so all
// listeners and the three events run there (a sign-out's event runs on the signing-out thread).
// Instance() hands out a shared reference, so a manager in use on another thread while
// Shutdown() runs stays valid.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/BasicEvent.h>
#include <Poco/EventArgs.h>
#include <Poco/SharedPtr.h>

#include "http/AuthenticatedHttpClient.h"
#include "client/ClientResults.h"
#include "http/HostProvider.h"
#include "http/IAuthInternalListener.h"
#include "http/IHttpClient.h"
#include "http/MultiThreadedHttpClient.h"

namespace OrvaneClient {

class HttpManager {
public:
    using Ptr = Poco::SharedPtr<HttpManager>;

    enum EManagerState : int32_t {
        MANAGER_STATE_IDLE = 0,
        MANAGER_STATE_SIGNING_IN = 1,
        MANAGER_STATE_SIGNED_IN = 2,
        MANAGER_STATE_SIGNING_OUT = 3,
    };

    static constexpr int kThreadCount = 16;

    // A running manager: the current one, or (when there is none or it was shut down) a new one
    // with CLIENT_ID and CLIENT_SECRET, after the TLS setup and the host registry.
    static Ptr Start();
    // The current manager, running or shut down; created as by Start() only when the process
    // never had one.
    static Ptr Instance();
    // Stops the worker threads (requests in progress are cancelled) and then the TLS setup. The
    // stopped manager stays the current one.
    static void Shutdown();
    // Delivers answers: the HTTP client's ProcessData, then the authenticated client's. Does
    // nothing when there is no manager.
    static void ProcessDataThread();

    virtual ~HttpManager();
    HttpManager(const HttpManager&) = delete;
    HttpManager& operator=(const HttpManager&) = delete;

    // The authenticated client's outcomes, turned into state and events.
    virtual void onAuthSuccess(uint64_t userIdentity, const std::string& refreshToken);
    virtual void onAuthFailure();
    virtual void onAuthLost();

    // With `authenticated`, through the authenticated client (bearer header; refused before
    // sign-in); otherwise straight to the HTTP client.
    void sendRequest(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener, bool authenticated);
    // GET of `url` with "Range: bytes=<base+part>-<base+part+size-1>" (no range when all three
    // are 0), a 600-second timeout and the bearer header.
    // Returns the request's id, which cancelRequest takes.
    std::string downloadFilePart(const std::string& url, uint64_t baseOffset, uint64_t partOffset,
                                 uint64_t partSize, const Http::IHttpClient::ListenerPtr& listener);
    // Cancels the request with this id wherever it is (queued, in progress, or waiting for a new
    // access token): its listener gets OnError with a CANCELLED failure from the next
    // ProcessDataThread(), and a worker reading its answer is freed. False when no undelivered
    // request has this id.
    bool cancelRequest(const std::string& requestId);
    // Called from a worker thread whenever a request has finished, so the thread that calls
    // ProcessDataThread() can wake at once. Quick, no calls back into the manager; empty removes.
    void setFinishedCallback(std::function<void()> callback);

    void signInWithPassword(const std::string& username, const std::string& password);
    void signInWithRefreshToken(const std::string& refreshToken);
    // Installs tokens obtained elsewhere; the state and the events are not touched.
    void setAsAuthenticated(const std::string& refreshToken, const std::string& accessToken, uint32_t lifetime,
                            uint64_t userIdentity);
    void signOut();

    uint64_t getUserId();
    std::string getRefreshToken();
    // Why the last sign-in got no tokens, when the network or the store's status says so.
    Http::HttpFailure getLastSignInFailure();
    Http::HostProvider* getHostProvider();

    void registerAuthListener(const Http::IAuthInternalListener::Ptr& listener);
    // Removes the first registration of the same object (and only then from the client below).
    void unregisterAuthListener(const Http::IAuthInternalListener::Ptr& listener);

    // The authenticated client's clock (seconds since the epoch), so token expiry can be shown
    // without waiting for it.
    void setClock(Http::AuthenticatedHttpClient::Clock clock);

    EManagerState getAuthState() const;
    // True once Shutdown() has stopped this manager: nothing it was asked will be answered.
    bool isShutDown() const;

    Poco::BasicEvent<const SignInResult> signInResultEvent;  // a sign-in finished, either way
    Poco::BasicEvent<const Poco::EventArgs> signedOutEvent;  // tokens gone after signOut()
    Poco::BasicEvent<const Poco::EventArgs> authLostEvent;   // tokens gone while signed in

private:
    class AuthListener;

    HttpManager(const std::string& clientId, const std::string& clientSecret);
    static Ptr Create();
    void stop();
    // Delivers OnError with a SHUT_DOWN failure on the calling thread; true when stopped.
    bool refuseWhenStopped(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener);

    mutable std::mutex m_mutex;
    EManagerState m_authState = MANAGER_STATE_IDLE;
    std::vector<Http::IAuthInternalListener::Ptr> m_authListeners;
    bool m_shutDown = false;

    Poco::SharedPtr<Http::MultiThreadedHttpClient> m_httpClient;
    Http::AuthenticatedHttpClient::Ptr m_authClient;
};

}  // namespace OrvaneClient
