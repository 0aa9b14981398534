/*
 * Sends requests with a bearer token and obtains and renews that token. SendRequest() decides by
 * the state: signed out fails at once, authenticated sends, expired parks the request until a new
 * token is there. Token answers come back through TokenListener and store the new tokens;
 * ProcessData(), run by the poller, then sends what was parked. A 401 leads back to parking
 * through CommonListener. One mutex guards tokens, state and queues, and is released before
 * listeners or the HTTP client are called. Each effective sign-out raises a generation number, by
 * which late token answers are recognized.
 */
#include "http/AuthenticatedHttpClient.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/NumberParser.h>

#include "http/CredentialMasker.h"
#include "http/HostProvider.h"
#include "common/Logger.h"
#include "http/RequestFactory.h"
#include "serialization/Serializer.h"

namespace OrvaneClient {
namespace Http {

const char* const AuthenticatedHttpClient::RESOURCE_TOKEN = "token";
const char* const AuthenticatedHttpClient::HEADER_AUTHORIZATION = "Authorization";

namespace {

// Log lines print this constant in place of a token, so that not even the token's length shows.
const char* Masked() { return CredentialMasker::kMask; }

// The value of the first header named `name` (any letter case), or "" with `found` false.
std::string FindHeader(const DataMap& headers, const std::string& name, bool& found)
{
    // lower_bound() gives the first key not ordered before the name; if the name is not ordered
    // before that key either, the two are equal under the map's own comparison. Comparing with ==
    // instead would miss "authorization" when looking for "Authorization".
    const auto entry = headers.lower_bound(name);
    found = entry != headers.end() && !headers.key_comp()(name, entry->first);
    return found ? entry->second : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Listeners

// Receives the answer to one token request. It remembers the sign-out generation it was made in,
// so an answer that arrives after a later sign-out changes nothing.
class AuthenticatedHttpClient::TokenListener : public IHttpClient::IResponseListener {
public:
    TokenListener(AuthenticatedHttpClient* client, uint64_t generation) : m_client(client), m_generation(generation) {}

    void OnResponse(const HttpRequest&, const HttpResponse& response) override
    {
        // The outcome is recorded before the answer is handled, because handling may notify
        // listeners, and one that asks GetLastSignInFailure() should see this attempt. Status 200
        // records an empty failure and so clears an older one. Other statuses are still passed on,
        // as their body may hold an error description to log.
        m_client->RecordSignInFailure(
            response.statusCode == 200
                ? HttpFailure()
                : HttpFailure(HttpFailure::OTHER,
                              "the authentication host answered HTTP " + std::to_string(response.statusCode)));
        m_client->HandleTokenAnswer(m_generation, response);
    }
    void OnError(const HttpRequest& request) override
    {
        Logger::LogError("Got an error on token request");
        // Recorded first for the same reason as in OnResponse(): the next call may notify
        // listeners.
        m_client->RecordSignInFailure(request.failure);
        m_client->HandleTokenFailure(m_generation);
    }

private:
    // A plain pointer used in every callback, so the client must still exist when an answer
    // arrives.
    AuthenticatedHttpClient* m_client;
    const uint64_t m_generation;
};

// Wraps the caller's listener of a request sent with the bearer header.
class AuthenticatedHttpClient::CommonListener : public IHttpClient::IResponseListener {
public:
    CommonListener(AuthenticatedHttpClient* client, const ListenerPtr& wrapped) : m_client(client), m_wrapped(wrapped) {}

    void OnResponse(const HttpRequest& request, const HttpResponse& response) override
    {
        if (response.statusCode == 401) {
            // Passes on the caller's listener, not this wrapper: the resend wraps it anew, and
            // handing over this object would add a layer with each 401.
            m_client->HandleUnauthorized(request, m_wrapped);
            return;
        }
        if (m_wrapped) m_wrapped->OnResponse(request, response);
    }
    // Same rule as OnResponse() for the variant that hands over the response. Both need the 401
    // check, since an answer may arrive through either; the move lets the caller's listener take
    // the body without a copy.
    void OnResponseTaken(const HttpRequest& request, HttpResponse&& response) override
    {
        if (response.statusCode == 401) {
            m_client->HandleUnauthorized(request, m_wrapped);
            return;
        }
        if (m_wrapped) m_wrapped->OnResponseTaken(request, std::move(response));
    }
    void OnError(const HttpRequest& request) override
    {
        // A request that got no answer says nothing about the token, so the state stays as it is
        // and the caller decides what to do.
        if (m_wrapped) m_wrapped->OnError(request);
    }

private:
    AuthenticatedHttpClient* m_client;
    ListenerPtr m_wrapped;
};

// ---------------------------------------------------------------------------------------------
// Construction

AuthenticatedHttpClient::Ptr AuthenticatedHttpClient::Create(const std::string& clientId,
                                                             const std::string& clientSecret,
                                                             const Poco::SharedPtr<IHttpClient>& httpClient,
                                                             const IAuthInternalListener::Ptr& firstListener)
{
    Ptr client(new AuthenticatedHttpClient(clientId, clientSecret, httpClient));
    // Registered before the client is handed out, so this listener cannot miss a notice from the
    // first sign-in.
    if (firstListener) client->registerAuthListener(firstListener);
    return client;
}

AuthenticatedHttpClient::AuthenticatedHttpClient(const std::string& clientId, const std::string& clientSecret,
                                                 const Poco::SharedPtr<IHttpClient>& httpClient)
    : m_clientId(clientId),
      m_clientSecret(clientSecret),
      m_httpClient(httpClient),
      m_clock([] { return std::time(nullptr); })
{
    if (!m_httpClient) throw Poco::NullPointerException("AuthenticatedHttpClient needs an HTTP client");
    // Belongs to the current generation; SignOut() replaces it whenever it raises the number.
    m_tokenListener = new TokenListener(this, m_generation);
}

AuthenticatedHttpClient::~AuthenticatedHttpClient() { Logger::LogInfo("Destroying AuthenticatedHttpClient"); }

// ---------------------------------------------------------------------------------------------
// Accessors

std::string AuthenticatedHttpClient::GetAccessToken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accessToken;
}

std::string AuthenticatedHttpClient::GetRefreshToken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refreshToken;
}

uint64_t AuthenticatedHttpClient::GetUserIdentity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userIdentity;
}

AuthenticatedHttpClient::EAuthState AuthenticatedHttpClient::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// The clock is called with m_mutex held, so it must not call back into this client: the mutex is
// not recursive and the thread would block on itself.
void AuthenticatedHttpClient::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

std::time_t AuthenticatedHttpClient::Now()
{
    // REQUIRES: m_mutex held.
    return m_clock();
}

void AuthenticatedHttpClient::registerAuthListener(const IAuthInternalListener::Ptr& listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_authListeners.push_back(listener);
}

// Matches by object identity and removes one registration, so a listener registered twice needs
// two calls; an unknown one is ignored. A round of notices already under way works on its own copy
// and may still reach the removed listener.
void AuthenticatedHttpClient::unregisterAuthListener(const IAuthInternalListener::Ptr& listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_authListeners.begin(); it != m_authListeners.end(); ++it) {
        if (it->get() == listener.get()) {
            m_authListeners.erase(it);
            return;
        }
    }
}

