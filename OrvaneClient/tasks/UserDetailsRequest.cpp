/*
 * Makes one blocking request for a user's details and copies the name and avatar into the caller's
 * sign-in result. Control passes three gates in order: an answer arrived, its body parsed as a
 * JSON object, and it holds a username. A gate that fails fills `failure` and returns at once, so
 * later steps can rely on the earlier ones.
 */
#include "tasks/UserDetailsRequest.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include "common/Logger.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"
#include "serialization/Serializer.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {

UserDetailsRequest::EOutcome UserDetailsRequest::fetch(uint64_t userId, SignInResult& result, std::string& failure)
{
    Http::HttpRequest request = Http::RequestFactory::getUserDetails(userId);
    const std::string url = Http::UrlPrinter::UrlToString(request);
    Http::HttpResponse response;
    if (SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, true) !=
        SyncHTTPRequest::RESULT_ANSWERED) {
        failure = "no answer to the user details request " + url;
        return NotCompleted;
    }
    // The status code is only quoted in messages, it decides nothing: an error answer is judged by
    // its body like any other.
    const std::string status = "HTTP " + std::to_string(response.statusCode);
    Poco::JSON::Object::Ptr details;
    if (!Serializer::DeserializeFromBuffer(details, response.body)) {
        Logger::LogError("Error while deserializing user info.");
        failure = "the user details answer (" + status + ") from " + url + " is not a JSON object";
        return Unusable;
    }
    try {
        // isEmpty() is true for a JSON null, so a null username is refused just as a missing one
        // is.
        if (!details->has("username") || details->get("username").isEmpty()) {
            Logger::LogError("Error getting username from user info.");
            failure = "the user details answer (" + status + ") from " + url + " has no \"username\"";
            return Unusable;
        }
        // convert also accepts scalars, so a numeric 42 becomes "42". The name is stored before
        // the avatar is read: if the avatar's conversion throws, the outcome is Unusable although
        // userName has already been overwritten.
        result.userName = details->get("username").convert<std::string>();
        if (details->has("avatar") && !details->get("avatar").isEmpty()) {
            result.avatarPath = details->get("avatar").convert<std::string>();
        } else {
            Logger::LogError("Error getting avatar path from user info.");
        }
    } catch (const Poco::Exception& e) {
        // A member of a type that has no text form (an object, an array).
        Logger::LogError("Error while deserializing user info.");
        failure = "the user details answer from " + url + " is unreadable: " + e.displayText();
        return Unusable;
    }
    return Filled;
}

}  // namespace OrvaneClient
