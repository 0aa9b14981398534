// The products host (licences, link documents, secure links) and the files CDN.
#include "store-emulator/StoreRouter.h"

#include "common/CommonConstants.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Timestamp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace OrvaneEmulator {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Answers the product and CDN requests of the emulated store from the state.json of each published
// product. A request first passes authentication, then the state decides whether the game or file
// exists and the accounts decide whether the user owns it. Product and redistributable routes
// never return file contents themselves. They return a JSON document with a link into the CDN
// route, which maps the path back to a file on disk. Links to depot and redistributable files are
// signed and expire, and the CDN route checks that signature instead of an access token.
ServiceResponse NotFound()
{
    return ServiceResponse::Error(404, "not_found", "No such resource");
}

// Parsed state documents, reused while their file stays the same one: the state of a product of
// thousands of files is a few hundred kilobytes, and parsing it for every secure link made the
// emulator, not the client, the slowest part of an install of many small files. A publication
// replaces the file (a new inode), which the next request notices. The documents are only read.
class StateCache {
public:
    // Returns null when the file is missing, unreadable or not a JSON object. Failures are not
    // cached, so the next request tries again. The lock is released while reading and parsing, so
    // two threads that miss on the same path may both parse it, and the later one's entry stays.
    Object::Ptr get(const std::string& path)
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return nullptr;
        // The version is taken before the file is read. If a publication replaces the file in
        // between, the newer text is stored under the older version, the next stat differs and the
        // file is parsed again. Taken after the read, it could pin old text to the new version.
        const Version version{info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_entries.find(path);
            // The caller gets a shared pointer, so a document still in use survives when a newer
            // one takes its place in the map.
            if (found != m_entries.end() && found->second.first == version) return found->second.second;
        }
        std::string text;
        if (!StoreLayout::ReadWholeFile(path, text)) return nullptr;
        Object::Ptr state;
        try {
            Poco::JSON::Parser parser;
            // extract throws a Poco exception when the root is something other than an object,
            // such as an array, so that case also ends as null.
            state = parser.parse(text).extract<Object::Ptr>();
        } catch (const Poco::Exception&) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[path] = {version, state};
        return state;
    }

private:
    // Identifies one state of a file. The inode catches a replacement by rename even when size and
    // time match; size and the nanosecond time catch a rewrite in place.
    struct Version {
        ino_t inode;
        off_t size;
        time_t seconds;
        long nanoseconds;
        bool operator==(const Version& other) const
        {
            return inode == other.inode && size == other.size && seconds == other.seconds &&
                   nanoseconds == other.nanoseconds;
        }
    };
    std::mutex m_mutex;
    std::map<std::string, std::pair<Version, Object::Ptr>> m_entries;
};

// The product's state.json, or null when the product was never published.
Object::Ptr ReadState(const StoreLayout& layout, const std::string& gameId)
{
    // The id can come straight from a request path, so it is checked before it becomes part of a
    // file name.
    if (!StoreLayout::IsSafeName(gameId)) return nullptr;
    static StateCache* cache = new StateCache;  // never destroyed: serving threads may outlive statics
    return cache->get(layout.productStateFile(gameId));
}

// A null array gives an empty list, so callers can pass the result of getArray for a key that may
// be absent. Numbers are turned into text: [10, "11"] gives "10" and "11".
std::vector<std::string> Strings(const Array::Ptr& array)
{
    std::vector<std::string> values;
    for (size_t i = 0; array && i < array->size(); ++i) values.push_back(array->get(i).toString());
    return values;
}

// Lists the folder names under the products directory, sorted because directory order is
// unspecified. A listed folder need not have a readable state, so callers skip those for which
// ReadState gives null. An error during the scan ends it and returns the names gathered so far.
std::vector<std::string> PublishedProducts(const StoreLayout& layout)
{
    std::vector<std::string> products;
    try {
        Poco::File folder(layout.productsDir());
        if (!folder.exists()) return products;
        for (Poco::DirectoryIterator it(layout.productsDir()), end; it != end; ++it) {
            if (StoreLayout::IsSafeName(it.name())) products.push_back(it.name());
        }
    } catch (const Poco::Exception&) {
    }
    std::sort(products.begin(), products.end());
    return products;
}

std::string ClientPlatform()
{
    std::string platform = OrvaneClient::OPERATING_SYSTEM_STRING;
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(platform.begin(), platform.end(), platform.begin(), [](unsigned char c) { return std::tolower(c); });
    return platform;
}

ServiceResponse Document(const Object& object)
{
    std::ostringstream out;
    object.stringify(out);
    return ServiceResponse::Json(200, out.str());
}

}  // namespace