std::vector<IAuthInternalListener::Ptr> AuthenticatedHttpClient::ListenersCopy()
{
    // REQUIRES: m_mutex held.
    return m_authListeners;
}

void AuthenticatedHttpClient::Notify(const std::vector<IAuthInternalListener::Ptr>& listeners, Notice notice)
{
    // Poco's SharedPtr hands out const objects through a const pointer; a copy calls them.
    for (auto listener : listeners) {
        if (!listener) continue;
        // One failing listener is logged and the rest still get their notice. Callers pass a copy
        // of the list and hold no lock, so a listener may register, unregister or sign out from
        // within its callback.
        try {
            switch (notice) {
            case Notice::Success: listener->OnAuthSuccess(); break;
            case Notice::Failure: listener->OnAuthFailure(); break;
            case Notice::Lost: listener->OnAuthLost(); break;
            }
        } catch (const std::exception& e) {
            Logger::LogError("An authentication listener failed: %s", e.what());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

void AuthenticatedHttpClient::SendRequest(HttpRequest& request, const ListenerPtr& listener)
{
    EAuthState state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The poller wakes only when there is something to deliver, so a token may have run out
        // since it last looked: a request must not go out with it.
        ExpireIfDueLocked();
        state = m_state;
    }
    // The switch works on a copy of the state because its branches lock the mutex again or call
    // out. The state may change in between; Schedule() looks at it afresh for that reason.
    switch (state) {
    case AUTH_STATE_NONE:
        Logger::LogError("no request should be sent before login action");
        request.failure = HttpFailure(HttpFailure::NOT_SIGNED_IN, "not signed in");
        if (listener) {
            ListenerPtr caller = listener;
            // Called before SendRequest() returns, on the caller's own thread, so the caller must
            // not hold a lock that its listener needs.
            caller->OnError(request);
        }
        return;
    case AUTH_STATE_AUTHENTICATED:
        SendWithAuthentication(request, listener);
        return;
    case AUTH_STATE_EXPIRED:
        Schedule(request, listener);
        return;
    }
}

void AuthenticatedHttpClient::SendWithAuthentication(HttpRequest& request, const ListenerPtr& listener)
{
    std::string header;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock, since a token answer on another thread may replace the string at
        // any moment.
        header = m_authorizationHeader;
    }
    // A request resent after a 401 still carries the header of its first attempt; without the
    // removal the old token could go out beside the new one.
    request.headers.erase(HEADER_AUTHORIZATION);
    request.headers.add(HEADER_AUTHORIZATION, header);
    Logger::LogChannelInfo("HttpTraffic", "Sending request with authorization header: %s",
                           CredentialMasker::MaskAuthorization(header).c_str());
    m_httpClient->SendRequest(request, new CommonListener(this, listener));
}

// Keeps a copy of the request, so the caller's object need not live until a token arrives.
// Requests reach this point either because the token has run out or because the server answered
// 401.
void AuthenticatedHttpClient::Schedule(const HttpRequest& request, const ListenerPtr& listener)
{
    bool refresh = false;
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Logger::LogInfo("Scheduling a request for sending later");
        // The first request to wait for an expired token starts the refresh; later ones just wait.
        refresh = m_state == AUTH_STATE_EXPIRED && m_scheduledRequests.empty();
        // Added only after the emptiness test above: the other way round the list would never be
        // empty and no request would start a refresh.
        m_scheduledRequests.push_back(ScheduledRequest{request, listener});
        // With a valid token (a newer one came in meanwhile) it goes out at the next poll.
        ready = m_state == AUTH_STATE_AUTHENTICATED;
    }
    // Refresh() locks m_mutex itself, so it has to wait until the block above has released it.
    if (refresh) Refresh();
    if (ready) m_httpClient->WakePoller();
}

