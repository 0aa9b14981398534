/*
 * Runs the process-wide network manager, which joins a multi-threaded HTTP client with an
 * authenticated client built on top of it. Start() or a first Instance() brings up TLS, the host
 * registry and the manager in that order; Shutdown() stops the manager before TLS goes down.
 * Requests pass a stopped check and then go to one of the two clients. Sign-in calls record the
 * state they are entering, and the authenticated client's notices come back through a listener
 * that updates that state and raises events. The state, the stop flag and the listener list share
 * one mutex.
 */
#include "subsystems/HttpManager.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "common/CommonConstants.h"
#include "http/ClientTls.h"
#include "http/HttpClient.h"
#include "http/CredentialMasker.h"
#include "common/Logger.h"

namespace OrvaneClient {

namespace {

// Guards the slot; held only to read or replace it.
std::mutex g_instanceMutex;
// Serialises Start() and Shutdown() (and a first Instance()), so the TLS setup, the registry and
// the manager come up and go down as one.
std::mutex g_lifecycleMutex;
// Never destroyed: a manager left running at exit must not be torn down (joining its threads and
// logging) while other statics, the logger among them, are being destroyed. Shutdown() is the
// orderly way out.
HttpManager::Ptr& InstanceSlot()
{
    static HttpManager::Ptr* slot = new HttpManager::Ptr;
    return *slot;
}

HttpManager::Ptr CurrentManager()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return InstanceSlot();
}

}  // namespace

// Forwards the authenticated client's notices to the manager that owns it.
class HttpManager::AuthListener : public Http::IAuthInternalListener {
public:
    // Does not own the manager. The manager creates this listener for its own m_authClient, so the
    // pointer must not be used once the manager is gone.
    explicit AuthListener(HttpManager* manager) : m_manager(manager) {}

    void OnAuthSuccess() override
    {
        m_manager->onAuthSuccess(m_manager->m_authClient->GetUserIdentity(), m_manager->m_authClient->GetRefreshToken());
    }
    void OnAuthFailure() override { m_manager->onAuthFailure(); }
    void OnAuthLost() override { m_manager->onAuthLost(); }

private:
    HttpManager* m_manager;
};

// ---------------------------------------------------------------------------------------------
// Life cycle

HttpManager::Ptr HttpManager::Create()
{
    // REQUIRES: g_lifecycleMutex held. The order the stack depends on: TLS, hosts, manager.
    Http::ClientTls::Start(Http::HttpClient::DefaultCaFilePath());
    // Called for its effect alone: the registry exists before the manager is built.
    Http::HostProvider::Instance();
    Ptr manager(new HttpManager(CLIENT_ID, CLIENT_SECRET));
    // The slot is locked only once the manager is fully built, so CurrentManager() never sees a
    // half-made one. Locks are taken in the order lifecycle, then instance.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    InstanceSlot() = manager;
    return manager;
}

HttpManager::Ptr HttpManager::Start()
{
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    Ptr current = CurrentManager();
    // A stopped manager stays in the slot, so it has to be told apart from a running one; only a
    // running one is reused.
    if (current && !current->isShutDown()) return current;
    return Create();
}

HttpManager::Ptr HttpManager::Instance()
{
    // The usual case avoids the lifecycle lock. Unlike Start(), this returns a stopped manager as
    // it is, so late callers get their requests refused instead of restarting the stack.
    if (Ptr current = CurrentManager()) return current;
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    // Checked again because another thread may have created the manager while this one waited for
    // the lock.
    if (Ptr current = CurrentManager()) return current;
    return Create();
}

void HttpManager::Shutdown()
{
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    Ptr manager = CurrentManager();
    // A second call returns here, so TLS is shut down once for each manager that Create() started.
    if (!manager || manager->isShutDown()) return;
    manager->stop();
    // After the last worker: no handshake can be running on the setup being torn down.
    Http::ClientTls::Shutdown();
}

void HttpManager::ProcessDataThread()
{
    // Does nothing when no manager exists; going through Instance() here would start the whole
    // network stack as a side effect.
    Ptr manager = CurrentManager();
    if (!manager) return;
    manager->m_httpClient->ProcessData();
    manager->m_authClient->ProcessData();
}

