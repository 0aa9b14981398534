/*
 * Supplies the download link for a file part from the cache, from a request sent ahead, or from a
 * new request with retries. prefetch() sends a request ahead and files it in m_early; its listener
 * passes the answer to answered(), and linkFor() later collects it and lets fetch() judge it as
 * the first attempt. Links that were read go into m_cache, where linkFor() and sourceOf() find
 * them. m_mutex guards the early links, the current request id and the stop flag, while the mutex
 * in Target guards the way back from a listener to this object.
 */
#include "subsystems/LinkSource.h"

#include <cstdlib>
#include <vector>

#include "client/ManifestTasks.h"
#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "common/ScopeTimer.h"
#include "common/Settings.h"
#include "http/CredentialMasker.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"

namespace OrvaneClient {

namespace {

std::string MaskedUrl(const std::string& url) { return Http::CredentialMasker::MaskQuery(url); }

}  // namespace

// A link asked for ahead: pending until its answer (or its absence) arrives.
struct LinkSource::Early {
    bool pending = true;
    bool answered = false;  // an answer with any status arrived
    // Lets stop() cancel the request while it is pending.
    std::string requestId;
    // fetch() counts the deadline from here, so the time spent waiting ahead is not granted twice.
    PartTransport::Clock::time_point sent;
    // The request as the listener got it, kept for the URL in failure lines.
    Http::HttpRequest request;
    Http::HttpResponse response;
};

// The source as the listeners of links asked for ahead see it: null once it is destroyed.
struct LinkSource::Target {
    std::mutex mutex;
    LinkSource* source = nullptr;
};

// Shares ownership of the Target, so an answer that comes after the source is gone still has a
// valid mutex to lock and finds a null source. It carries the key rather than the entry, and
// answered() looks the entry up.
class LinkSource::EarlyListener : public Http::IHttpClient::IResponseListener {
public:
    EarlyListener(std::shared_ptr<Target> target, std::string key) : m_target(std::move(target)), m_key(std::move(key)) {}

    void OnResponse(const Http::HttpRequest& request, const Http::HttpResponse& response) override
    {
        std::lock_guard<std::mutex> lock(m_target->mutex);
        if (m_target->source) m_target->source->answered(m_key, request, &response);
    }
    void OnError(const Http::HttpRequest& request) override
    {
        std::lock_guard<std::mutex> lock(m_target->mutex);
        if (m_target->source) m_target->source->answered(m_key, request, nullptr);
    }

private:
    std::shared_ptr<Target> m_target;
    std::string m_key;
};

std::chrono::seconds LinkSource::linkDeadline()
{
    const std::string text = Settings::Get("LINK_DEADLINE_SECONDS");
    char* end = nullptr;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    // Only a whole positive number counts: "90" gives 90 seconds, while an unset value, "90s", "0"
    // and "-5" all give 180.
    if (end == text.c_str() || *end != '\0' || seconds <= 0) return std::chrono::seconds(180);
    return std::chrono::seconds(seconds);
}

LinkSource::LinkSource(ProductInfo::Ptr product, PartTransport::Ptr transport, AbortSignal::Ptr abortSignal,
                       PauseAfterFailures pause)
    : m_product(std::move(product)),
      m_transport(std::move(transport)),
      m_abortSignal(std::move(abortSignal)),
      m_pause(std::move(pause)),
      m_target(std::make_shared<Target>())
{
    m_target->source = this;
}

LinkSource::~LinkSource()
{
    stop();
    // Waits for a listener inside answered(); later answers find no source.
    std::lock_guard<std::mutex> lock(m_target->mutex);
    m_target->source = nullptr;
}

// The timestamp matters only for files that are not redistributables; it is 0 as long as the
// product has no remote identification.
Http::HttpRequest LinkSource::requestFor(const SecureUrlInfo& info) const
{
    const ProductIdentification::Ptr& identification = m_product->getRemoteIdentification();
    const std::string timestamp = std::to_string(identification ? identification->manifestTimestamp : 0);
    return info.isRedist ? Http::RequestFactory::getRedistributableBinary(info.first, info.second)
                         : Http::RequestFactory::getDepotBinaryFileUrl(info.first, timestamp, info.second);
}

void LinkSource::setArrivalListener(std::function<void()> listener)
{
    // answered() reads m_arrival while the early listener holds this same mutex. The callback
    // therefore runs under it and must neither call setArrivalListener() nor destroy the source,
    // as either would lock it a second time.
    std::lock_guard<std::mutex> lock(m_target->mutex);
    m_arrival = std::move(listener);
}

// Returns without waiting for the answer. A part that goes next is asked for even when
// kPrefetchedLinks entries exist; for other parts that number is the limit, and answered links not
// yet collected count towards it.
void LinkSource::prefetch(const DownloadFilePartInfo& part, bool goesNext)
{
    if (stopped()) return;
    const std::string key = keyOf(part);
    {
        // Most calls find the link asked for already: they cost a lookup, not a request built.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_early.count(key) || (!goesNext && m_early.size() >= kPrefetchedLinks)) return;
    }
    const Poco::Optional<SecureUrlInfo> cached = m_cache.findBinaryFileInCache({part.linkFirst, part.linkLast});
    if (cached.isSpecified() && !cached.value().secureUrl.empty()) return;
    Http::HttpRequest request = requestFor(SecureUrlInfo(part.linkFirst, part.linkLast, part.isRedist));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again because the lock was released while the request was built, and another
        // call may have filed the same key or a stop may have come.
        if (m_stopping || m_early.count(key)) return;
        auto early = std::make_shared<Early>();
        early->requestId = request.requestId;
        early->sent = PartTransport::Clock::now();
        // Filed before sending, because answered() ignores a key it does not find and an early
        // answer would be lost.
        m_early[key] = early;
    }
    // Sent without m_mutex, which answered() takes: an answer delivered from within this call
    // would otherwise lock it twice.
    m_transport->sendLink(request, Http::IHttpClient::ListenerPtr(new EarlyListener(m_target, key)));
}

