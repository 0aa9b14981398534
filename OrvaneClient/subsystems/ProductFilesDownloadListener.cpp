/*
 * Passes a part's answer or error on while holding the target's mutex, which the downloader's
 * destructor also takes to clear the pointer, so the downloader outlives the call.
 */
#include "subsystems/ProductFilesDownloadListener.h"

#include "subsystems/ProductFilesDownloader.h"

namespace OrvaneClient {

void ProductFilesDownloadListener::OnResponse(const Http::HttpRequest& request, const Http::HttpResponse& response)
{
    OnResponseTaken(request, Http::HttpResponse(response));
}

void ProductFilesDownloadListener::OnResponseTaken(const Http::HttpRequest& request, Http::HttpResponse&& response)
{
    if (m_part->cancelled.load()) return;
    std::lock_guard<std::mutex> lock(m_target->mutex);
    // Checked again under the lock: the part may have been cancelled, or the downloader destroyed,
    // while this thread waited for the mutex.
    if (!m_target->downloader || m_part->cancelled.load()) return;
    m_target->downloader->handleContentResponse(m_part, request, std::move(response));
}

void ProductFilesDownloadListener::OnError(const Http::HttpRequest& request)
{
    if (m_part->cancelled.load()) return;
    std::lock_guard<std::mutex> lock(m_target->mutex);
    if (!m_target->downloader || m_part->cancelled.load()) return;
    m_target->downloader->handleContentError(m_part, request);
}

}  // namespace OrvaneClient
