/*
 * Builds an installation's content in two stages: depot manifests are chosen and downloaded into
 * one ordered list, then that list is folded into m_product. Both product and redistributable
 * depots are chosen by depotMatches; a redistributable is looked up by putting its identifier
 * where a product revision would stand. The order of the list carries the priority, because the
 * merge walks it from the back and the first claim on a path holds. A failed fetch ends the run
 * before the merge, while an abort can also stop inside it; nothing appended by then is taken out
 * again.
 */
#include "client/DepotSelector.h"

#include <unordered_set>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include "client/LanguageList.h"
#include "client/ManifestTasks.h"
#include "client/RemoteFileDefinition.h"
#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "common/ScopeTimer.h"
#include "common/Utilities.h"
#include "http/RequestFactory.h"
#include "serialization/ISerializable.h"
#include "serialization/JsonSerializer.h"
#include "utils/StringUtils.h"

namespace OrvaneClient {

namespace {

// Turns a failed read into null, so callers tell an unusable body from a usable one with a single
// check.
Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    Poco::JSON::Object::Ptr object;
    if (!JsonSerializer().readFromBuffer(object, text)) return nullptr;
    return object;
}

}  // namespace

DepotSelector::DepotSelector(RemoteProductDefinition::Ptr product, AbortSignal::Ptr abortSignal,
                             ProblemReporter* reporter)
    : m_product(std::move(product)), m_abortSignal(std::move(abortSignal)), m_reporter(reporter)
{
}

ProblemReporter& DepotSelector::reporter() const { return m_reporter ? *m_reporter : ProblemReporter::Instance(); }

// The url argument is whatever names the failed step: fetchDepotDefinition passes the manifest
// name for trouble with the link document and the document's own address after that. The parsing
// flag separates an answer that could not be used from a request that failed.
void DepotSelector::reportFailure(const std::string& url, int status, bool isRedist, bool parsing) const
{
    reporter().depotManifestUrlFailed(m_product->getGameId(), m_product->getGameName(), url,
                                      static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status), isRedist,
                                      parsing ? ProblemReporter::PARSING_FAILED : ProblemReporter::FETCH_FAILED);
}

bool DepotSelector::deserializeDepotsSelectively(DepotList& depots)
{
    ScopeTimer timer("deserializeDepotsSelectively");
    Logger::LogInfo("Starting selective depot deserialization for product %s",
                    m_product->getDebugIdentificationString().c_str());
    // Redistributable depots must enter the list first, because mergeFilesInDepots favours its
    // end. With depots [R, A, B], a file path present in all three comes from B, and R supplies
    // only paths that neither A nor B has.
    if (!deserializeRedistDepotsSelectively(depots)) return false;

    const ProductIdentification::Ptr identification = m_product->getProductIdentification();
    for (const DepotData& depot : m_product->depots) {
        // Checked before the depot is matched, because a match leads to network requests.
        if (aborted()) return false;
        if (!depotMatches(identification, depot)) continue;
        DepotDefinition::Ptr definition = fetchDepotDefinition(depot.manifest, false);
        // One manifest that cannot be had fails the whole selection, so the merge is not run on an
        // incomplete list.
        if (!definition) return false;
        depots.push_back(definition);
    }
    return mergeFilesInDepots(depots);
}

// Two independent tests must both pass: any shared entry between gameIDs and revisions, and any
// fitting language. With gameIDs {"1", "2"} and revisions {"2"} the first passes; a depot with an
// empty gameIDs or languages list can never match. The identification must not be null, as it is
// used unchecked. Both flags are worked out in full so that the log line can say which test
// failed.
bool DepotSelector::depotMatches(const ProductIdentification::Ptr& identification, const DepotData& depot) const
{
    bool revisionMatches = false;
    for (const std::string& gameId : depot.gameIDs) {
        for (const std::string& revision : identification->revisions) {
            if (gameId == revision) revisionMatches = true;
        }
    }
    bool languageMatches = false;
    for (const std::string& language : depot.languages) {
        // "Neutral" is compared exactly, whereas the installation's own language matches in any
        // letter case.
        if (language == "Neutral" || StringUtils::StringsMatchCaseInsensitive(language, identification->language)) {
            languageMatches = true;
        }
    }
    if (revisionMatches && languageMatches) return true;
    Logger::LogChannelInfo("DepotSelector",
                           "Manifest %s discarded for product %s installation; reason: languageMatches: %d "
                           "revisionMatches: %d",
                           depot.manifest.c_str(), m_product->getGameId().c_str(), languageMatches ? 1 : 0,
                           revisionMatches ? 1 : 0);
    return false;
}