HttpManager::HttpManager(const std::string& clientId, const std::string& clientSecret)
{
    // Must come first: the authenticated client is handed this HTTP client to send through.
    m_httpClient = new Http::MultiThreadedHttpClient(kThreadCount);
    m_authClient = Http::AuthenticatedHttpClient::Create(clientId, clientSecret, m_httpClient,
                                                         Http::IAuthInternalListener::Ptr(new AuthListener(this)));
}

HttpManager::~HttpManager()
{
    stop();
    // The authenticated client goes first: the HTTP client's queued requests refer to it but are
    // dropped without callbacks when the HTTP client goes.
    m_authClient = nullptr;
    m_httpClient = nullptr;
}

void HttpManager::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shutDown) return;
        // The flag is set before the client stops, so requests arriving meanwhile are already
        // refused, and only the first caller gets as far as Stop(). That call runs outside the
        // lock, so isShutDown() and getAuthState() need not wait for it.
        m_shutDown = true;
    }
    m_httpClient->Stop();
}

bool HttpManager::isShutDown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shutDown;
}

HttpManager::EManagerState HttpManager::getAuthState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_authState;
}

// ---------------------------------------------------------------------------------------------
// Authentication events

void HttpManager::onAuthSuccess(uint64_t userIdentity, const std::string& refreshToken)
{
    SignInResult result;
    result.resultCode = 0;
    result.refreshToken = refreshToken;
    result.userId = std::to_string(userIdentity);
    result.expiresIn = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_authState = MANAGER_STATE_SIGNED_IN;
    }
    // Raised after the lock is released, so a handler can call getAuthState() without deadlocking
    // and finds the new state there.
    signInResultEvent.notify(this, result);
}

void HttpManager::onAuthFailure()
{
    SignInResult result;
    result.resultCode = 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_authState = MANAGER_STATE_IDLE;
    }
    signInResultEvent.notify(this, result);
}

void HttpManager::onAuthLost()
{
    EManagerState previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The state before the reset decides which event is raised: SIGNED_IN means the session
        // was lost unasked, SIGNING_OUT means signOut() has completed. It is read and replaced
        // under one lock so no other change slips in between.
        previous = m_authState;
        m_authState = MANAGER_STATE_IDLE;
    }
    Poco::EventArgs args;
    if (previous == MANAGER_STATE_SIGNED_IN) {
        authLostEvent.notify(this, args);
    } else if (previous == MANAGER_STATE_SIGNING_OUT) {
        signedOutEvent.notify(this, args);
    }
    // Otherwise this is the sign-out that opens every sign-in: nothing to tell.
}

// ---------------------------------------------------------------------------------------------
// Requests

bool HttpManager::refuseWhenStopped(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener)
{
    // True means the request was refused and is finished with: the listener, if there is one, has
    // already had OnError() on the calling thread, with the failure filled in beforehand. Callers
    // must then not send it.
    if (!isShutDown()) return false;
    Logger::LogWarning("Request %s not sent: the network stack has been shut down", request.requestId.c_str());
    request.failure = Http::HttpFailure(Http::HttpFailure::SHUT_DOWN, "the network stack has been shut down");
    if (listener) {
        Http::IHttpClient::ListenerPtr caller = listener;
        caller->OnError(request);
    }
    return true;
}

void HttpManager::sendRequest(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener,
                              bool authenticated)
{
    if (refuseWhenStopped(request, listener)) return;
    if (authenticated) {
        m_authClient->SendRequest(request, listener);
    } else {
        m_httpClient->SendRequest(request, listener);
    }
}

