/*
 * Turns an authorization code into a signed-in session with two blocking requests in a fixed
 * order. doWork() posts the code, readExchangeAnswer() pulls the tokens, lifetime and user
 * identifier out of the JSON answer, HttpManager receives them, and only then are the user's
 * details fetched. Each failure leaves a text behind for failureReason(); that text is the only
 * state guarded by the mutex. The parsing helpers report bad input by returning false, so no
 * library exception leaves them.
 */
#include "tasks/GetTokenAndUserDetailsTask.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include "common/Logger.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"
#include "serialization/Serializer.h"
#include "subsystems/HttpManager.h"
#include "subsystems/SyncHTTPRequest.h"
#include "tasks/UserDetailsRequest.h"

namespace OrvaneClient {

namespace {

// A decimal number, "," allowed as thousands separator. Refuses what does not fit 64 bits
// instead of wrapping round to another number.
bool ParseDecimal(const std::string& text, uint64_t& value)
{
    // Only digits and commas get through, so "1,234" becomes 1234 while "-1", "+5" and "1.5" are
    // refused. Signs must be stopped here because strtoull accepts "-1" and turns it into a huge
    // positive number.
    std::string digits;
    for (char c : text) {
        if (c == ',') continue;
        if (c < '0' || c > '9') return false;
        digits.push_back(c);
    }
    if (digits.empty()) return false;
    // strtoull sets errno on overflow but never clears it, so a value left by an earlier call
    // would look like a range error.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 10);
    // The largest accepted value is 18446744073709551615; one more sets ERANGE and leaves the
    // caller's value untouched.
    if (errno == ERANGE || *end != '\0') return false;
    value = parsed;
    return true;
}

// The member as text, or false when it is missing, null or has no text form.
bool TextMember(const Poco::JSON::Object::Ptr& object, const std::string& name, std::string& value)
{
    try {
        const Poco::Dynamic::Var member = object->get(name);
        // Numbers still pass and become text, so a user_id sent as 42 without quotes reads as
        // "42".
        if (member.isEmpty() || member.isArray() || member.type() == typeid(Poco::JSON::Object::Ptr)) return false;
        value = member.convert<std::string>();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool UnsignedMember(const Poco::JSON::Object::Ptr& object, const std::string& name, uint64_t& value)
{
    try {
        const Poco::Dynamic::Var member = object->get(name);
        if (member.isEmpty()) return false;
        // Text goes through the strict parser, so "3600" and 3600 give the same result. Other
        // types rely on convert(), which throws for a value that does not fit, such as a negative
        // number.
        if (member.isString()) return ParseDecimal(member.extract<std::string>(), value);
        value = member.convert<uint64_t>();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

void GetTokenAndUserDetailsTask::setAuthorizationCode(const std::string& code) { m_code = code; }

std::string GetTokenAndUserDetailsTask::GetStrId() const { return "GetTokenAndUserDetailsTask"; }

void GetTokenAndUserDetailsTask::doWork()
{
    ClientTask::doWork();
    SignInResult result;
    // Stays at 1 until the very end, so a result raised early reads as a failure; 0 means signed
    // in.
    result.resultCode = 1;

    Http::HttpRequest request = Http::RequestFactory::getExchangeTokenRequest(m_code);
    const std::string host = request.host;
    Http::HttpResponse response;
    // One attempt only: under OAuth 2.0 an authorization code is good for a single exchange, so
    // sending it again could not succeed.
    if (SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, false) !=
        SyncHTTPRequest::RESULT_ANSWERED) {
        setFailure("no answer from the authentication host " + host + " to the token exchange");
        return;
    }
    uint64_t userId = 0;
    if (!readExchangeAnswer(response.body, response.statusCode, result, userId)) return;

    // The lifetime travels as 32 bits; a longer one is held to the longest that fits rather than
    // wrapping round to a token that looks expired at once.
    const uint32_t lifetime = static_cast<uint32_t>(
        std::min<uint64_t>(result.expiresIn, std::numeric_limits<uint32_t>::max()));
    HttpManager::Instance()->setAsAuthenticated(result.refreshToken, result.accessToken, lifetime, userId);

    std::string failure;
    // Unusable details raise the result with code 1, although the tokens are already installed.
    // The other two outcomes fall through to code 0, and NotCompleted keeps its failure text for
    // failureReason().
    switch (UserDetailsRequest::fetch(userId, result, failure)) {
    case UserDetailsRequest::Unusable:
        setFailure(failure);
        resultEvent.notify(this, result);
        return;
    case UserDetailsRequest::NotCompleted:
        // The sign-in itself has succeeded; only the name and avatar are missing.
        setFailure(failure);
        break;
    case UserDetailsRequest::Filled:
        setFailure(std::string());
        break;
    }
    result.resultCode = 0;
    resultEvent.notify(this, result);
}

bool GetTokenAndUserDetailsTask::readExchangeAnswer(const std::string& body, int status, SignInResult& result,
                                                    uint64_t& userId)
{
    const std::string answer = "the token exchange answer (HTTP " + std::to_string(status) + ")";
    Poco::JSON::Object::Ptr object;
    if (!Serializer::DeserializeFromBuffer(object, body)) {
        setFailure(answer + " is not a JSON object");
        return false;
    }

    // Every member is checked before giving up, so one failure text names all that are missing,
    // for example "access_token", "expires_in".
    std::string missing;
    auto note = [&missing](const char* member) {
        missing += std::string(missing.empty() ? "" : ", ") + "\"" + member + "\"";
    };
    if (!TextMember(object, "access_token", result.accessToken)) {
        Logger::LogError("Error getting access token from authorization code exchange request.");
        note("access_token");
    }
    if (!TextMember(object, "token_type", result.tokenType)) {
        Logger::LogError("Error getting token type from authorization code exchange request.");
        note("token_type");
    }
    if (!TextMember(object, "refresh_token", result.refreshToken)) {
        Logger::LogError("Error getting refresh token from authorization code exchange request.");
        note("refresh_token");
    }
    // An identifier that is no decimal number would sign the session in as account 0.
    if (!TextMember(object, "user_id", result.userId) || !ParseDecimal(result.userId, userId)) {
        Logger::LogError("Error user ID token from authorization code exchange request.");
        note("user_id");
    }
    if (!UnsignedMember(object, "expires_in", result.expiresIn)) {
        Logger::LogError("Error expires in token from authorization code exchange request.");
        note("expires_in");
    }
    if (missing.empty()) return true;

    // An OAuth error answer has none of the expected members but says why. With error
    // "invalid_grant" and description "expired" the text ends in (invalid_grant: expired).
    std::string failure = answer + " lacks " + missing;
    std::string error, description;
    TextMember(object, "error", error);
    TextMember(object, "error_description", description);
    if (!error.empty() || !description.empty()) failure += " (" + error + ": " + description + ")";
    setFailure(failure);
    return false;
}

// Nothing to cut short: both requests end on their own timeouts.
void GetTokenAndUserDetailsTask::onAuthLost() {}

void GetTokenAndUserDetailsTask::abort() { resultEvent.clear(); }

void GetTokenAndUserDetailsTask::setFailure(const std::string& failure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = failure;
}

std::string GetTokenAndUserDetailsTask::failureReason() const
{
    // The text is copied out under the lock, so the caller's string cannot change when
    // setFailure() runs.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

}  // namespace OrvaneClient