void LinkSource::answered(const std::string& key, const Http::HttpRequest& request, const Http::HttpResponse* response)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_early.find(key);
        // Only the first answer to a filed request counts. Once pending is false the entry is not
        // written again, so fetch() can read it without the lock.
        if (found == m_early.end() || !found->second->pending) return;
        Early& early = *found->second;
        early.pending = false;
        early.request = request;
        if (response) {
            early.answered = true;
            early.response = *response;
        }
    }
    m_wake.notify_all();
    // Called after m_mutex is released, so the callback can go on to linkFor().
    if (m_arrival) m_arrival();
}

// Tries the cache, then a link asked for ahead, and only then blocks in fetch(). A cached entry
// with an empty URL counts as a miss. While an early request is under way it returns Pending at
// once, and the caller has to ask again after the arrival callback.
LinkSource::Answer LinkSource::linkFor(const DownloadFilePartInfo& part)
{
    const Poco::Optional<SecureUrlInfo> cached = m_cache.findBinaryFileInCache({part.linkFirst, part.linkLast});
    if (cached.isSpecified() && !cached.value().secureUrl.empty()) return {Outcome::Ready, cached.value().secureUrl, {}};
    if (Logger::IsChannelEnabled("InstallProductDebug")) {
        Logger::LogChannelInfo("InstallProductDebug",
                               "Getting new secure url for binary file %s (tokenized as %s %s), because cache "
                               "contains %s",
                               part.url.c_str(), part.linkFirst.c_str(), part.linkLast.c_str(),
                               MaskedUrl(m_cache.dumpContents()).c_str());
    }
    std::shared_ptr<Early> early;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto found = m_early.find(keyOf(part));
        if (found != m_early.end()) {
            early = found->second;
            if (m_stopping || stopped()) return {};
            // Asked for again each time the loop wakes while the link is on its way: not timed.
            if (early->pending) return {Outcome::Pending, {}, {}};
            // An early answer is used once. Taking it out frees its place under the prefetch
            // limit, and the shared pointer above keeps it alive for fetch().
            m_early.erase(found);
        }
    }
    SecureUrlInfo info(part.linkFirst, part.linkLast, part.isRedist);
    Answer answer;
    {
        ScopeTimer timer("Getting secure url for " + part.linkLast + ". File: " + part.path);
        answer = fetch(part, info, early.get());
    }
    // A link that could not be had leaves no other link trusted either.
    if (answer.outcome != Outcome::Ready) m_cache.clear();
    return answer;
}

