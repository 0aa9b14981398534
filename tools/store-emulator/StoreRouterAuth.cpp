// The authentication host (token endpoint, login page) and the users host.
#include "store-emulator/StoreRouter.h"

#include "store-emulator/GameCardPage.h"

#include "common/StoreServices.h"

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <sstream>

namespace OrvaneEmulator {

namespace {

using Poco::JSON::Object;

// Query pairs, then the pairs of a URL-encoded body: a token request may use either.
std::vector<std::pair<std::string, std::string>> FormFields(const ServiceRequest& request)
{
    // Query pairs come first and Field() returns the first match, so a name given in both places
    // takes its value from the query.
    std::vector<std::pair<std::string, std::string>> fields = request.parameters;
    if (request.method == "POST" && !request.body.empty()) {
        try {
            Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_POST, request.path);
            const std::string contentType = request.header("Content-Type");
            // A body sent without a Content-Type is treated as URL-encoded.
            httpRequest.setContentType(contentType.empty() ? "application/x-www-form-urlencoded" : contentType);
            Poco::Net::HTMLForm form;
            std::istringstream in(request.body);
            form.load(httpRequest, in);
            // Pairs are copied only after load() has returned, so a body that fails halfway
            // contributes none of its fields.
            for (const auto& entry : form) fields.emplace_back(entry.first, entry.second);
        } catch (const Poco::Exception&) {
            // An unreadable body adds nothing; the request is judged on its query alone.
        }
    }
    return fields;
}

// A missing field and an empty one both come back as an empty string, so callers cannot tell them
// apart and must treat empty as "not given".
std::string Field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name)
{
    for (const auto& entry : fields) {
        if (entry.first == name) return entry.second;
    }
    return std::string();
}

ServiceResponse TokenAnswer(const AccountStore::Tokens& tokens)
{
    Object answer;
    answer.set("access_token", tokens.accessToken);
    answer.set("refresh_token", tokens.refreshToken);
    answer.set("expires_in", static_cast<Poco::Int64>(tokens.expiresIn));
    // Text, so that identifiers beyond 2^53 survive every JSON reader.
    answer.set("user_id", tokens.userId);
    answer.set("token_type", "bearer");
    std::ostringstream out;
    answer.stringify(out);
    ServiceResponse response = ServiceResponse::Json(200, out.str());
    // Keeps HTTP caches from storing an answer that contains tokens.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// Builds the page for both the first visit and a failed attempt; the two differ only in the user
// name and message passed in. Each value that is inserted goes through EscapeHtml(), because
// client id, redirect, state and user name come from the request. A new inserted value needs the
// same treatment.
std::string LoginForm(const std::string& clientId, const std::string& redirectUri, const std::string& state,
                      const std::string& username, const std::string& message)
{
    using E = GameCardPage;
    // The store's sign-in page as the client's window shows it: the form posts back here and ends
    // in the redirect to the client's own address carrying the code. "Play offline" and the
    // account links are handled by the client's injected script (ContinueOffline, LoadExternalUrl).
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in to Orvane</title>\n"
        "<style>"
        "body{margin:0;font-family:'DejaVu Sans',Arial,sans-serif;color:#e9ecf2;min-height:100vh;display:flex;"
        "align-items:center;justify-content:center;background:radial-gradient(ellipse at top,#283050 0%,#14171f 65%)}"
        ".panel{width:380px;background:rgba(29,34,48,.92);border:1px solid #2c3346;border-radius:10px;padding:30px 34px;"
        "box-shadow:0 16px 50px rgba(0,0,0,.5)}"
        ".brand{font-size:13px;letter-spacing:4px;color:#e0c98f;text-transform:uppercase;margin-bottom:6px}"
        "h1{font-size:26px;margin:0 0 20px}"
        "label{display:block;font-size:13px;color:#9aa3b5;margin-bottom:14px}"
        "input{display:block;width:100%;box-sizing:border-box;margin-top:6px;padding:10px 12px;font-size:15px;"
        "background:#14171f;color:#e9ecf2;border:1px solid #394155;border-radius:6px}"
        "button{width:100%;margin-top:8px;background:linear-gradient(#5fb85b,#3f8f3c);color:#fff;border:0;"
        "border-radius:6px;font-size:17px;font-weight:bold;padding:12px;cursor:pointer}"
        ".links{display:flex;justify-content:space-between;margin-top:18px;font-size:13px}"
        ".links a{color:#8fb8ff;text-decoration:none}"
        ".error{background:#4a2024;border:1px solid #8a3a40;color:#f5b5b5;border-radius:6px;padding:9px 12px;font-size:14px}"
        "</style>\n</head><body>\n<div class=\"panel\">\n<div class=\"brand\">Orvane</div>\n<h1>Sign in</h1>\n";
    // An empty message leaves the paragraph out, so the element with id "error" exists only after
    // a failed sign-in.
    if (!message.empty()) page += "<p class=\"error\" id=\"error\">" + E::EscapeHtml(message) + "</p>\n";
    // The form posts to "/auth" without a query, so the hidden fields have to repeat the request's
    // parameters; without them the POST would fail the checks at the top of loginPage().
    page += "<form method=\"post\" action=\"/auth\" id=\"login\">\n"
            "<input type=\"hidden\" name=\"client_id\" value=\"" + E::EscapeHtml(clientId) + "\">\n"
            "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + E::EscapeHtml(redirectUri) + "\">\n"
            "<input type=\"hidden\" name=\"response_type\" value=\"code\">\n";
    // Left out when empty, which matches loginPage(): it adds a state to the redirect only if one
    // was sent.
    if (!state.empty()) page += "<input type=\"hidden\" name=\"state\" value=\"" + E::EscapeHtml(state) + "\">\n";
    page += "<label>User name<input type=\"text\" name=\"username\" id=\"username\" autocomplete=\"username\" value=\"" +
            E::EscapeHtml(username) + "\"></label>\n"
            "<label>Password<input type=\"password\" name=\"password\" id=\"password\" "
            "autocomplete=\"current-password\"></label>\n"
            "<button type=\"submit\" id=\"signIn\">Sign in</button>\n</form>\n"
            "<div class=\"links\"><a href=\"#\" data-orvane-command=\"ContinueOffline\" id=\"offline\">Play offline</a>"
            "<a href=\"https://www.example.com/orvane/register\" target=\"_blank\" class=\"external\">Create an account</a>"
            "</div>\n</div>\n</body></html>\n";
    return page;
}

}  // namespace

