// The short-lived secure links of a product's files: owns the cache of links the store handed out
// (one per stored object, so a file's link is asked for once rather than once per part) and asks
// the store for a link the cache does not have. One link request has one budget of attempts
// (kSecureUrlAttempts, each sent once) and one deadline over all of them (linkDeadline()): a store
// that takes connections and never answers ends the installation within minutes, not a day.
// Between two unanswered attempts it pauses as the part scheduler would after as many failures.
// A 403 ends the installation as not authorized; an answer without a usable link is the part's
// failed attempt (the caller retries the part).
// Links are asked for ahead (prefetch()) while parts download, without blocking: the answer to
// such a request is the first attempt of its link, judged when a part needs the link exactly as
// if the part had asked then (same lines, same results, same budget and deadline, counted from
// when it was sent). At most kPrefetchedLinks are asked for ahead at once, besides the link of the
// part that goes next.
// Threads: linkFor() and prefetch() run on the install task's thread. linkFor() never waits for a
// link asked for ahead: it says Pending, and the arrival listener hears when the answer comes. It
// blocks the thread only to ask again after a failed first attempt. stop() may be called from any
// thread and ends such a wait at once (its requests cancelled). Answers to links asked for ahead,
// the arrival listener and the pruning of the cache (forget*) come on the thread delivering
// answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/ClientResults.h"
#include "client/ProductInfo.h"
#include "subsystems/AbortSignal.h"
#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/PartTransport.h"
#include "subsystems/ProductFilesSynchronizerCallbackInterface.h"
#include "subsystems/SecureUrlCache.h"

namespace OrvaneClient {

class LinkSource {
public:
    static constexpr int32_t kSecureUrlAttempts = 100;  // one budget for a link, each sent once
    static constexpr size_t kPrefetchedLinks = 4;
    // How long a link may be asked for without any answer before the installation ends with the
    // connection-problem result: the setting LINK_DEADLINE_SECONDS (ORVANE_LINK_DEADLINE_SECONDS),
    // 180 unless it holds a positive number.
    static std::chrono::seconds linkDeadline();

    enum class Outcome {
        Ready,       // `link` holds it
        Unreadable,  // the store answered 200 without a usable link
        Failed,      // `result` says how the installation ends; empty when it was stopped
        Pending,     // asked for ahead and not answered yet: ask again once the listener hears
    };
    struct Answer {
        Outcome outcome = Outcome::Failed;
        std::string link;
        OptionalInstallResult result;
    };

    using PauseAfterFailures = std::function<std::chrono::milliseconds(int32_t failures)>;

    LinkSource(ProductInfo::Ptr product, PartTransport::Ptr transport, AbortSignal::Ptr abortSignal,
               PauseAfterFailures pause);
    ~LinkSource();
    LinkSource(const LinkSource&) = delete;
    LinkSource& operator=(const LinkSource&) = delete;

    // Asks for the link of `part`'s object now unless it is cached or already asked for, or (for
    // a part that does not go next) kPrefetchedLinks are on their way.
    void prefetch(const DownloadFilePartInfo& part, bool goesNext = false);
    // Called on the delivering thread whenever a link asked for ahead is answered (or given up).
    void setArrivalListener(std::function<void()> listener);

    // The link of the object `part` is a byte range of: the cached one, else the store's
    // (Pending while the one asked for ahead is on its way).
    Answer linkFor(const DownloadFilePartInfo& part);
    // Ends a wait of linkFor() at once. Any thread.
    void stop();

    // The link `part` was fetched with was refused or expired: the next part asks for a new one.
    void forget(const DownloadFilePartInfo& part);
    // The request `requestId` of `part` got no answer: its link may be the cause, and goes.
    void forgetAfterSilence(const DownloadFilePartInfo& part, const std::string& requestId);
    // The cached link of `url` (a definition's), else `url` itself: where a file came from.
    std::string sourceOf(const std::string& url);
    void clear() { m_cache.clear(); }

    // The answer to a link asked for ahead; from the delivering thread.
    struct Early;
    void answered(const std::string& key, const Http::HttpRequest& request, const Http::HttpResponse* response);

private:
    struct Target;
    class EarlyListener;

    static std::string keyOf(const DownloadFilePartInfo& part) { return part.linkFirst + "\n" + part.linkLast; }
    Http::HttpRequest requestFor(const SecureUrlInfo& info) const;
    // Asks the store, within one budget and one deadline; `early` is the first attempt's answer
    // when the link was asked for ahead.
    Answer fetch(const DownloadFilePartInfo& part, SecureUrlInfo& info, Early* early);
    bool pauseUnlessStopped(std::chrono::milliseconds pause);
    bool stopped() const { return m_abortSignal->isSet(); }

    ProductInfo::Ptr m_product;
    PartTransport::Ptr m_transport;
    AbortSignal::Ptr m_abortSignal;
    PauseAfterFailures m_pause;
    SecureUrlCache m_cache;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // The link request in flight, so that stop() can cancel it; empty while none is.
    std::string m_requestId;
    // Links asked for ahead, by cache key, until a part takes their answer.
    std::map<std::string, std::shared_ptr<Early>> m_early;
    size_t m_earlyPending = 0;
    std::function<void()> m_arrival;  // guarded by the target's mutex, as answers come under it
    std::shared_ptr<Target> m_target;
};

}  // namespace OrvaneClient
