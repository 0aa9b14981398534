/*
 * Picks the source of a game's page by trying the remote address first, then the cached file, then
 * settling for the fallback. The checks run in that order and stop at the first success, so the
 * disk is consulted only when the remote page is ruled out. Nothing is remembered: each call
 * probes again.
 */
#include "utils/GameViewResolver.h"

#include "common/ApplicationEnvironment.h"
#include "common/Utilities.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/RequestFactory.h"
#include "serialization/StorageDBSerializer.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {

GameViewResolver::EGameViewAction GameViewResolver::GetGameViewAction(const std::string& gameId,
                                                                      const std::string& url)
{
    return GetGameViewAction(gameId, url, checkIfOnline());
}

GameViewResolver::EGameViewAction GameViewResolver::GetGameViewAction(const std::string& gameId,
                                                                      const std::string& url, bool online)
{
    // When offline, the && skips the request, so the caller does not block on the network.
    if (online && checkWebPage(url)) return GVA_Remote;
    return checkWebCache(gameId) ? GVA_WebCache : GVA_Fallback;
}

bool GameViewResolver::checkIfOnline() { return Utilities::CheckInternetAccess(); }

bool GameViewResolver::checkWebPage(const std::string& url)
{
    Http::HttpRequest request = Http::RequestFactory::getWebPageAvailable(url);
    // Without a host there is nowhere to send the request, so the page counts as unavailable at
    // once.
    if (request.host.empty()) return false;
    Http::HttpResponse response;
    const int32_t result =
        SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, false);
    // Both tests are needed: an answer such as 404 arrived but offers no page to show.
    return result == SyncHTTPRequest::RESULT_ANSWERED && response.statusCode == 200;
}

std::string GameViewResolver::webCachePage(const std::string& gameId)
{
    return Utilities::AppendPath(Utilities::AppendPath(ApplicationEnvironment::GetWebcachePath(), gameId),
                                 "index.html");
}

bool GameViewResolver::checkWebCache(const std::string& gameId)
{
    // The identifier names a folder: one that could leave the web cache is not looked up.
    if (!StorageDBSerializer::IsValidGameId(gameId)) return false;
    const std::string page = webCachePage(gameId);
    // A folder that happens to be named index.html is not a page, hence the second test.
    return Utilities::GetFileExists(page) && !Utilities::GetDirectoryExists(page);
}

}  // namespace OrvaneClient