// A configured id takes precedence, and an empty setting means the client's built-in default. The
// settings are read on each call, so a change through setSettings() applies to the next request.
std::string StoreRouter::clientId() const
{
    const std::string configured = settings().clientId;
    return configured.empty() ? OrvaneClient::StoreServices::Default(OrvaneClient::StoreServices::kClientId) : configured;
}

std::string StoreRouter::clientSecret() const
{
    const std::string configured = settings().clientSecret;
    return configured.empty() ? OrvaneClient::StoreServices::Default(OrvaneClient::StoreServices::kClientSecret) : configured;
}

// On success only userId is written, and on failure only refusal, which the caller returns
// unchanged. The two refusals differ on purpose: a request without a token gets a plain "Bearer"
// challenge, while a token that was sent but not accepted gets one with error="invalid_token".
bool StoreRouter::authenticate(const ServiceRequest& request, std::string& userId, ServiceResponse& refusal) const
{
    const std::string token = request.bearerToken();
    if (token.empty()) {
        refusal = ServiceResponse::Error(401, "invalid_request", "A bearer token is required");
        refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
        return false;
    }
    const auto user = m_accounts.userForAccessToken(token);
    if (!user) {
        refusal = ServiceResponse::Error(401, "invalid_token", "The access token is unknown or has expired");
        refusal.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return false;
    }
    userId = *user;
    return true;
}