DepotDefinition::Ptr DepotSelector::fetchDepotDefinition(const std::string& manifestName, bool isRedist)
{
    const std::string& gid = m_product->getGameId();
    Logger::LogInfo("Selected manifest %s for product %s installation", manifestName.c_str(), gid.c_str());

    using Http::Tasks::LinkedDocument;
    const LinkedDocument manifest =
        Http::Tasks::fetchThroughLinkDocument(isRedist ? Http::RequestFactory::getRedistributableManifest(manifestName)
                                                       : Http::RequestFactory::getDepotManifestUrl(gid, manifestName));
    // The step tells how far the two-stage fetch got. Each case but FETCHED returns null, so the
    // code below the switch can rely on having a body.
    switch (manifest.step) {
        case LinkedDocument::LINK_REQUEST:
            Logger::LogError("getDepotManifestUrl failed for gid %s file %s with response code %d", gid.c_str(),
                             manifestName.c_str(), manifest.status);
            // A request that got no answer is logged but not reported, since there is no server
            // status to pass on.
            if (manifest.answered) reportFailure(manifestName, manifest.status, false, false);
            return nullptr;
        case LinkedDocument::LINK_UNREADABLE:
            Logger::LogError("Deserializing manifest depot url root failed for file %s.", manifestName.c_str());
            reportFailure(manifestName, manifest.status, false, true);
            return nullptr;
        case LinkedDocument::LINK_MISSING:
            Logger::LogError("Getting link from manifest file failed for file %s.", manifestName.c_str());
            reportFailure(manifestName, manifest.status, false, true);
            return nullptr;
        case LinkedDocument::DOCUMENT_REQUEST:
            Logger::LogError("getManifestOrBinaryFile failed for file %s with response code %d", manifestName.c_str(),
                             manifest.status);
            if (manifest.answered) reportFailure(manifest.url, manifest.status, false, false);
            return nullptr;
        case LinkedDocument::FETCHED:
            break;
    }
    const std::string& manifestUrl = manifest.url;
    const Poco::JSON::Object::Ptr root = ParseObject(manifest.body);
    if (!root) {
        Logger::LogError("Deserializing manifest depot root failed for file %s.", manifestName.c_str());
        reportFailure(manifestUrl, manifest.status, false, true);
        return nullptr;
    }
    // Reading fills a new object that is handed out only on success, so a partly read manifest
    // never reaches the depot list.
    DepotDefinition::Ptr definition(new DepotDefinition(manifestName));
    bool read = false;
    try {
        // Fetching the version sits inside the try as well, so a Poco exception from either call
        // ends as an ordinary failed reading.
        read = definition->deserializeFromVersion(root, ISerializable::FetchVersion(root));
    } catch (const Poco::Exception& e) {
        Logger::LogError("Depot manifest %s: %s", manifestName.c_str(), e.displayText().c_str());
        read = false;
    }
    if (!read) {
        Logger::LogError("Deserializing manifest depot definition failed for file %s.", manifestName.c_str());
        reportFailure(manifestUrl, manifest.status, false, true);
        return nullptr;
    }
    return definition;
}

Poco::JSON::Array::Ptr DepotSelector::fetchRedistDepots()
{
    using Http::Tasks::LinkedDocument;
    const LinkedDocument fetched =
        Http::Tasks::fetchThroughLinkDocument(Http::RequestFactory::getRedistributablesMainManifest());
    const std::string& link = fetched.link;
    switch (fetched.step) {
        case LinkedDocument::LINK_REQUEST:
            Logger::LogError("Failed to receive manifest for redistributables: %d", fetched.status);
            if (fetched.answered) reportFailure(fetched.url, fetched.status, true, false);
            return nullptr;
        case LinkedDocument::LINK_UNREADABLE:
            Logger::LogError("Failed to deserialize json response for redistributables main manifest.");
            reportFailure(fetched.url, fetched.status, true, true);
            return nullptr;
        case LinkedDocument::LINK_MISSING:
            Logger::LogError("Failed to deserialize manifest redist file %s.", link.c_str());
            reportFailure(fetched.url, fetched.status, true, true);
            return nullptr;
        case LinkedDocument::DOCUMENT_REQUEST:
            Logger::LogError("Failed to download redist manifest file %s - error code %d", link.c_str(),
                             fetched.status);
            if (fetched.answered) reportFailure(fetched.url, fetched.status, true, false);
            return nullptr;
        case LinkedDocument::FETCHED:
            break;
    }
    const Poco::JSON::Object::Ptr repository = ParseObject(fetched.body);
    if (!repository) {
        Logger::LogError("Failed to deserialize redist manifest %s.", link.c_str());
        reportFailure(fetched.url, fetched.status, true, true);
        return nullptr;
    }
    Poco::JSON::Object::Ptr product;
    Poco::JSON::Array::Ptr depots;
    try {
        product = repository->getObject("product");
        // product is already set if getArray throws, so a "depots" member of the wrong type is
        // logged as missing depots and not as a missing product.
        if (product) depots = product->getArray("depots");
    } catch (const Poco::Exception&) {
        // A member of the wrong type counts as missing.
    }
    if (!product) {
        Logger::LogError("Failed to get product object in redist file %s.", link.c_str());
        return nullptr;
    }
    if (!depots) {
        Logger::LogError("Failed to get depots object in redist file %s.", link.c_str());
        return nullptr;
    }
    return depots;
}

