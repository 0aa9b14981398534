// An IHttpClient that holds the user's OAuth tokens and sends every request with the bearer
// header. It signs in with a password, a ticket or a refresh token against the authentication
// host, notices when the access token has run out (by its lifetime, checked in ProcessData and
// before each request is sent, or by a 401 answer to the current header), parks requests while it
// refreshes, and sends them once a new token is in. Listeners hear sign-in success, failure and
// loss. Work it leaves for the next ProcessData from another thread (a parked request cancelled,
// parked requests that a new token lets go) wakes the poller through the client underneath.
//
// Threads: requests, sign-ins and sign-out may come from any thread; ProcessData and every answer
// run on the polling thread. One mutex keeps state, tokens and the parked requests consistent and
// is released before any listener is called. The client underneath must outlive this one, and its
// ProcessData must not run after this client is destroyed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "http/IAuthInternalListener.h"
#include "http/IHttpClient.h"

namespace OrvaneClient {
namespace Http {

class AuthenticatedHttpClient : public IHttpClient {
public:
    using Ptr = Poco::SharedPtr<AuthenticatedHttpClient>;
    using Clock = std::function<std::time_t()>;

    enum EAuthState : int32_t {
        AUTH_STATE_NONE = 0,
        AUTH_STATE_AUTHENTICATED = 1,
        AUTH_STATE_EXPIRED = 2,
    };

    static const char* const RESOURCE_TOKEN;         // "token"
    static const char* const HEADER_AUTHORIZATION;   // "Authorization"

    // The client over `httpClient`, with `firstListener` registered first (may be null).
    static Ptr Create(const std::string& clientId, const std::string& clientSecret,
                      const Poco::SharedPtr<IHttpClient>& httpClient, const IAuthInternalListener::Ptr& firstListener);
    ~AuthenticatedHttpClient() override;
    AuthenticatedHttpClient(const AuthenticatedHttpClient&) = delete;
    AuthenticatedHttpClient& operator=(const AuthenticatedHttpClient&) = delete;

    // Signed out: refused at once (OnError on the calling thread). Signed in: sent with the bearer
    // header (replacing any "Authorization" of the caller's). Expired, or its lifetime over by
    // now: parked until a token is in.
    void SendRequest(HttpRequest& request, const ListenerPtr& listener) override;
    // Each signs out first; the outcome reaches the listeners later.
    virtual void SignInWithPassword(const std::string& username, const std::string& password);
    virtual void SignInWithSteam(const std::string& ticket);
    virtual void SignInWithRefreshToken(const std::string& refreshToken);
    // Clears the tokens and tells the listeners (OnAuthLost) unless already signed out. Token
    // answers to requests made before the sign-out are ignored afterwards.
    virtual void SignOut();
    virtual std::string GetAccessToken() const;
    virtual std::string GetRefreshToken() const;
    virtual uint64_t GetUserIdentity() const;
    // The expiry check and the sending of parked requests; call it after the underlying client's.
    void ProcessData() override;
    // Takes a parked request with this id out of the queue; the next ProcessData delivers it as
    // OnError with a CANCELLED failure. Returns whether one was parked. Safe from any thread.
    bool CancelScheduled(const std::string& requestId);
    // Why the last token request brought no tokens when the transport or the status says so
    // ("connection refused by ...", "the authentication host answered HTTP 400"); empty after an
    // answer with status 200.
    HttpFailure GetLastSignInFailure() const;

    // Installs tokens obtained elsewhere; notifies nobody.
    void SetAsAuthenticated(const std::string& refreshToken, const std::string& accessToken, int64_t expiresIn,
                            uint64_t userIdentity);

    void registerAuthListener(const IAuthInternalListener::Ptr& listener);
    // Removes the first registration of the same object.
    void unregisterAuthListener(const IAuthInternalListener::Ptr& listener);

    EAuthState GetState() const;
    // Seconds since the epoch; replaceable so that expiry can be exercised without waiting.
    void SetClock(Clock clock);

private:
    class TokenListener;
    class CommonListener;
    struct ScheduledRequest {
        HttpRequest request;
        ListenerPtr listener;
    };
    enum class Grant { Password, Ticket, Refresh };

    AuthenticatedHttpClient(const std::string& clientId, const std::string& clientSecret,
                            const Poco::SharedPtr<IHttpClient>& httpClient);

    void Refresh();
    void SendTokenRequest(Grant grant, const std::string& first, const std::string& second,
                          const ListenerPtr& listener);
    void SendWithAuthentication(HttpRequest& request, const ListenerPtr& listener);
    void Schedule(const HttpRequest& request, const ListenerPtr& listener);
    void HandleTokenAnswer(uint64_t generation, const HttpResponse& response);
    void HandleTokenFailure(uint64_t generation);
    void RecordSignInFailure(const HttpFailure& failure);
    void HandleUnauthorized(const HttpRequest& request, const ListenerPtr& listener);
    std::vector<IAuthInternalListener::Ptr> ListenersCopy();
    std::time_t Now();
    // Marks a token whose lifetime is over as expired (logged); true when it did.
    bool ExpireIfDueLocked();

    enum class Notice { Success, Failure, Lost };
    static void Notify(const std::vector<IAuthInternalListener::Ptr>& listeners, Notice notice);

    const std::string m_clientId;
    const std::string m_clientSecret;
    Poco::SharedPtr<IHttpClient> m_httpClient;

    mutable std::mutex m_mutex;
    uint64_t m_userIdentity = 0;
    std::vector<IAuthInternalListener::Ptr> m_authListeners;
    std::list<ScheduledRequest> m_scheduledRequests;
    std::list<ScheduledRequest> m_cancelledRequests;  // delivered by the next ProcessData
    HttpFailure m_lastSignInFailure;
    EAuthState m_state = AUTH_STATE_NONE;
    std::string m_accessToken;
    std::string m_refreshToken;
    std::string m_authorizationHeader;
    std::time_t m_expires = 0;
    ListenerPtr m_tokenListener;
    // Counts sign-outs; a token answer belongs to the generation its request was sent in.
    uint64_t m_generation = 0;
    Clock m_clock;
};

}  // namespace Http
}  // namespace OrvaneClient