// The client is checked before the grant type is looked at. Each grant then only has to produce a
// user id, and all of them share the token issue at the end. A new grant needs its own branch that
// returns an error when it finds no user.
ServiceResponse StoreRouter::tokenEndpoint(const ServiceRequest& request)
{
    const auto fields = FormFields(request);
    const StoreSettings settings = this->settings();
    // The test for an empty id matters when neither the settings nor the defaults supply one: a
    // request without client_id would then compare equal, since Field() returns an empty string
    // for it.
    if (Field(fields, "client_id") != clientId() || Field(fields, "client_secret") != clientSecret() ||
        clientId().empty()) {
        return ServiceResponse::Error(401, "invalid_client", "Client authentication failed");
    }
    const std::string grant = Field(fields, "grant_type");
    std::optional<std::string> userId;
    if (grant == "password") {
        userId = m_accounts.checkPassword(Field(fields, "username"), Field(fields, "password"));
        if (!userId) return ServiceResponse::Error(400, "invalid_grant", "Invalid username or password");
    } else if (grant == "refresh_token") {
        // The rotation flag comes from the settings copy taken above, as does the lifetime used at
        // the end, so one request does not mix old and new settings.
        userId = m_accounts.redeemRefreshToken(Field(fields, "refresh_token"), settings.rotateRefreshTokens);
        if (!userId) return ServiceResponse::Error(400, "invalid_grant", "The refresh token is invalid");
    } else if (grant == "steam_ticket") {
        const auto account = m_accounts.accountByTicket(Field(fields, "steam_ticket"));
        if (!account) return ServiceResponse::Error(400, "invalid_grant", "The ticket is invalid");
        userId = account->userId;
    } else if (grant == "authorization_code") {
        // Client id and redirect URI are passed along with the code because loginPage() issued the
        // code for that pair.
        userId = m_accounts.redeemAuthorizationCode(Field(fields, "code"), Field(fields, "client_id"),
                                                    Field(fields, "redirect_uri"));
        if (!userId) return ServiceResponse::Error(400, "invalid_grant", "The authorization code is invalid");
    } else {
        return ServiceResponse::Error(400, "unsupported_grant_type", "Unsupported grant type");
    }
    // Dereferencing is valid here: each branch above has either set userId or returned.
    return TokenAnswer(m_accounts.issueTokens(*userId, settings.accessTokenLifetime));
}

// GET shows the form and POST checks the credentials, but both pass the same parameter check
// first, so a POST cannot skip it. A successful POST ends in a redirect carrying a one-time step's
// code, which the client exchanges at the token endpoint with the "authorization_code" grant.
ServiceResponse StoreRouter::loginPage(const ServiceRequest& request)
{
    const auto fields = FormFields(request);
    const std::string requestClient = Field(fields, "client_id");
    const std::string redirectUri = Field(fields, "redirect_uri");
    const std::string state = Field(fields, "state");
    // Only this client and only its own redirect: the page never sends a code anywhere else.
    if (requestClient.empty() || requestClient != clientId() || redirectUri != kLoginRedirectUri ||
        Field(fields, "response_type") != "code") {
        return ServiceResponse::Html(400, "<!DOCTYPE html>\n<html><body><h1>Invalid sign-in request</h1></body></html>\n");
    }
    // Anything but POST gets the empty form; handle() lets only GET, HEAD and POST through to
    // here.
    if (request.method != "POST") return ServiceResponse::Html(200, LoginForm(requestClient, redirectUri, state, "", ""));

    const std::string username = Field(fields, "username");
    const auto userId = m_accounts.checkPassword(username, Field(fields, "password"));
    // The form comes back with the user name filled in and the original state kept, so the user
    // can retry without starting over. The password is not sent back.
    if (!userId) {
        return ServiceResponse::Html(
            401, LoginForm(requestClient, redirectUri, state, username, "The user name or password is not correct."));
    }
    const std::string code =
        m_accounts.issueAuthorizationCode(*userId, requestClient, redirectUri, settings().authorizationCodeLifetime);
    std::string location = redirectUri + "?code=" + code;
    if (!state.empty()) {
        std::string encoded;
        // The listed characters have a meaning in a query, so they are escaped to keep the state a
        // single value: "a&b" is sent as "state=a%26b" rather than starting a new parameter "b".
        Poco::URI::encode(state, "&=+?#/", encoded);
        location += "&state=" + encoded;
    }
    ServiceResponse response = ServiceResponse::Html(302, "<!DOCTYPE html>\n<html><body>Signed in</body></html>\n");
    response.headers.emplace_back("Location", location);
    // The Location header holds the authorization code, so the redirect must not be stored by a
    // cache.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// Serves a user's own details only. The comparison comes before the account lookup, so asking for
// another id gives 403 whether or not that id exists; 404 remains for a token whose user has no
// account.
ServiceResponse StoreRouter::userDetails(const ServiceRequest& request, const std::string& userId)
{
    std::string caller;
    ServiceResponse refusal;
    if (!authenticate(request, caller, refusal)) return refusal;
    if (caller != userId) return ServiceResponse::Error(403, "forbidden", "Only the signed-in user's details");
    const auto account = m_accounts.account(userId);
    if (!account) return ServiceResponse::Error(404, "not_found", "No such user");
    Object answer;
    answer.set("username", account->username);
    // The member is omitted rather than sent empty, so a reader has to treat "avatar" as optional.
    if (!account->avatar.empty()) answer.set("avatar", account->avatar);
    std::ostringstream out;
    answer.stringify(out);
    return ServiceResponse::Json(200, out.str());
}

}  // namespace OrvaneEmulator
