#include "client/ManifestTasks.h"

#include <Poco/Exception.h>

#include "client/ManifestValueReader.h"
#include "http/RequestFactory.h"
#include "http/UrlPrinter.h"
#include "serialization/JsonSerializer.h"
#include "subsystems/SyncHTTPRequest.h"

namespace OrvaneClient {
namespace Http {
namespace Tasks {

using R = ManifestValueReader;

std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound)
{
    std::string failure;
    return getManifestContents(product, notFound, failure);
}

std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound, std::string& failure)
{
    notFound = false;
    failure.clear();
    if (!product) {
        failure = "no product to fetch a manifest for";
        return std::string();
    }
    const std::string& gid = product->gameId;
    try {
        HttpRequest linkRequest = RequestFactory::getManifestUrl(gid);
        HttpResponse linkResponse;
        SyncHTTPRequest::makeRequest(linkRequest, linkResponse, SyncHTTPRequest::POLICY_HUNDRED_ATTEMPTS, true);
        if (linkResponse.statusCode != 200) {
            R::ReportError(&failure, R::Format("Unable to get manifest url json for gid %s from url %s. Response code %d",
                                               gid.c_str(), UrlPrinter::UrlToString(linkRequest).c_str(),
                                               linkResponse.statusCode));
            // Only the products host saying "no such manifest" means the product has none.
            notFound = linkResponse.statusCode == 404;
            return std::string();
        }
        Poco::JSON::Object::Ptr linkDocument;
        if (!JsonSerializer().readFromBuffer(linkDocument, linkResponse.body) || !linkDocument) {
            R::ReportError(&failure, R::Format("Unable to deserialize manifest url json for gid %s", gid.c_str()));
            return std::string();
        }
        const Poco::Dynamic::Var link = linkDocument->get("link");
        if (!link.isString() || link.extract<std::string>().empty()) {
            R::ReportError(&failure, R::Format("Manifest url either empty or invalid for gid %s", gid.c_str()));
            return std::string();
        }
        HttpRequest manifestRequest = RequestFactory::getManifestOrBinaryFile(link.extract<std::string>());
        HttpResponse manifestResponse;
        SyncHTTPRequest::makeRequest(manifestRequest, manifestResponse, SyncHTTPRequest::POLICY_HUNDRED_ATTEMPTS,
                                     true);
        if (manifestResponse.statusCode != 200) {
            R::ReportError(&failure, R::Format("Unable to get manifest file from CDN for gid %s from url %s. Response "
                                               "Code: %d",
                                               gid.c_str(), UrlPrinter::UrlToString(manifestRequest).c_str(),
                                               manifestResponse.statusCode));
            return std::string();
        }
        return manifestResponse.body;
    } catch (const Poco::Exception& e) {
        R::ReportError(&failure, "Unable to get manifest for gid " + gid + ": " + e.displayText());
        return std::string();
    }
}

}  // namespace Tasks
}  // namespace Http
}  // namespace OrvaneClient
