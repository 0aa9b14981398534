/*
 * Reads a product manifest into its product part, its redistributables and its depots. The base
 * class reads the common members first; then each "depots" element is sorted by whether it has a
 * "redist" member and is appended to `redists` or `depots`. Depots also add to the shared
 * `languages` list, which is finished once after the loop. The first bad element ends the read
 * with false and a reason in m_readError.
 */
#include "client/RemoteProductDefinition.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "client/ManifestPathRules.h"
#include "client/ManifestValueReader.h"
#include "common/ScopeTimer.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

using R = ManifestValueReader;

// A "depots" element naming a redistributable; false when a member is malformed or the folder
// its files go into would leave the installation folder.
bool ReadRedist(const Poco::JSON::Object::Ptr& element, const std::string& gameId, RemoteRedistInfo& out,
                std::string* error)
{
    // Only "redist" is required; the other three may be missing. `out` is filled in place, so
    // after a false return it may hold some members, and the caller throws it away.
    if (!R::ReadString(element, "redist", out.redist) || !R::ReadOptionalString(element, "executable", out.executable) ||
        !R::ReadOptionalString(element, "argument", out.argument) ||
        !R::ReadOptionalString(element, "targetDir", out.targetDir)) {
        R::ReportError(error, R::Format("Cannot deserialize product manifest for gid %s, member 'depots' holds an "
                                        "invalid redist",
                                        gameId.c_str()));
        return false;
    }
    // A redistributable without its own folder gets one named after it under "__redist". The name
    // is manifest text too and could contain "..", so the path check has to come after this line
    // and not before it.
    if (out.targetDir.empty()) out.targetDir = Utilities::AppendPath("__redist", out.redist);
    if (out.targetDir.empty() || !ManifestPathRules::IsSafeRelativePath(out.targetDir)) {
        R::ReportError(error, R::Format("Refusing redist %s of gid %s, its folder leaves the installation folder: %s",
                                        out.redist.c_str(), gameId.c_str(), out.targetDir.c_str()));
        return false;
    }
    return true;
}

}  // namespace

RemoteProductDefinition::RemoteProductDefinition(const std::string& gameId_, const tRevisionList& revisions_,
                                                 const std::string& language_, bool flag)
    : ProductDefinitionBase(gameId_, revisions_, language_), m_flag(flag)
{
}

// Appends to `redists`, `depots` and `languages` without clearing them, and entries read before a
// bad one stay in place. Use a fresh object for each read, and do not use the lists after a false
// return.
bool RemoteProductDefinition::deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t version)
{
    ScopeTimer timer("RemoteProductDefinition::deserialize");
    if (!ProductDefinitionBase::deserializeFromVersion(object, version)) return false;
    try {
        // A null `product` needs no test of its own: Poco's SharedPtr throws NullPointerException
        // when it is dereferenced, and the handler below turns that into false.
        const Poco::JSON::Object::Ptr product = object->getObject("product");
        if (!product->has("depots")) {
            R::NoteError(&m_readError, "the product manifest has no \"depots\"");
            return false;
        }
        const Poco::JSON::Array::Ptr elements = product->getArray("depots");
        if (!elements) {
            R::ReportError(&m_readError, R::Format("Cannot deserialize product manifest for gid %s, member 'depots' is "
                                                   "not valid",
                                                   gameId.c_str()));
            return false;
        }
        for (size_t i = 0; i < elements->size(); ++i) {
            // getObject gives null when the element is not a JSON object, for example a number or
            // a text, and the whole manifest is then refused instead of skipping the element.
            const Poco::JSON::Object::Ptr element = elements->getObject(static_cast<unsigned int>(i));
            if (!element) {
                R::ReportError(&m_readError, R::Format("Cannot deserialize product manifest for gid %s, depot %zu is "
                                                       "not an object",
                                                       gameId.c_str(), i));
                return false;
            }
            // "redist" decides alone: an element that also has depot members is still taken as a
            // redistributable, and those members are not read.
            if (element->has("redist")) {
                RemoteRedistInfo redist;
                if (!ReadRedist(element, gameId, redist, &m_readError)) return false;
                redists.push_back(redist);
                continue;
            }
            DepotData depot;
            if (!depot.deserializeAndAddAvailableLanguages(element, languages)) {
                // The index counts from 0 over all elements, redistributables included, so it
                // matches the position in the manifest and not the one in `depots`.
                R::NoteError(&m_readError, "depot entry " + std::to_string(i) + " has no valid \"manifest\" or \"gameIDs\"");
                return false;
            }
            depots.push_back(depot);
        }
        // Has to wait until the loop is done, because any depot, the last one included, can still
        // add to `languages`.
        LanguageList::CreateAvailableLanguagesList(languages);
        return true;
    } catch (const Poco::Exception& e) {
        R::ReportError(&m_readError, "Cannot deserialize product manifest for gid " + gameId + ": " + e.displayText());
        return false;
    }
}

}  // namespace OrvaneClient