void AuthenticatedHttpClient::RecordSignInFailure(const HttpFailure& failure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastSignInFailure = failure;
}

HttpFailure AuthenticatedHttpClient::GetLastSignInFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSignInFailure;
}

// Cancels parked requests only; one already handed to the HTTP client is not found here and gives
// false. Every entry with the identifier is taken. The listener is not called from here: the
// entries move to a second list, and ProcessData() reports them.
bool AuthenticatedHttpClient::CancelScheduled(const std::string& requestId)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_scheduledRequests.begin(); it != m_scheduledRequests.end();) {
            if (it->request.requestId != requestId) {
                ++it;
                continue;
            }
            found = true;
            it->request.failure = HttpFailure(HttpFailure::CANCELLED, "cancelled while waiting for a new access token");
            // The successor is taken before splice(), because afterwards the iterator belongs to
            // the other list and advancing it would leave the one being walked.
            auto next = std::next(it);
            m_cancelledRequests.splice(m_cancelledRequests.end(), m_scheduledRequests, it);
            it = next;
        }
    }
    // The caller waits for the cancellation to be delivered.
    if (found) m_httpClient->WakePoller();
    return found;
}

void AuthenticatedHttpClient::ProcessData()
{
    std::list<ScheduledRequest> ready;
    std::list<ScheduledRequest> cancelled;
    bool refresh = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties the shared list in one step, so each cancellation is delivered once and
        // listeners run without the lock, free to send or cancel further requests.
        cancelled.swap(m_cancelledRequests);
    }
    for (auto& request : cancelled) {
        if (!request.listener) continue;
        try {
            request.listener->OnError(request.request);
        } catch (const std::exception& e) {
            Logger::LogError("A response listener failed (requestId: %s): %s", request.request.requestId.c_str(),
                             e.what());
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked after the cancellations have been delivered, so those get through even when
        // signed out or expired. Parked requests stay in place until there is a token.
        if (m_state != AUTH_STATE_AUTHENTICATED) return;
        if (ExpireIfDueLocked()) {
            // The refresh has to start here: Schedule() starts one only when the list is empty,
            // and these requests are already in it. With nothing parked, the refresh is left to
            // the next request.
            refresh = !m_scheduledRequests.empty();
        } else if (!m_scheduledRequests.empty()) {
            Logger::LogInfo("Sending %d scheduled requests", static_cast<int>(m_scheduledRequests.size()));
            // Taking the whole list under the lock means a request parked meanwhile, for instance
            // by a 401 to one of these, waits for a later poll instead of extending this loop.
            ready.swap(m_scheduledRequests);
        }
    }
    if (refresh) Refresh();
    for (auto& scheduled : ready) SendWithAuthentication(scheduled.request, scheduled.listener);
}

