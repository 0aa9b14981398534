// The short-lived secure links of a product's files: owns the cache of links the store handed out
// (one per stored object, so a file's link is asked for once rather than once per part) and asks
// the store for a link the cache does not have. One link request has one budget of attempts
// (kSecureUrlAttempts, each sent once) and one deadline over all of them (linkDeadline()): a store
// that takes connections and never answers ends the installation within minutes, not a day.
// Between two unanswered attempts it pauses as the part scheduler would after as many failures.
// A 403 ends the installation as not authorized; an answer without a usable link is the part's
// failed attempt (the caller retries the part).
// Threads: linkFor() runs on the install task's thread and blocks it while the store is asked.
// stop() may be called from any thread and ends such a wait at once (its request cancelled). The
// cache may be read and pruned from the thread delivering part answers (forget*).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // How long a link may be asked for without any answer before the installation ends with the
    // connection-problem result: the setting LINK_DEADLINE_SECONDS (ORVANE_LINK_DEADLINE_SECONDS),
    // 180 unless it holds a positive number.
    static std::chrono::seconds linkDeadline();

    enum class Outcome {
        Ready,       // `link` holds it
        Unreadable,  // the store answered 200 without a usable link
        Failed,      // `result` says how the installation ends; empty when it was stopped
    };
    struct Answer {
        Outcome outcome = Outcome::Failed;
        std::string link;
        OptionalInstallResult result;
    };

    using PauseAfterFailures = std::function<std::chrono::milliseconds(int32_t failures)>;

    LinkSource(ProductInfo::Ptr product, PartTransport::Ptr transport, AbortSignal::Ptr abortSignal,
               PauseAfterFailures pause);

    // The link of the object `part` is a byte range of: the cached one, else the store's.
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

private:
    // Asks the store, within one budget and one deadline.
    Answer fetch(const DownloadFilePartInfo& part, SecureUrlInfo& info);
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
};

}  // namespace OrvaneClient