// Returns the request's id, which cancelRequest() accepts. When the stack is stopped, the listener
// hears OnError() before this method returns, so it must not depend on the caller knowing the id
// yet.
std::string HttpManager::downloadFilePart(const std::string& url, uint64_t baseOffset, uint64_t partOffset,
                                          uint64_t partSize, const Http::IHttpClient::ListenerPtr& listener)
{
    Http::HttpRequest request;
    request.method = Http::HTTP_METHOD_GET;
    request.version = Http::HTTP_VERSION_1_1;
    request.timeout = 600;
    try {
        const Poco::URI uri(url);
        // Only "http" is sent in the clear; any other scheme is treated as HTTPS.
        const bool plain = uri.getScheme() == "http";
        request.scheme = plain ? Http::HTTP_SCHEME_HTTP : Http::HTTP_SCHEME_HTTPS;
        request.host = uri.getHost();
        const unsigned short port = uri.getSpecifiedPort();
        request.port = port != 0 ? port : (plain ? 80 : 443);
        request.path = uri.getPathAndQuery();
        // The path is stored without its leading slash: "/a/b?x=1" becomes "a/b?x=1".
        if (!request.path.empty() && request.path[0] == '/') request.path.erase(0, 1);
    } catch (const Poco::Exception& e) {
        // Sent anyway with no host, so the listener hears the failure the usual way.
        Logger::LogError("Invalid URL %s: %s", Http::CredentialMasker::MaskQuery(url).c_str(), e.displayText().c_str());
    }
    // Three zeros ask for the whole file, without a Range header. Otherwise the range has an
    // inclusive end, hence the minus one: base 1000, part offset 200 and size 100 give
    // "bytes=1200-1299".
    if (baseOffset != 0 || partOffset != 0 || partSize != 0) {
        const uint64_t first = baseOffset + partOffset;
        const uint64_t last = first + partSize - 1;
        request.headers.add("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    }
    if (!refuseWhenStopped(request, listener)) m_authClient->SendRequest(request, listener);
    return request.requestId;
}

bool HttpManager::cancelRequest(const std::string& requestId)
{
    // Parked first: a parked request moves to the HTTP client when a token arrives, never back.
    const bool parked = m_authClient->CancelScheduled(requestId);
    // Runs whatever the first cancel returned, since the request may have moved between the two
    // calls. The result is true when at least one client had it.
    const bool queued = m_httpClient->Cancel(requestId);
    return parked || queued;
}

void HttpManager::setFinishedCallback(std::function<void()> callback)
{
    m_httpClient->SetFinishedCallback(std::move(callback));
}

// ---------------------------------------------------------------------------------------------
// Sign-in

void HttpManager::signInWithPassword(const std::string& username, const std::string& password)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the client is called, because its notice may arrive on another thread first;
        // setting it afterwards could overwrite SIGNED_IN with SIGNING_IN.
        m_authState = MANAGER_STATE_SIGNING_IN;
    }
    m_authClient->SignInWithPassword(username, password);
}

void HttpManager::signInWithRefreshToken(const std::string& refreshToken)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_authState = MANAGER_STATE_SIGNING_IN;
    }
    m_authClient->SignInWithRefreshToken(refreshToken);
}

void HttpManager::setAsAuthenticated(const std::string& refreshToken, const std::string& accessToken,
                                     uint32_t lifetime, uint64_t userIdentity)
{
    // Unlike the two sign-in methods, this does not put m_authState into SIGNING_IN.
    m_authClient->SetAsAuthenticated(refreshToken, accessToken, lifetime, userIdentity);
}

void HttpManager::signOut()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must precede SignOut(): onAuthLost() reads this state to raise signedOutEvent instead of
        // authLostEvent.
        m_authState = MANAGER_STATE_SIGNING_OUT;
    }
    m_authClient->SignOut();
}

uint64_t HttpManager::getUserId() { return m_authClient->GetUserIdentity(); }

std::string HttpManager::getRefreshToken() { return m_authClient->GetRefreshToken(); }

void HttpManager::setClock(Http::AuthenticatedHttpClient::Clock clock) { m_authClient->SetClock(std::move(clock)); }

Http::HttpFailure HttpManager::getLastSignInFailure() { return m_authClient->GetLastSignInFailure(); }

Http::HostProvider* HttpManager::getHostProvider() { return Http::HostProvider::Instance(); }

void HttpManager::registerAuthListener(const Http::IAuthInternalListener::Ptr& listener)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The manager keeps its own list so that unregisterAuthListener() can tell which listeners
        // came through here. A listener registered twice is listed twice.
        m_authListeners.push_back(listener);
    }
    m_authClient->registerAuthListener(listener);
}

void HttpManager::unregisterAuthListener(const Http::IAuthInternalListener::Ptr& listener)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_authListeners.begin(); it != m_authListeners.end(); ++it) {
            // Matched by object address. Only one entry is removed per call, so each registration
            // needs its own unregistration.
            if (it->get() == listener.get()) {
                m_authListeners.erase(it);
                found = true;
                break;
            }
        }
    }
    // A listener not in the list is ignored, and the client is called outside the lock.
    if (found) m_authClient->unregisterAuthListener(listener);
}

}  // namespace OrvaneClient