// Returns true only for the call that changes the state, not for a token already known to be
// expired. The second m_expires itself still counts as valid: a token received at 1000 for 3600
// seconds is used up to 4600 and expires at 4601.
bool AuthenticatedHttpClient::ExpireIfDueLocked()
{
    // REQUIRES: m_mutex held.
    if (m_state != AUTH_STATE_AUTHENTICATED) return false;
    const std::time_t now = Now();
    if (now <= m_expires) return false;
    Logger::LogInfo("Assuming that current access token has expired: now=%d, expires=%d", static_cast<int>(now),
                    static_cast<int>(m_expires));
    m_state = AUTH_STATE_EXPIRED;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Token requests

void AuthenticatedHttpClient::SendTokenRequest(Grant grant, const std::string& first, const std::string& second,
                                               const ListenerPtr& listener)
{
    HttpRequest request;
    RequestFactory::SetHost(request, HTTP_SCHEME_HTTPS, HostProvider::Instance()->getAuthHost(), 443);
    request.version = HTTP_VERSION_1_1;
    request.method = HTTP_METHOD_GET;
    request.path = RESOURCE_TOKEN;
    request.retries = 3;
    request.headers.add("Accept", "application/json").add("Content-Type", "application/json");
    // Values are percent-encoded so that a password or token holding "&", "=" or "#" arrives whole
    // and cannot add pairs of its own.
    auto encode = RequestFactory::EncodeQueryValue;
    request.parameters.add("client_id", encode(m_clientId)).add("client_secret", encode(m_clientSecret));
    // The meaning of the two texts depends on the grant: user name and password, or the ticket or
    // refresh token alone, with the second left unused.
    switch (grant) {
    case Grant::Password:
        request.parameters.add("grant_type", "password").add("username", encode(first)).add("password", encode(second));
        break;
    case Grant::Ticket:
        request.parameters.add("grant_type", "steam_ticket").add("steam_ticket", encode(first));
        break;
    case Grant::Refresh:
        request.parameters.add("grant_type", "refresh_token").add("refresh_token", encode(first));
        break;
    }
    // Goes straight to the HTTP client. Through this class's own SendRequest() it would be refused
    // when signed out, or parked behind the very token it is meant to fetch.
    m_httpClient->SendRequest(request, listener);
}

void AuthenticatedHttpClient::Refresh()
{
    std::string refreshToken;
    ListenerPtr listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Token and generation are read under one lock so that they belong to the same session; a
        // sign-out between two separate reads could pair an old token with a new number.
        refreshToken = m_refreshToken;
        listener = new TokenListener(this, m_generation);
    }
    Logger::LogInfo("Performing a refresh request: refreshToken=%s", Masked());
    SendTokenRequest(Grant::Refresh, refreshToken, std::string(), listener);
}

