// Fetches a product manifest in its two steps: the link document from the products host, then the
// manifest the link names from the CDN. Blocking; runs on a task thread. Failures return empty text
// after one error line.
#pragma once

#include <string>

#include "client/ProductDefinitionBase.h"

namespace OrvaneClient {
namespace Http {
namespace Tasks {

// The product manifest's JSON text for the product's gameId, or empty text on failure.
// `notFound` is true only when the products host answered the first request with 404 (the
// product has no manifest for this platform); a failing CDN request never sets it.
std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound);
// The same; when the result is empty, `failure` holds the text of the error line.
std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound, std::string& failure);

}  // namespace Tasks
}  // namespace Http
}  // namespace OrvaneClient
