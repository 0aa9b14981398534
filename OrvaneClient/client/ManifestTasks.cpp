/*
 * Fetches a document in two requests, first a small link document and then the document its link
 * names. fetchThroughLinkDocument runs both through Fetch and records in the step how far it got;
 * getManifestContents turns that step into one error line and an empty result, or hands back the
 * body. One LinkedDocument serves both requests, so the second overwrites the first one's URL,
 * status and body.
 */
#include "client/ManifestTasks.h"

#include <exception>

#include <Poco/Exception.h>

#include "client/ManifestValueReader.h"
#include "common/Logger.h"
#include "http/HttpResponse.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"
#include "serialization/JsonSerializer.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {
namespace Http {
namespace Tasks {

using R = ManifestValueReader;

namespace {

// One request with the hundred-attempt policy; true when it was answered with 200. A transport
// that throws counts as no answer.
bool Fetch(HttpRequest& request, LinkedDocument& result)
{
    HttpResponse response;
    // Recorded before sending, so that a failed request can still be named in the error lines.
    result.url = UrlPrinter::UrlToString(request);
    try {
        result.answered = SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_HUNDRED_ATTEMPTS,
                                                       true) == SyncHTTPRequest::RESULT_ANSWERED;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Request %s failed: %s", result.url.c_str(), e.displayText().c_str());
        result.answered = false;
    } catch (const std::exception& e) {
        Logger::LogError("Request %s failed: %s", result.url.c_str(), e.what());
        result.answered = false;
    }
    // A transport failure becomes status -1 with an empty body, so neither a partial answer nor
    // the link document's body is left in the reused result.
    result.status = result.answered ? response.statusCode : -1;
    result.body = result.answered ? std::move(response.body) : std::string();
    return result.answered && result.status == 200;
}

}  // namespace

LinkReading readLink(const std::string& text, std::string& link)
{
    link.clear();
    Poco::JSON::Object::Ptr document;
    // The parser's success is not enough: the object pointer must be set too, since the member
    // lookup below depends on it.
    if (!JsonSerializer().readFromBuffer(document, text) || !document) return LinkReading::NOT_AN_OBJECT;
    if (!R::ReadString(document, "link", link) || link.empty()) {
        // A failed read leaves the link empty, so the caller never sees text from a refused
        // document.
        link.clear();
        return LinkReading::NO_LINK;
    }
    return LinkReading::READ;
}

LinkedDocument fetchThroughLinkDocument(HttpRequest linkRequest)
{
    LinkedDocument result;
    // The step is set before each request, so an early return already names the request that
    // failed.
    result.step = LinkedDocument::LINK_REQUEST;
    if (!Fetch(linkRequest, result)) return result;
    switch (readLink(result.body, result.link)) {
        case LinkReading::NOT_AN_OBJECT:
            result.step = LinkedDocument::LINK_UNREADABLE;
            return result;
        case LinkReading::NO_LINK:
            result.step = LinkedDocument::LINK_MISSING;
            return result;
        case LinkReading::READ:
            break;
    }
    result.step = LinkedDocument::DOCUMENT_REQUEST;
    // The link stays in the result after this request, while the other answer fields now describe
    // the document itself.
    HttpRequest documentRequest = RequestFactory::getManifestOrBinaryFile(result.link);
    if (!Fetch(documentRequest, result)) return result;
    result.step = LinkedDocument::FETCHED;
    return result;
}

std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound)
{
    std::string failure;
    return getManifestContents(product, notFound, failure);
}

std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound, std::string& failure)
{
    // Both outputs are reset first, so values left from an earlier call cannot be taken for this
    // one's.
    notFound = false;
    failure.clear();
    if (!product) {
        failure = "no product to fetch a manifest for";
        return std::string();
    }
    const std::string& gid = product->gameId;
    LinkedDocument manifest;
    try {
        // The request is built inside the try block because an exception thrown while building it
        // would not pass through Fetch, which catches only what sending throws.
        manifest = fetchThroughLinkDocument(RequestFactory::getManifestUrl(gid));
    } catch (const Poco::Exception& e) {
        // Building the request can fail as well (a malformed host setting).
        R::ReportError(&failure, "Unable to get manifest for gid " + gid + ": " + e.displayText());
        return std::string();
    }
    switch (manifest.step) {
        case LinkedDocument::LINK_REQUEST:
            R::ReportError(&failure, R::Format("Unable to get manifest url json for gid %s from url %s. Response code %d",
                                               gid.c_str(), manifest.url.c_str(), manifest.status));
            // Only the products host saying "no such manifest" means the product has none.
            notFound = manifest.answered && manifest.status == 404;
            return std::string();
        case LinkedDocument::LINK_UNREADABLE:
            R::ReportError(&failure, R::Format("Unable to deserialize manifest url json for gid %s", gid.c_str()));
            return std::string();
        case LinkedDocument::LINK_MISSING:
            R::ReportError(&failure, R::Format("Manifest url either empty or invalid for gid %s", gid.c_str()));
            return std::string();
        case LinkedDocument::DOCUMENT_REQUEST:
            // A 404 here leaves notFound false: the link document was served, so the product does
            // have a manifest.
            R::ReportError(&failure, R::Format("Unable to get manifest file from CDN for gid %s from url %s. Response "
                                               "Code: %d",
                                               gid.c_str(), manifest.url.c_str(), manifest.status));
            return std::string();
        case LinkedDocument::FETCHED:
            break;
    }
    // The explicit move is needed because returning a member of a local object would otherwise
    // copy the whole text.
    return std::move(manifest.body);
}

}  // namespace Tasks
}  // namespace Http
}  // namespace OrvaneClient