void AuthenticatedHttpClient::SignInWithPassword(const std::string& username, const std::string& password)
{
    Logger::LogInfo("Performing a sign in request: username=%s", username.c_str());
    // Signing out first ends any earlier session and leaves the state at none, by which the answer
    // handlers tell a sign-in from a refresh and choose the notice.
    SignOut();
    ListenerPtr listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read only now because SignOut() may have replaced it; the earlier listener carries the
        // old generation and its answer would be dropped.
        listener = m_tokenListener;
    }
    SendTokenRequest(Grant::Password, username, password, listener);
}

void AuthenticatedHttpClient::SignInWithSteam(const std::string& ticket)
{
    Logger::LogChannelInfo("Security", "Performing a sign in request: steamAppTicket=(%lu bytes)",
                           static_cast<unsigned long>(ticket.size()));
    SignOut();
    ListenerPtr listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listener = m_tokenListener;
    }
    SendTokenRequest(Grant::Ticket, ticket, std::string(), listener);
}

// Works as a refresh started from the signed-out state, so success and failure are reported as
// those of a sign-in.
void AuthenticatedHttpClient::SignInWithRefreshToken(const std::string& refreshToken)
{
    Logger::LogChannelInfo("Security", "Performing a sign in request: refreshToken=%s", Masked());
    SignOut();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored after SignOut(), which clears this field, and before Refresh(), which reads it
        // from there.
        m_refreshToken = refreshToken;
    }
    Refresh();
}

void AuthenticatedHttpClient::SignOut()
{
    std::vector<IAuthInternalListener::Ptr> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Signing out twice gives no second notice and leaves the generation unchanged.
        if (m_state == AUTH_STATE_NONE) return;
        Logger::LogInfo("Clearing authentication");
        // Raised before the new listener is made, which captures it. A token request sent in
        // generation 4 that is answered after this step finds 5 and is ignored, so it cannot sign
        // the user in again.
        ++m_generation;
        m_tokenListener = new TokenListener(this, m_generation);
        m_state = AUTH_STATE_NONE;
        m_accessToken.clear();
        m_refreshToken.clear();
        listeners = ListenersCopy();
    }
    Notify(listeners, Notice::Lost);
}

// Takes over tokens obtained elsewhere, without a token request. The authentication listeners are
// not notified and the generation stays the same.
void AuthenticatedHttpClient::SetAsAuthenticated(const std::string& refreshToken, const std::string& accessToken,
                                                 int64_t expiresIn, uint64_t userIdentity)
{
    bool parked = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = AUTH_STATE_AUTHENTICATED;
        m_refreshToken = refreshToken;
        m_accessToken = accessToken;
        m_expires = Now() + static_cast<std::time_t>(expiresIn);
        m_authorizationHeader = "Bearer " + accessToken;
        m_userIdentity = userIdentity;
        parked = !m_scheduledRequests.empty();
    }
    // Requests parked for a token go out at the next poll, which must not wait for other work.
    if (parked) m_httpClient->WakePoller();
}

// ---------------------------------------------------------------------------------------------
// Answers

