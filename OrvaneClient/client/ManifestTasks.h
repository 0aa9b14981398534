// Fetches documents that the store serves in two steps: a link document ({"link": "<url>"}) from
// the products host, then the document the link names from the CDN. The product manifest is one;
// depot manifests and the redistributables repository are fetched the same way by the depot
// selector. Blocking; runs on a task thread.
#pragma once

#include <string>

#include "client/ProductDefinitionBase.h"
#include "http/HttpRequest.h"

namespace OrvaneClient {
namespace Http {
namespace Tasks {

// How far fetching a document through its link document got. Nothing is logged for a step that
// failed but an exception's text: each caller names the document in a line of its own.
struct LinkedDocument {
    enum Step {
        LINK_REQUEST,      // the link document's request got no answer or not status 200
        LINK_UNREADABLE,   // the link document is not a JSON object
        LINK_MISSING,      // it has no "link" member holding non-empty text
        DOCUMENT_REQUEST,  // the document's request got no answer or not status 200
        FETCHED,           // `body` holds the document
    };
    Step step = LINK_REQUEST;
    // Of the request the step names (the link document's up to LINK_MISSING): whether an answer
    // arrived, its status (-1 without one), its URL and, for a link document, its body.
    bool answered = false;
    int status = -1;
    std::string url;
    std::string body;
    std::string link;  // the link read, from DOCUMENT_REQUEST on

    bool fetched() const { return step == FETCHED; }
};

// What a link document's text holds.
enum class LinkReading { READ, NOT_AN_OBJECT, NO_LINK };

// `link` is the non-empty text of the "link" member of the JSON object `text`; a member of
// another type counts as missing. Link documents are outside input: nothing here throws.
LinkReading readLink(const std::string& text, std::string& link);

// Requests `linkRequest`, reads the link from its answer and requests the document it names, each
// with the hundred-attempt policy through the authenticated client; stops at the first step that
// fails.
LinkedDocument fetchThroughLinkDocument(HttpRequest linkRequest);

// The product manifest's JSON text for the product's gameId, or empty text on failure.
// `notFound` is true only when the products host answered the first request with 404 (the
// product has no manifest for this platform); a failing CDN request never sets it.
std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound);
// The same; when the result is empty, `failure` holds the text of the error line.
std::string getManifestContents(const ProductDefinitionBase::Ptr& product, bool& notFound, std::string& failure);

}  // namespace Tasks
}  // namespace Http
}  // namespace OrvaneClient
