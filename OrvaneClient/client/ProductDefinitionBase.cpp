/*
 * Fills a product definition from the "product" object of a parsed manifest and derives the game's
 * name and identification from the result. Reading goes member by member and writes each value
 * straight into its field, while the helpers handle the two lists and report failures through a
 * pointer to m_readError. A false result from a helper ends the whole reading. The identification
 * combines the manifest's timestamp with the identifier, revisions and language, which the reading
 * leaves untouched.
 */
#include "client/ProductDefinitionBase.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "client/ManifestPathRules.h"
#include "client/ManifestValueReader.h"
#include "common/Logger.h"

namespace OrvaneClient {

namespace {

using R = ManifestValueReader;

// The result is false in every case, so a caller can report a member that is present but unusable
// and fail in one return statement.
bool RefuseProductMember(const char* member, const std::string& gameId, std::string* error)
{
    R::ReportError(error, R::Format("Cannot deserialize product manifest for gid %s, member '%s' is not valid",
                                    gameId.c_str(), member));
    return false;
}

// A required member that is absent: the caller's own line names the manifest.
bool MissingProductMember(const char* member, std::string* error)
{
    R::NoteError(error, std::string("the product manifest has no \"") + member + "\"");
    return false;
}

// Support installers run from <support folder>/<gameID>/<executable>: both parts are paths.
bool IsSafeSupportCommand(const RemoteSupportInfo& command)
{
    // The two parts are checked separately, so one unacceptable part is enough to refuse the
    // command.
    return ManifestPathRules::IsSafeRelativePath(command.gameID) &&
           ManifestPathRules::IsSafeRelativePath(command.executable);
}

bool ReadSupportCommands(const Poco::JSON::Object::Ptr& product, const std::string& gameId,
                         std::vector<RemoteSupportInfo>& out, std::string* error)
{
    const Poco::JSON::Array::Ptr array = product->getArray("support_commands");
    // getArray gives null when the member is not an array, so a wrong type ends here.
    if (!array) return RefuseProductMember("support_commands", gameId, error);
    // Emptied only once the member is known to be an array, so a wrong type keeps the former list.
    // A refusal further down leaves the commands before it: if the third element is bad, two
    // remain.
    out.clear();
    for (size_t i = 0; i < array->size(); ++i) {
        const Poco::JSON::Object::Ptr element = array->getObject(static_cast<unsigned int>(i));
        RemoteSupportInfo command;
        // The null test must come first, because getObject gives null for an element that is not
        // an object. All three strings are required, the argument included.
        if (!element || !R::ReadString(element, "executable", command.executable) ||
            !R::ReadString(element, "argument", command.argument) || !R::ReadString(element, "gameID", command.gameID)) {
            return RefuseProductMember("support_commands", gameId, error);
        }
        // Checked before the command is stored, so a refused path does not enter the list.
        if (!IsSafeSupportCommand(command)) {
            R::ReportError(error, R::Format("Refusing support command of gid %s, its path leaves the support folder: %s/%s",
                                            gameId.c_str(), command.gameID.c_str(), command.executable.c_str()));
            return false;
        }
        out.push_back(command);
    }
    return true;
}

// One "gameIDs" element; false only for a malformed element, which fails the whole reading.
// An element without "gameID" is skipped with a warning and reported as read.
bool ReadAvailableGameID(const Poco::JSON::Object::Ptr& element, const std::string& rootGameID,
                         std::vector<AvailableGameIDInfo>& out)
{
    // Null here means the array element was not a JSON object.
    if (!element) return false;
    AvailableGameIDInfo info;
    if (!element->has("gameID")) {
        Logger::LogWarning("Failed deserializing availableGameIdInfo for root game id %s", rootGameID.c_str());
        return true;
    }
    if (!R::ReadString(element, "gameID", info.gameID)) return false;
    // This read and the next both write info.standalone, so their order decides the outcome:
    // "standalone": true with "required": false ends as false.
    if (!R::ReadOptionalBool(element, "standalone", info.standalone)) return false;
    // "required" is the newer name of the same flag and wins when both are written.
    if (!R::ReadOptionalBool(element, "required", info.standalone)) return false;
    if (element->has("dependencies")) {
        const Poco::JSON::Array::Ptr dependencies = element->getArray("dependencies");
        if (!dependencies) return false;
        for (size_t i = 0; i < dependencies->size(); ++i) {
            const Poco::Dynamic::Var value = dependencies->get(static_cast<unsigned int>(i));
            // Tested before extract, which would throw on another type; this way the caller's
            // error names the member instead.
            if (!value.isString()) return false;
            info.dependencies.push_back(value.extract<std::string>());
        }
    }
    if (element->has("name")) {
        const Poco::JSON::Object::Ptr names = element->getObject("name");
        if (!names) return false;
        // In name order; while every code parses alike, the last name wins.
        std::vector<std::string> codes;
        names->getNames(codes);
        for (const std::string& code : codes) {
            const Poco::Dynamic::Var text = names->get(code);
            if (!text.isString()) return false;
            info.name.addString(LocString::ParseLocalizationCode(code), text.extract<std::string>());
        }
    }
    // Stored last, so a malformed element adds nothing, though the elements before it stay in the
    // list.
    out.push_back(info);
    return true;
}

}  // namespace

ProductDefinitionBase::ProductDefinitionBase(const std::string& gameId_, const tRevisionList& revisions_,
                                             const std::string& language_)
    : gameId(gameId_), revisions(revisions_), language(language_)
{
}

void ProductDefinitionBase::serialize(Poco::JSON::Object::Ptr&) {}

// The version number is ignored; one layout is read for all versions.
bool ProductDefinitionBase::deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t)
{
    // Cleared first, so that the text of an earlier failure does not outlive a successful reading.
    m_readError.clear();
    std::string* const error = &m_readError;
    try {
        // A null object, an absent "product" and a "product" that is not an object all give null,
        // so {"product": 5} is reported as missing too.
        const Poco::JSON::Object::Ptr product = object ? object->getObject("product") : nullptr;
        if (!product) return MissingProductMember("product", error);
        // Testing for presence before reading keeps an absent member apart from one of the wrong
        // type, as each has its own message.
        if (!product->has("installDirectory")) return MissingProductMember("installDirectory", error);
        if (!R::ReadString(product, "installDirectory", installDirectory)) {
            return RefuseProductMember("installDirectory", gameId, error);
        }
        // The field already holds the name when it is refused, so callers must look at the result
        // before using it.
        if (!ManifestPathRules::IsSafeInstallDirectory(installDirectory)) {
            R::ReportError(error, R::Format("Refusing install directory of gid %s, it leaves the library folder: %s",
                                            gameId.c_str(), installDirectory.c_str()));
            return false;
        }
        if (!R::ReadOptionalBool(product, "disableSync", disableSync)) {
            return RefuseProductMember("disableSync", gameId, error);
        }
        if (!product->has("rootGameID")) return MissingProductMember("rootGameID", error);
        // Has to be read before "gameIDs", whose warning about a skipped element names the root
        // game.
        if (!R::ReadString(product, "rootGameID", rootGameID)) return RefuseProductMember("rootGameID", gameId, error);
        if (!product->has("timestamp")) return MissingProductMember("timestamp", error);
        if (!R::ToUInt64(product->get("timestamp"), true, timestamp)) {
            return RefuseProductMember("timestamp", gameId, error);
        }
        // An absent member leaves the list as it is. The helper has already reported its reason,
        // so only the result is passed on.
        if (product->has("support_commands") && !ReadSupportCommands(product, gameId, supportCommands, error)) {
            return false;
        }
        if (product->has("gameIDs")) {
            const Poco::JSON::Array::Ptr elements = product->getArray("gameIDs");
            if (!elements) return RefuseProductMember("gameIDs", gameId, error);
            for (size_t i = 0; i < elements->size(); ++i) {
                if (!ReadAvailableGameID(elements->getObject(static_cast<unsigned int>(i)), rootGameID, gameIDs)) {
                    return RefuseProductMember("gameIDs", gameId, error);
                }
            }
        }
        return true;
    } catch (const Poco::Exception& e) {
        // Only Poco exceptions become a false result; any other kind passes on to the caller.
        R::ReportError(error, "Cannot deserialize product manifest for gid " + gameId + ": " + e.displayText());
        return false;
    }
}

std::string ProductDefinitionBase::getGameName() const
{
    // The order of gameIDs decides, not that of the revisions. With revisions A and B, where A is
    // not standalone and B is, the name of B is returned.
    for (const AvailableGameIDInfo& info : gameIDs) {
        if (info.standalone && revisions.containsGID(info.gameID)) return info.name.getText();
    }
    // The fallback asks neither for the standalone flag nor for a place among the revisions.
    for (const AvailableGameIDInfo& info : gameIDs) {
        if (info.gameID == rootGameID) return info.name.getText();
    }
    return std::string();
}

ProductIdentification::Ptr ProductDefinitionBase::getProductIdentification() const
{
    // Each call builds a new object with its own copies, so later changes to this definition do
    // not reach it.
    return new ProductIdentification(gameId, timestamp, revisions, language);
}

std::string ProductDefinitionBase::getDebugIdentificationString() const
{
    return getProductIdentification()->getDebugIdentificationString();
}

}  // namespace OrvaneClient