// Looks the id up in the gameIDs of every product, not among the folder names, since one product
// can list several games.
bool StoreRouter::gameKnown(const std::string& gameId) const
{
    for (const auto& product : PublishedProducts(m_layout)) {
        Object::Ptr state = ReadState(m_layout, product);
        if (!state) continue;
        const auto ids = Strings(state->getArray("gameIDs"));
        if (std::find(ids.begin(), ids.end(), gameId) != ids.end()) return true;
    }
    return false;
}

ServiceResponse StoreRouter::linkDocument(const std::string& cdnPath) const
{
    std::string address;
    {
        // The lock covers only the copy of the address; the document is built after it is
        // released.
        std::lock_guard<std::mutex> lock(m_mutex);
        address = m_httpsAddress;
    }
    Object document;
    document.set("link", "https://" + address + cdnPath);
    return Document(document);
}

// Like linkDocument, but with a signature over the path and the expiry time. The path must be
// exactly the one the client will request, because cdnRoute verifies the signature against
// request.path.
ServiceResponse StoreRouter::secureLinkDocument(const std::string& cdnPath) const
{
    std::string address;
    int64_t lifetime = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        address = m_httpsAddress;
        lifetime = m_settings.secureLinkLifetime;
    }
    // Whole seconds since the epoch: at 1000000 with a lifetime of 300 the link expires at
    // 1000300.
    const int64_t expires = Poco::Timestamp().epochTime() + lifetime;
    Object document;
    document.set("link", "https://" + address + cdnPath + "?" + m_signer.sign(cdnPath, expires));
    document.set("expires", static_cast<Poco::Int64>(expires));
    ServiceResponse response = Document(document);
    // A cached answer could hand out a link that has already expired.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// The order of checks fixes the answer: a missing gameId gives 400, an id no product lists gives
// 404, and only a known game the account lacks gives 403.
ServiceResponse StoreRouter::licence(const ServiceRequest& request)
{
    std::string userId;
    ServiceResponse refusal;
    if (!authenticate(request, userId, refusal)) return refusal;
    const std::string gameId = request.parameter("gameId");
    if (gameId.empty()) return ServiceResponse::Error(400, "invalid_request", "gameId is required");
    if (!gameKnown(gameId)) return ServiceResponse::Error(404, "not_found", "No such game");
    if (!m_accounts.owns(userId, gameId)) return ServiceResponse::Error(403, "not_owned", "The account does not own the game");
    Object answer;
    answer.set("gameId", gameId);
    answer.set("owned", true);
    return Document(answer);
}

ServiceResponse StoreRouter::userProducts(const ServiceRequest& request, const std::string& userId)
{
    std::string caller;
    ServiceResponse refusal;
    if (!authenticate(request, caller, refusal)) return refusal;
    if (caller != userId) return ServiceResponse::Error(403, "forbidden", "Only the signed-in user's games");
    // A set, because several products may list the same game id; the answer names it once, in
    // sorted order.
    std::set<std::string> owned;
    for (const auto& product : PublishedProducts(m_layout)) {
        Object::Ptr state = ReadState(m_layout, product);
        if (!state) continue;
        for (const auto& id : Strings(state->getArray("gameIDs"))) {
            if (m_accounts.owns(userId, id)) owned.insert(id);
        }
    }
    Array::Ptr games = new Array;
    for (const auto& id : owned) games->add(id);
    Object answer;
    answer.set("games", games);
    return Document(answer);
}

// Example: games/77/os/linux/depots/1500/abc splits into seven parts, with the product in
// parts[1], the kind in parts[4], the timestamp in parts[5] and the object key in parts[6]. Each
// kind demands its exact number of parts, and anything else is 404.
ServiceResponse StoreRouter::productRoute(const ServiceRequest& request, const std::vector<std::string>& parts)
{
    std::string userId;
    ServiceResponse refusal;
    if (!authenticate(request, userId, refusal)) return refusal;
    // games/<id>/os/<platform>/<kind>[/...]; products are published for the client's platform only.
    if (parts.size() < 5 || parts[2] != "os" || parts[3] != ClientPlatform()) return NotFound();
    const std::string& gameId = parts[1];
    Object::Ptr state = ReadState(m_layout, gameId);
    if (!state) return ServiceResponse::Error(404, "not_found", "No such game");
    const std::string& kind = parts[4];

    if (kind == "rootManifests" && parts.size() == 5) {
        // The state names the current root manifest, so the client needs no timestamp to find it.
        // Whether the file exists is checked when the link is followed.
        return linkDocument("/cdn/manifests/" + gameId + "/" + state->getValue<std::string>("rootManifest"));
    }
    if (kind == "manifests" && parts.size() == 6) {
        const std::string& name = parts[5];
        uint64_t size = 0;
        if (!StoreLayout::IsSafeName(name) || !StoreLayout::RegularFileSize(m_layout.productManifestFile(gameId, name), size)) {
            return NotFound();
        }
        return linkDocument("/cdn/manifests/" + gameId + "/" + name);
    }
    if (kind == "depots" && parts.size() == 7) {
        // The timestamp must be one the product has published, but it is not part of the link: the
        // same key leads to the same CDN path under every timestamp.
        const std::string& timestamp = parts[5];
        const std::string& key = parts[6];
        const auto timestamps = Strings(state->getArray("timestamps"));
        if (std::find(timestamps.begin(), timestamps.end(), timestamp) == timestamps.end()) return NotFound();
        Object::Ptr objects = state->getObject("objects");
        if (!StoreLayout::IsSafeName(key) || !objects || !objects->has(key)) return NotFound();
        bool owned = false;
        // The state maps each object key to the ids of the games that use it, and owning one of
        // them is enough. With "abc": ["10", "11"], a user who owns only 11 gets the link; an
        // empty list refuses everyone.
        for (const auto& id : Strings(objects->getArray(key))) owned = owned || m_accounts.owns(userId, id);
        if (!owned) return ServiceResponse::Error(403, "not_owned", "The account does not own the game of this file");
        return secureLinkDocument("/cdn/depots/" + gameId + "/" + key);
    }
    return NotFound();
}

