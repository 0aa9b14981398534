// Hears the answer to one part request and hands it, with the part, to the downloader that sent
// it, which classifies it on this thread (the one delivering answers: the core's loop). The
// downloader may be gone by then (an aborted installation), so the listener reaches it only
// through a shared target that the downloader empties when it is destroyed. Answers for a
// cancelled part are dropped.
#pragma once

#include <memory>
#include <mutex>

#include "http/IHttpClient.h"
#include "subsystems/DownloadFilePartInfo.h"

namespace OrvaneClient {

class ProductFilesDownloader;

// The downloader as its listeners see it: null once it is destroyed. The mutex is held while a
// listener calls into it, so destruction waits for a call in progress.
struct DownloadListenerTarget {
    std::mutex mutex;
    ProductFilesDownloader* downloader = nullptr;
};

class ProductFilesDownloadListener : public Http::IHttpClient::IResponseListener {
public:
    ProductFilesDownloadListener(std::shared_ptr<DownloadListenerTarget> target, DownloadFilePartInfo::Ptr part)
        : m_target(std::move(target)), m_part(std::move(part))
    {
    }

    void OnResponse(const Http::HttpRequest& request, const Http::HttpResponse& response) override;
    // The part's bytes move on to the downloader without a copy.
    void OnResponseTaken(const Http::HttpRequest& request, Http::HttpResponse&& response) override;
    void OnError(const Http::HttpRequest& request) override;

private:
    std::shared_ptr<DownloadListenerTarget> m_target;
    DownloadFilePartInfo::Ptr m_part;
};

}  // namespace OrvaneClient