LinkSource::Answer LinkSource::fetch(const DownloadFilePartInfo& part, SecureUrlInfo& info, Early* early)
{
    using Clock = PartTransport::Clock;
    // Counted from the first attempt, also when it was sent ahead.
    const Clock::time_point deadline = (early ? early->sent : Clock::now()) + linkDeadline();
    // Only attempts without an answer are repeated. With three attempts, left runs 3, 2, 1: the
    // first two failures pause with m_pause(1) and m_pause(2), and the third falls through to the
    // server error below. An answer is final whatever its status.
    for (int32_t left = kSecureUrlAttempts, failures = 1;; --left, ++failures) {
        Http::HttpRequest request;
        Http::HttpResponse response;
        int32_t outcome = PartTransport::kNoAnswer;
        if (early) {
            request = early->request;
            response = early->response;
            outcome = early->answered ? PartTransport::kAnswered : PartTransport::kNoAnswer;
            // Cleared so that the next round sends a request of its own instead of reading the
            // same answer again.
            early = nullptr;
        } else {
            request = requestFor(info);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requestId = request.requestId;
            }
            // A stop raised before the id was visible is seen here, one raised after it cancels
            // the request.
            outcome = m_transport->fetchLink(request, response, [this] { return stopped(); }, deadline);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requestId.clear();
            }
        }
        // Comes before the outcome is looked at: a request cancelled by a stop would otherwise
        // pass for one without an answer and be logged as a failure.
        if (stopped()) return {};
        // Printed only into failure lines: a link that arrives costs no URL printing.
        auto requestUrl = [&request] { return MaskedUrl(Http::UrlPrinter::UrlToString(request)); };
        const bool answered = outcome == PartTransport::kAnswered;
        if (answered && response.statusCode == 200) {
            std::string link;
            if (Http::Tasks::readLink(response.body, link) == Http::Tasks::LinkReading::READ) {
                info.secureUrl = link;
                // Cached only once the link was read, so a failed attempt leaves no entry behind.
                m_cache.addItem(info);
                return {Outcome::Ready, link, {}};
            }
            Logger::LogError("Parsing link for file %s from url %s failed: %s", part.path.c_str(),
                             requestUrl().c_str(),
                             Http::CredentialMasker::MaskJson(response.body).c_str());
            return {Outcome::Unreadable, {}, {}};
        }
        if (answered && response.statusCode == 403) {
            Logger::LogError("Access to binary file %s (gid: %s) forbidden", info.second.c_str(), info.first.c_str());
            return {Outcome::Failed, {}, IR_NotAuthorized};
        }
        // Applies even with attempts left, but only when there is no answer; one that arrives late
        // is still used. With the default 180 seconds, a link sent ahead 200 seconds ago and
        // unanswered fails here without another request.
        if (!answered && Clock::now() >= deadline) {
            Logger::LogError("No answer for the link to binary file %s (gid: %s) at url %s within %lld s",
                             info.second.c_str(), info.first.c_str(), requestUrl().c_str(),
                             static_cast<long long>(linkDeadline().count()));
            return {Outcome::Failed, {}, IR_ConnectionProblem};
        }
        if (!answered && left != 1) {
            Logger::LogWarning("Timeout while trying to get access to binary file %s (gid: %s) at url %s. Attempts "
                               "remaining: %d.",
                               info.second.c_str(), info.first.c_str(), requestUrl().c_str(), left);
            // A store that refuses connections answers at once: without a pause every attempt
            // would be spent within a second of a short outage.
            if (!pauseUnlessStopped(m_pause(failures))) return {};
            continue;
        }
        // 0 stands for no answer at all, in the log line and in the problem report alike.
        const int32_t status = answered ? response.statusCode : 0;
        Logger::LogError("Server error while trying to get access to binary file %s (gid: %s) at url %s, response code "
                         "%d",
                         info.second.c_str(), info.first.c_str(), requestUrl().c_str(), status);
        ProblemReporter::Instance().failedGettingFileUrl(m_product->getGameId(), m_product->getGameName(), part.path,
                                                         requestUrl(),
                                                         static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        return {Outcome::Failed, {}, IR_ConnectionProblem};
    }
}

bool LinkSource::pauseUnlessStopped(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for returns the predicate's value, so a stop gives false here and a pause that ran its
    // full time gives true. A wake-up from answered() does not shorten the pause, because the
    // predicate looks only at stops.
    return !m_wake.wait_for(lock, pause, [this] { return m_stopping || stopped(); });
}

void LinkSource::stop()
{
    std::vector<std::string> requests;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so a pause cannot miss the wake-up between testing its predicate
        // and falling asleep. It also keeps prefetch() from filing new links.
        m_stopping = true;
        if (!m_requestId.empty()) requests.push_back(m_requestId);
        for (const auto& early : m_early) {
            // Answered entries have nothing left to cancel. The ids are copied so that cancel()
            // runs without m_mutex, which a listener called during it would need.
            if (early.second->pending) requests.push_back(early.second->requestId);
        }
    }
    m_wake.notify_all();
    // A link request may wait long (a hundred attempts against a silent store, or parked until
    // the user signs in again); a stop must not wait for it.
    for (const std::string& request : requests) m_transport->cancel(request);
}

// Gives up the cached link of this one file, whereas a failure in linkFor() clears the whole
// cache.
void LinkSource::forget(const DownloadFilePartInfo& part)
{
    m_cache.removeItem(SecureUrlInfo(part.linkFirst, part.linkLast, part.isRedist));
}

void LinkSource::forgetAfterSilence(const DownloadFilePartInfo& part, const std::string& requestId)
{
    const Poco::Optional<SecureUrlInfo> cached = m_cache.findBinaryFileInCache({part.linkFirst, part.linkLast});
    // With no cached link there is nothing to blame or drop, so nothing is logged either. The
    // request id serves only the log line.
    if (!cached.isSpecified()) return;
    Logger::LogError("Internal server error (request: %s) while trying to get access to binary file %s",
                     requestId.c_str(), MaskedUrl(cached.value().secureUrl).c_str());
    m_cache.removeItem(cached.value());
}

// Maps a file's URL to the link cached for it, or returns the URL unchanged when there is none. A
// URL that yields no first token is looked up under the product's game id.
std::string LinkSource::sourceOf(const std::string& url)
{
    std::string first;
    std::string last;
    SecureUrlCache::tokenizeUrl(url, first, last);
    if (first.empty()) first = m_product->getGameId();
    const Poco::Optional<SecureUrlInfo> cached = m_cache.findBinaryFileInCache({first, last});
    return cached.isSpecified() ? cached.value().secureUrl : url;
}

}  // namespace OrvaneClient