void AuthenticatedHttpClient::HandleTokenAnswer(uint64_t generation, const HttpResponse& response)
{
    // The answer is read into local variables first; members change only once every field is
    // valid, so a malformed answer cannot leave half a session behind.
    Poco::JSON::Object::Ptr object;
    if (!Serializer::DeserializeFromBuffer(object, response.body)) {
        Logger::LogError("Could not deserialize response!");
        HandleTokenFailure(generation);
        return;
    }

    std::string accessToken, refreshToken;
    int64_t expiresIn = 0;
    uint64_t userIdentity = 0;
    try {
        const std::string error = object->has("error") ? object->get("error").convert<std::string>() : "";
        const std::string description =
            object->has("error_description") ? object->get("error_description").convert<std::string>() : "";
        // An error text is only logged. Whether the answer counts is decided by the three token
        // fields checked next.
        if (!error.empty() || !description.empty()) {
            Logger::LogWarning("Failed to get token: error=%s, errorDescription=%s", error.c_str(), description.c_str());
        }
        if (!object->has("access_token") || !object->has("refresh_token") || !object->has("expires_in")) {
            Logger::LogWarning("Unable to fetch token from auth response");
            HandleTokenFailure(generation);
            return;
        }
        accessToken = object->get("access_token").convert<std::string>();
        refreshToken = object->get("refresh_token").convert<std::string>();
        // The conversion accepts the number as a JSON number or as text, so 3600 and "3600" give
        // the same; text that is no number throws and ends as a failure.
        expiresIn = object->get("expires_in").convert<Poco::Int64>();
    } catch (const Poco::Exception&) {
        Logger::LogWarning("Unable to fetch token from auth response");
        HandleTokenFailure(generation);
        return;
    }

    // The identity is required: if it is missing, not numeric or negative, the whole answer fails,
    // even with good tokens. Reading it as text first allows both 42 and "42", and refusing
    // negatives keeps the later cast to unsigned exact.
    Poco::Int64 parsedUser = -1;
    bool userValid = false;
    if (object->has("user_id")) {
        try {
            const std::string text = object->get("user_id").convert<std::string>();
            userValid = Poco::NumberParser::tryParse64(text, parsedUser, ',') && parsedUser >= 0;
        } catch (const Poco::Exception&) {
            userValid = false;
        }
    }
    if (!userValid) {
        Logger::LogWarning("Unable to fetch user identity from auth response");
        HandleTokenFailure(generation);
        return;
    }
    userIdentity = static_cast<uint64_t>(parsedUser);

    EAuthState previous;
    std::vector<IAuthInternalListener::Ptr> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Compared under the same lock that guards the writes below, so a sign-out cannot slip in
        // between the check and the new tokens.
        if (generation != m_generation) {
            Logger::LogInfo("Ignoring a token answer from before the last sign-out");
            return;
        }
        m_accessToken = accessToken;
        m_refreshToken = refreshToken;
        // A negative lifetime counts as zero: -5 received at 1000 gives 1000, and the token
        // expires from 1001 on.
        m_expires = Now() + static_cast<std::time_t>(expiresIn < 0 ? 0 : expiresIn);
        m_userIdentity = userIdentity;
        m_authorizationHeader = "Bearer " + accessToken;
        // Saved before it is overwritten, since it tells a sign-in from a refresh: listeners hear
        // of success only when the state was none, while a renewed token passes silently.
        previous = m_state;
        m_state = AUTH_STATE_AUTHENTICATED;
        listeners = ListenersCopy();
    }
    Logger::LogChannelInfo("Security", "Finished authentication: access_token=%s, refresh_token=%s", Masked(),
                           Masked());
    if (previous == AUTH_STATE_NONE) Notify(listeners, Notice::Success);
}

// Handles a failed request and an unusable answer alike. The state at that moment selects the
// notice: without a session the sign-in has failed, with one the refresh has, which listeners hear
// as a lost authentication.
void AuthenticatedHttpClient::HandleTokenFailure(uint64_t generation)
{
    EAuthState state;
    std::vector<IAuthInternalListener::Ptr> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation) {
            Logger::LogInfo("Ignoring a token answer from before the last sign-out");
            return;
        }
        state = m_state;
        listeners = ListenersCopy();
    }
    if (state != AUTH_STATE_NONE) {
        Logger::LogWarning("Failed to refresh authentication");
        Notify(listeners, Notice::Lost);
    } else {
        Logger::LogWarning("Failed to authenticate");
        Notify(listeners, Notice::Failure);
    }
}

void AuthenticatedHttpClient::HandleUnauthorized(const HttpRequest& request, const ListenerPtr& listener)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool found = false;
        const std::string sent = FindHeader(request.headers, HEADER_AUTHORIZATION, found);
        // Only a 401 to the current header expires the token. If requests A and B went out with
        // the same token, A's 401 expires it and starts the refresh. Should B's arrive after the
        // new token, its header no longer matches, so the new token stays valid and B is just sent
        // again at the next poll.
        if (m_state == AUTH_STATE_AUTHENTICATED && found && sent == m_authorizationHeader) {
            Logger::LogWarning("It was current authorization header that failed; invalidating access token");
            m_state = AUTH_STATE_EXPIRED;
        }
    }
    // The caller hears nothing now; it hears the answer to the resent request.
    Schedule(request, listener);
}

}  // namespace Http
}  // namespace OrvaneClient
