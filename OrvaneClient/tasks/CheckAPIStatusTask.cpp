/*
 * Turns one unauthenticated request into an APIStatusResult for the subscribers of resultEvent.
 * doWork() blocks in SyncHTTPRequest until the request is over, then hands a parsed body to
 * readConfiguration(), which applies hosts and the complain interval while it reads. Both outcomes
 * leave through raise(), with Offline() standing in when no usable document was obtained. Settings
 * are therefore in place before the result built from them is announced.
 */
#include "tasks/CheckAPIStatusTask.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <Poco/Exception.h>

#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "http/HostProvider.h"
#include "http/HttpResponse.h"
#include "http/RequestFactory.h"
#include "serialization/JsonSerializer.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {

namespace {

// The member as an unsigned integer; false when it is missing, not an integer or negative.
bool ReadUnsigned(const Poco::JSON::Object::Ptr& document, const std::string& name, uint64_t& value)
{
    // On false, `value` is left untouched, so the callers put in their own default. A number in
    // quotes, such as "600", is a string and is refused.
    if (!document->has(name)) return false;
    const Poco::Dynamic::Var member = document->get(name);
    if (!member.isInteger()) return false;
    try {
        // The sign is tested before the cast, because -1 cast to uint64_t would become
        // 18446744073709551615 and pass as a huge interval.
        if (member.isSigned()) {
            const Poco::Int64 signedValue = member.convert<Poco::Int64>();
            if (signedValue < 0) return false;
            value = static_cast<uint64_t>(signedValue);
        } else {
            value = member.convert<Poco::UInt64>();
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    return true;
}

// Status 2 is also what readConfiguration() gives for a document that does not say "online", so
// the status alone does not tell the two cases apart.
APIStatusResult Offline()
{
    APIStatusResult result;
    result.status = 2;
    result.talkInterval = CheckAPIStatusTask::kDefaultTalkInterval;
    return result;
}

}  // namespace

// The reporter is not owned: a caller that passes one must keep it alive until doWork() has
// finished.
CheckAPIStatusTask::CheckAPIStatusTask(bool initial, ProblemReporter* reporter)
    : m_initial(initial), m_reporter(reporter)
{
}

std::string CheckAPIStatusTask::GetStrId() const { return "CheckAPIStatusTask"; }

void CheckAPIStatusTask::doWork()
{
    ClientTask::doWork();
    try {
        Http::HttpRequest request = Http::RequestFactory::getAPIStatus();
        Http::HttpResponse response;
        // Each attempt may use up the whole timeout, so a later check can hold this thread about
        // five times as long as the initial one.
        const SyncRequestPolicy policy =
            m_initial ? SyncHTTPRequest::POLICY_SINGLE_ATTEMPT : SyncHTTPRequest::POLICY_FIVE_ATTEMPTS;
        // RESULT_ANSWERED only means that some answer came, whatever its HTTP status, which is why
        // the status code is tested separately below.
        if (SyncHTTPRequest::makeRequest(request, response, policy, false) != SyncHTTPRequest::RESULT_ANSWERED) {
            Logger::LogWarning("APIStatus: Probably a timeout occurred on CheckAPIStatusTask.");
            raise(Offline());
            return;
        }
        // An error page is not the configuration, even when its body happens to be JSON.
        if (response.statusCode != 200) {
            Logger::LogWarning("APIStatus: Configuration request answered with status %d.", response.statusCode);
            raise(Offline());
            return;
        }
        Poco::JSON::Object::Ptr document;
        // The null test matters as well as the reader's success, since readConfiguration() uses
        // the document without checking it.
        if (!JsonSerializer().readFromBuffer(document, response.body) || !document) {
            Logger::LogWarning("APIStatus: Could not deserialize orvane config json file.");
            raise(Offline());
            return;
        }
        raise(readConfiguration(document));
    } catch (const Poco::Exception& e) {
        // This handler must come before the one for std::exception, the base class of
        // Poco::Exception: displayText() carries the message, while what() gives only the kind of
        // exception.
        Logger::LogError("APIStatus: Status check failed: %s", e.displayText().c_str());
        raise(Offline());
    } catch (const std::exception& e) {
        Logger::LogError("APIStatus: Status check failed: %s", e.what());
        raise(Offline());
    }
}

APIStatusResult CheckAPIStatusTask::readConfiguration(const Poco::JSON::Object::Ptr& document)
{
    APIStatusResult result;
    const Poco::Dynamic::Var status = document->has("status") ? document->get("status") : Poco::Dynamic::Var();
    // The match is exact: "online" gives 1, while "Online", a number or a missing member gives 2.
    // With 2, the rest of the document is still read and applied.
    result.status = status.isString() && status.extract<std::string>() == "online" ? 1 : 2;

    // The channel is only logged; a missing one does not change the result.
    const Poco::Dynamic::Var channel = document->has("channel") ? document->get("channel") : Poco::Dynamic::Var();
    if (channel.isString()) {
        Logger::LogInfo("APIStatus: Using channel: %s", channel.extract<std::string>().c_str());
    } else {
        Logger::LogError("APIStatus: Error getting channel name from config file.");
    }

    Poco::JSON::Object::Ptr endPoints;
    // When the member is absent or is not an object, no host is set and the result's game card
    // host keeps its initial value.
    if (document->isObject("end_points")) endPoints = document->getObject("end_points");
    if (endPoints) {
        std::vector<std::string> names;
        endPoints->getNames(names);
        // Sorting makes the order of the setHost() calls and of the log lines depend on the names
        // alone.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const Poco::Dynamic::Var value = endPoints->get(name);
            // A value that is not text names no host; it is treated like an empty one.
            const std::string host = value.isString() ? value.extract<std::string>() : std::string();
            if (!name.empty() && !host.empty()) {
                Http::HostProvider::Instance()->setHost(name, host);
            } else {
                Logger::LogError("APIStatus:  Empty key [%s] or value [%s] found in config file.", name.c_str(),
                                 host.c_str());
            }
        }
        // Asked for after the loop, so that the answer can reflect a host the document has just
        // set.
        result.gamecardHost = Http::HostProvider::Instance()->getGamecardHost();
    }

    // Zero is a valid unsigned integer here and goes into the result as it is; only an unreadable
    // member is replaced by the default.
    if (!ReadUnsigned(document, "talkInterval", result.talkInterval)) {
        Logger::LogWarning("APIStatus: Could not read [talkInterval] from config file.");
        result.talkInterval = kDefaultTalkInterval;
    }
    uint64_t complainInterval = 0;
    if (!ReadUnsigned(document, "complainInterval", complainInterval)) {
        Logger::LogWarning("APIStatus: Could not read [complainInterval] from config file");
        complainInterval = kDefaultComplainInterval;
    }
    ProblemReporter& reporter = m_reporter ? *m_reporter : ProblemReporter::Instance();
    // Limited before the narrowing cast: with a 32-bit unsigned, 4294967296 would otherwise wrap
    // to 0, whereas here it becomes 4294967295.
    reporter.setComplainInterval(static_cast<unsigned>(
        std::min<uint64_t>(complainInterval, std::numeric_limits<unsigned>::max())));
    return result;
}

// notify() calls the subscribers on the task's own thread, so a slow one delays the end of
// doWork().
void CheckAPIStatusTask::raise(APIStatusResult result) { resultEvent.notify(this, result); }

// The check ends by itself: one to five bounded attempts.
void CheckAPIStatusTask::onAuthLost() {}

// Does not interrupt the request: doWork() runs on and may still apply hosts and the complain
// interval.
void CheckAPIStatusTask::abort() { resultEvent.clear(); }

}  // namespace OrvaneClient
