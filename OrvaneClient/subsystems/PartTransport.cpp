/*
 * Forwards part and link requests to the process's HttpManager and runs the one blocking link
 * request through SyncHTTPRequest on the caller's thread. The transport keeps no state of its own,
 * so instances are interchangeable.
 */
#include "subsystems/PartTransport.h"

#include "subsystems/HttpManager.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {

namespace {

class NetworkTransport : public PartTransport {
public:
    std::string sendPart(const std::string& url, uint64_t baseOffset, uint64_t partOffset, uint64_t size,
                         const Http::IHttpClient::ListenerPtr& listener) override
    {
        return HttpManager::Instance()->downloadFilePart(url, baseOffset, partOffset, size, listener);
    }

    std::string sendLink(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener) override
    {
        HttpManager::Instance()->sendRequest(request, listener, true);
        // Read after the send, so the caller gets the id the request carries once handed over.
        return request.requestId;
    }

    int32_t fetchLink(Http::HttpRequest& request, Http::HttpResponse& response, const std::function<bool()>& stopped,
                      Clock::time_point deadline) override
    {
        const int32_t outcome = SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT,
                                                             true, stopped, deadline);
        // Every outcome but RESULT_ANSWERED becomes kNoAnswer, so this value does not tell a stop
        // or a passed deadline from silence.
        return outcome == SyncHTTPRequest::RESULT_ANSWERED ? kAnswered : kNoAnswer;
    }

    void cancel(const std::string& requestId) override { HttpManager::Instance()->cancelRequest(requestId); }
};

}  // namespace

PartTransport::Ptr PartTransport::network() { return std::make_shared<NetworkTransport>(); }

}  // namespace OrvaneClient