// Redistributables need a signed-in user but no owned game. The folder name "manifests" is
// reserved: it selects the manifest files, which get plain links, while other folders hold objects
// that get signed ones.
ServiceResponse StoreRouter::redistRoute(const ServiceRequest& request, const std::vector<std::string>& parts)
{
    std::string userId;
    ServiceResponse refusal;
    if (!authenticate(request, userId, refusal)) return refusal;
    // redists/packages/<folder>/files/<name>
    if (parts.size() != 5 || parts[1] != "packages" || parts[3] != "files") return NotFound();
    const std::string& folder = parts[2];
    const std::string& name = parts[4];
    if (!StoreLayout::IsSafeName(folder) || !StoreLayout::IsSafeName(name)) return NotFound();
    uint64_t size = 0;
    if (folder == "manifests") {
        // The repository always exists, empty until a redistributable is published.
        if (name != "repository.json" && !StoreLayout::RegularFileSize(m_layout.redistManifestFile(name), size)) {
            return NotFound();
        }
        return linkDocument("/cdn/redist-manifests/" + name);
    }
    if (!StoreLayout::RegularFileSize(m_layout.redistObjectFile(folder, name), size)) return NotFound();
    return secureLinkDocument("/cdn/redists/" + folder + "/" + name);
}

// Serves the paths that the link documents point to, without calling authenticate.
ServiceResponse StoreRouter::cdnRoute(const ServiceRequest& request, const std::vector<std::string>& parts)
{
    uint64_t size = 0;
    // The parts go into file paths below, so each one is checked before any branch uses it.
    for (const auto& part : parts) {
        if (!StoreLayout::IsSafeName(part)) return NotFound();
    }
    if (parts.size() == 4 && parts[1] == "manifests") {
        const std::string file = m_layout.productManifestFile(parts[2], parts[3]);
        if (!StoreLayout::RegularFileSize(file, size)) return NotFound();
        return ServiceResponse::File(file, size, "application/json");
    }
    if (parts.size() == 3 && parts[1] == "redist-manifests") {
        const std::string file =
            parts[2] == "repository.json" ? m_layout.redistRepositoryFile() : m_layout.redistManifestFile(parts[2]);
        if (StoreLayout::RegularFileSize(file, size)) return ServiceResponse::File(file, size, "application/json");
        // Keeps the promise of redistRoute, which links to the repository without looking for its
        // file: until one exists, the client gets a valid document with no depots.
        if (parts[2] == "repository.json") {
            return ServiceResponse::Json(200, "{\"version\":1,\"product\":{\"depots\":[]}}");
        }
        return NotFound();
    }
    if (parts.size() == 4 && (parts[1] == "depots" || parts[1] == "redists")) {
        // The signature is checked before the file is looked up, so a bad or expired link gives
        // 403 even when the object does not exist.
        const SecureLinkSigner::Verdict verdict = m_signer.check(request.path, request.parameter("expires"),
                                                                 request.parameter("sig"), Poco::Timestamp().epochTime());
        if (verdict == SecureLinkSigner::Verdict::BadSignature) {
            return ServiceResponse::Error(403, "invalid_signature", "The link is not valid");
        }
        if (verdict == SecureLinkSigner::Verdict::Expired) {
            return ServiceResponse::Error(403, "link_expired", "The link has expired");
        }
        const std::string file = parts[1] == "depots" ? m_layout.depotObjectFile(parts[2], parts[3])
                                                      : m_layout.redistObjectFile(parts[2], parts[3]);
        if (!StoreLayout::RegularFileSize(file, size)) return NotFound();
        return ServiceResponse::File(file, size, "application/octet-stream");
    }
    return NotFound();
}

}  // namespace OrvaneEmulator