bool DepotSelector::deserializeRedistDepotsSelectively(DepotList& depots)
{
    // Null means the repository could not be read. An empty array passes this check and leads to
    // failure only when the product requires a redistributable.
    const Poco::JSON::Array::Ptr repositoryDepots = fetchRedistDepots();
    if (!repositoryDepots) return false;

    // The repository's languages describe the repository, not this product.
    LanguageList scratch;
    // The repository's entries are read once, up front, and then matched against every required
    // redistributable. A single unreadable entry fails the call, even if no redistributable would
    // have used it.
    std::vector<DepotData> available;
    for (size_t i = 0; i < repositoryDepots->size(); ++i) {
        DepotData depot;
        Poco::JSON::Object::Ptr entry;
        try {
            entry = repositoryDepots->getObject(static_cast<unsigned>(i));
        } catch (const Poco::Exception&) {
            entry = nullptr;
        }
        if (!entry || !depot.deserializeAndAddAvailableLanguages(entry, scratch)) {
            Logger::LogError("Failed to read depot %u of the redistributables repository.", static_cast<unsigned>(i));
            return false;
        }
        available.push_back(std::move(depot));
    }

    for (const RemoteRedistInfo& redist : m_product->redists) {
        // The redistributable's identifier stands in as the only revision, so depotMatches
        // compares it with the depot's gameIDs. The language stays the product's, which lets one
        // redistributable have separate depots per language.
        ProductIdentification::Ptr identification(new ProductIdentification(
            m_product->getGameId(), m_product->getTimestamp(), tRevisionList{redist.redist}, m_product->getLanguage()));
        bool found = false;
        // The loop goes on after a match, because one redistributable may be spread over several
        // depots, for example a neutral one and one for the language.
        for (const DepotData& depot : available) {
            if (!depotMatches(identification, depot)) continue;
            DepotDefinition::Ptr definition = fetchDepotDefinition(depot.manifest, true);
            if (!definition) return false;
            // Paths must be final before the merge, which decides by path alone; unmoved files
            // could collide with the product's own.
            adjustFilePathsForRedist(redist, definition);
            depots.push_back(definition);
            found = true;
        }
        // A redistributable without a matching depot fails the installation's selection as a
        // whole; it is not skipped.
        if (!found) {
            Logger::LogWarning("Remote redist %s not found", redist.redist.c_str());
            reporter().redistDefinitionNotFound(m_product->getGameId(), redist.redist);
            return false;
        }
    }
    return true;
}

// The pointer is passed by value but still refers to the caller's definition, so the caller sees
// the new paths. Call it once per definition: a second call would put the target folder in front
// again.
void DepotSelector::adjustFilePathsForRedist(const RemoteRedistInfo& redist, DepotDefinition::Ptr depot) const
{
    for (RemoteFileDefinition::Ptr& file : depot->files) {
        const FileInformation placed(FT_RedistFile, Utilities::AppendPath(redist.targetDir, file->getPath()),
                                     file->getHash(), file->getSize(), false, false);
        // The file entry is replaced, not edited. The old definition stays alive while its values
        // are read, because the pointer is reassigned only after the new object is built.
        file = new RemoteFileDefinition(placed, file->getLocation(), file->getPartSize(), file->getPartSizes());
    }
}

bool DepotSelector::mergeFilesInDepots(const DepotList& depots)
{
    ScopeTimer timer("mergeFilesInDepots");
    std::unordered_set<std::string> takenFiles(64);
    std::unordered_set<std::string> takenDirs;
    std::unordered_set<std::string> takenLinks;
    // Directories and links the product already holds count as taken, so depots cannot add them a
    // second time.
    for (const auto& dir : m_product->dirs) takenDirs.insert(dir->getPath());
    for (const auto& link : m_product->symlinks) takenLinks.insert(link->getPath());

    // Walking backwards makes the last depot claim its paths first. If A and then B both list "x",
    // B's entry is appended and A's is skipped. The product's files therefore end up in reverse
    // depot order, but in manifest order within a depot.
    for (auto it = depots.rbegin(); it != depots.rend(); ++it) {
        const DepotDefinition::Ptr& depot = *it;
        int count = 0;
        for (const RemoteFileDefinition::Ptr& file : depot->files) {
            if (aborted()) return false;
            // insert reports false in second when the path is already taken. Paths are compared
            // exactly, including letter case, and of two equal paths within one depot the earlier
            // entry stays.
            if (!takenFiles.insert(file->getPath()).second) continue;
            m_product->files.push_back(file);
            ++count;
        }
        Logger::LogInfo("%d files from depot %s included for installation of product %s", count,
                        depot->getName().c_str(), m_product->getGameId().c_str());
        for (const RemoteDirDefinition::Ptr& dir : depot->dirs) {
            if (aborted()) return false;
            if (takenDirs.insert(dir->getPath()).second) m_product->dirs.push_back(dir);
        }
        for (const RemoteSymLinkDefinition::Ptr& link : depot->symlinks) {
            if (aborted()) return false;
            if (takenLinks.insert(link->getPath()).second) m_product->symlinks.push_back(link);
        }
    }
    return true;
}

}  // namespace OrvaneClient
