/*
 * Reads a depot manifest's "files" array and sorts its items into files, directories and symbolic
 * links. Classify picks the kind, RemoteFileDeserializer builds the entry, and the result joins
 * the matching list in manifest order. The first unreadable item stops the read, with m_readError
 * passed along to collect the reason.
 */
#include "client/DepotDefinition.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "client/RemoteFileDeserializer.h"
#include "client/ManifestValueReader.h"
#include "common/ScopeTimer.h"

namespace OrvaneClient {

namespace {

// Which of the three readers an item of "files" goes to.
enum class ItemKind { File, Directory, SymLink };

ItemKind Classify(const Poco::JSON::Object::Ptr& item)
{
    // A missing key gives an empty value, which is not a boolean, so the item falls through to the
    // next test. Being a directory wins over "symlinkType"; an item with "directory": false and a
    // "symlinkType" is a link.
    const Poco::Dynamic::Var directory = item->get("directory");
    if (directory.isBoolean() && directory.extract<bool>()) return ItemKind::Directory;
    if (item->has("symlinkType")) return ItemKind::SymLink;
    return ItemKind::File;
}

}  // namespace

DepotDefinition::DepotDefinition(const std::string& name_) : name(name_) {}

void DepotDefinition::serialize(Poco::JSON::Object::Ptr&) {}

bool DepotDefinition::deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t)
{
    ScopeTimer timer("Deserializing depot");
    // Drops the reason left by an earlier read, so the text belongs to this call.
    m_readError.clear();
    try {
        // A null object or a missing "depot" carries through as null, letting the single check
        // below cover each case.
        const Poco::JSON::Object::Ptr depot = object ? object->getObject("depot") : nullptr;
        const Poco::JSON::Array::Ptr items = depot ? depot->getArray("files") : nullptr;
        // The caller writes the line that names the manifest.
        if (!items) {
            ManifestValueReader::NoteError(&m_readError, "no \"depot\" object with a \"files\" array");
            return false;
        }
        // An upper bound, since directories and links go to their own lists: 10 items with 2
        // directories fill 8 places.
        files.reserve(items->size());
        for (size_t i = 0; i < items->size(); ++i) {
            const Poco::JSON::Object::Ptr item = items->getObject(static_cast<unsigned int>(i));
            if (!item) {
                ManifestValueReader::ReportError(
                    &m_readError,
                    ManifestValueReader::Format("Depot manifest %s: item %zu of \"files\" is not an object", name.c_str(), i));
                return false;
            }
            switch (Classify(item)) {
            case ItemKind::Directory: {
                RemoteDirDefinition::Ptr dir = RemoteFileDeserializer::DeserializeDir(item, &m_readError);
                // Entries read before the failing one stay in the lists, so after false the
                // definition may be partly filled.
                if (!dir) return false;
                dirs.push_back(dir);
                break;
            }
            case ItemKind::SymLink: {
                RemoteSymLinkDefinition::Ptr link = RemoteFileDeserializer::DeserializeSymLink(item, &m_readError);
                if (!link) return false;
                symlinks.push_back(link);
                break;
            }
            case ItemKind::File: {
                RemoteFileDefinition::Ptr file = RemoteFileDeserializer::DeserializeFile(item, &m_readError);
                if (!file) return false;
                files.push_back(file);
                break;
            }
            }
        }
        return true;
    } catch (const Poco::Exception& e) {
        ManifestValueReader::ReportError(&m_readError, "Cannot deserialize depot manifest " + name + ": " + e.displayText());
        return false;
    }
}

}  // namespace OrvaneClient
