/*
 * Turns one manifest item into a file, directory or link definition, or into null when it is
 * refused. Each of the three entry points checks the members first, then asks ManifestPathRules
 * about the path or link target, and allocates the definition last, so a caller gets a complete
 * object or none. Files pass through ReadFile, which hands the parts list to ReadPartSizes and
 * most malformed members to RefuseMember. Poco exceptions raised on the way end in the entry
 * point's handler and become null too.
 */
#include "client/RemoteFileDeserializer.h"

#include <limits>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "client/ManifestPathRules.h"
#include "client/ManifestValueReader.h"

namespace OrvaneClient {

namespace {

// FileParts counts parts in 16 bits; a file needing more cannot be tracked.
constexpr uint64_t MAX_PARTS = std::numeric_limits<uint16_t>::max();
// Equal to RemoteFileDefinition::DEFAULT_PART_SIZE. The two have to stay equal for the part count
// computed in ReadFile to match the part size a file gets when the manifest names none.
constexpr uint64_t FIXED_LAYOUT_PART_SIZE = 1048576;

using R = ManifestValueReader;

// Returns null typed as a file pointer, so that ReadFile can report a bad member and leave in one
// statement. The whole item goes into the message as compact JSON, which lets the faulty entry be
// found in a long manifest.
RemoteFileDefinition::Ptr RefuseMember(const char* member, const Poco::JSON::Object::Ptr& item, std::string* error)
{
    R::ReportError(error, R::Format("Cannot deserialize file from game manifest, member '%s' is missing or not valid:\n%s",
                                    member, R::ToCompactJson(item).c_str()));
    return nullptr;
}

// True with `out` left empty when the item has no "parts"; an empty array gives the same result.
// False when the member is not an array, has more than 65535 elements or holds a number that does
// not fit. `out` may then be partly filled, and ReadFile drops it.
bool ReadPartSizes(const Poco::JSON::Object::Ptr& item, std::vector<uint32_t>& out)
{
    if (!item->has("parts")) return true;
    const Poco::JSON::Array::Ptr array = item->getArray("parts");
    // The count is checked before reserve, so a manifest cannot make this allocate room for more
    // than 65535 entries.
    if (!array || array->size() > MAX_PARTS) return false;
    out.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        uint64_t value = 0;
        // Values are read in 64 bits and compared before the cast: 4294967296 would otherwise be
        // cut to 0 and pass as a part size.
        if (!R::ToUInt64(array->get(static_cast<unsigned int>(i)), false, value) ||
            value > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        out.push_back(static_cast<uint32_t>(value));
    }
    return true;
}

// Checks run in a fixed order and the first failure decides what `error` receives. Poco exceptions
// are not caught here; DeserializeFile does that.
RemoteFileDefinition::Ptr ReadFile(const Poco::JSON::Object::Ptr& item, std::string* error)
{
    if (!item->has("path") || !item->has("size")) {
        R::ReportError(error, R::Format("Cannot deserialize file from game manifest, file object was not in correct "
                                        "format (missing fields):\n%s",
                                        R::ToCompactJson(item).c_str()));
        return nullptr;
    }
    std::string path;
    if (!R::ReadString(item, "path", path)) return RefuseMember("path", item, error);
    bool ignoredDirectory = false;
    // The value is not used afterwards; reading it only makes an item with a malformed "directory"
    // member fail.
    if (!R::ReadOptionalBool(item, "directory", ignoredDirectory)) return RefuseMember("directory", item, error);
    uint64_t size = 0;
    if (!R::ReadUInt64(item, "size", size)) return RefuseMember("size", item, error);
    std::string url;
    if (!R::ReadString(item, "url", url)) return RefuseMember("url", item, error);
    // Only an empty file may come from nowhere.
    if (url.empty() && size != 0) {
        R::NoteError(error, "file " + path + " has no url");
        return nullptr;
    }
    std::string hash;
    if (!R::ReadString(item, "hash", hash)) return RefuseMember("hash", item, error);
    // Same rule as for the URL: an empty file may lack a hash, any other file is refused, here
    // with a note and no log line.
    if (hash.empty() && size != 0) {
        R::NoteError(error, "file " + path + " has no hash");
        return nullptr;
    }
    uint64_t offset = 0;
    if (!R::ReadUInt64(item, "offset", offset)) return RefuseMember("offset", item, error);
    bool hidden = false;
    if (!R::ReadOptionalBool(item, "", hidden)) return RefuseMember("", item, error);
    bool support = false;
    if (!R::ReadOptionalBool(item, "support", support)) return RefuseMember("support", item, error);
    bool executable = false;
    if (!R::ReadOptionalBool(item, "executable", executable)) return RefuseMember("executable", item, error);
    std::vector<uint32_t> partSizes;
    if (!ReadPartSizes(item, partSizes)) return RefuseMember("parts", item, error);
    // ReadOptionalUInt32 gets the default as its starting value, which is what a manifest without
    // "partSize" relies on.
    uint32_t partSize = RemoteFileDefinition::DEFAULT_PART_SIZE;
    if (!R::ReadOptionalUInt32(item, "partSize", partSize)) return RefuseMember("partSize", item, error);

    // Without a parts list the file is cut into fixed-size parts.
    if (partSizes.empty() && (size + FIXED_LAYOUT_PART_SIZE - 1) / FIXED_LAYOUT_PART_SIZE > MAX_PARTS) {
        // The division rounds up: 65535 MiB gives exactly 65535 parts and is accepted, one byte
        // more gives 65536 and is refused. The blame goes to "size" because no parts list exists
        // that could be wrong.
        return RefuseMember("size", item, error);
    }
    if (!ManifestPathRules::IsSafeRelativePath(path)) {
        R::ReportError(error, R::Format("Refusing file from game manifest, its path leaves the installation folder: %s",
                                        path.c_str()));
        return nullptr;
    }
    // The returned Ptr takes ownership of the new object. `partSizes` is moved from here, so
    // nothing after this statement may read it.
    return new RemoteFileDefinition(
        FileInformation(support ? FT_SupportFile : FT_GameFile, path, hash, size, hidden, executable),
        RemoteFileLocation(url, offset), partSize, std::move(partSizes));
}

}  // namespace

RemoteFileDefinition::Ptr RemoteFileDeserializer::DeserializeFile(const Poco::JSON::Object::Ptr& item,
                                                                  std::string* error)
{
    if (!item) return nullptr;
    try {
        // Poco's JSON getters and conversions report trouble by throwing, so the call sits inside
        // the try and callers only have to test for null.
        return ReadFile(item, error);
    } catch (const Poco::Exception& e) {
        R::ReportError(error, "Cannot deserialize file from game manifest: " + e.displayText());
        return nullptr;
    }
}

// Unlike for a file, "directory" must be present here, while "support" may be missing and then
// counts as false. The value of "directory" itself is not looked at: telling directories from
// files is left to the caller.
RemoteDirDefinition::Ptr RemoteFileDeserializer::DeserializeDir(const Poco::JSON::Object::Ptr& item, std::string* error)
{
    if (!item) return nullptr;
    try {
        std::string path;
        bool ignoredDirectory = false;
        bool support = false;
        if (!R::ReadBool(item, "directory", ignoredDirectory) || !R::ReadString(item, "path", path) ||
            !R::ReadOptionalBool(item, "support", support)) {
            R::ReportError(error, R::Format("Cannot deserialize directory information from depot manifest. Directory "
                                            "object was missing some fields: \n%s",
                                            R::ToCompactJson(item).c_str()));
            return nullptr;
        }
        if (!ManifestPathRules::IsSafeRelativePath(path)) {
            R::ReportError(error, R::Format("Refusing directory from depot manifest, its path leaves the installation "
                                            "folder: %s",
                                            path.c_str()));
            return nullptr;
        }
        return new RemoteDirDefinition(support, path);
    } catch (const Poco::Exception& e) {
        R::ReportError(error, "Cannot deserialize directory information from depot manifest: " + e.displayText());
        return nullptr;
    }
}

// All three members are required. The link type is passed on as text, without being compared with
// known types.
RemoteSymLinkDefinition::Ptr RemoteFileDeserializer::DeserializeSymLink(const Poco::JSON::Object::Ptr& item,
                                                                        std::string* error)
{
    if (!item) return nullptr;
    try {
        std::string path;
        std::string target;
        std::string symlinkType;
        if (!R::ReadString(item, "path", path) || !R::ReadString(item, "target", target) ||
            !R::ReadString(item, "symlinkType", symlinkType)) {
            R::ReportError(error, R::Format("Cannot deserialize symlink information from depot manifest. Symlink object "
                                            "was missing some fields: \n%s",
                                            R::ToCompactJson(item).c_str()));
            return nullptr;
        }
        // The check needs both texts because a relative target is resolved from the link's own
        // folder: "../b" stays inside for a link at "a/link" but climbs out for one at "link".
        if (!ManifestPathRules::IsSafeLinkTarget(path, target)) {
            R::ReportError(error, R::Format("Refusing symlink from depot manifest, it leaves the installation folder: "
                                            "%s -> %s",
                                            path.c_str(), target.c_str()));
            return nullptr;
        }
        return new RemoteSymLinkDefinition(path, target, symlinkType);
    } catch (const Poco::Exception& e) {
        R::ReportError(error, "Cannot deserialize symlink information from depot manifest: " + e.displayText());
        return nullptr;
    }
}

}  // namespace OrvaneClient
