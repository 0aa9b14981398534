/*
 * Turns a JSON product description, or a folder of program files, into the files a store emulator
 * serves. For a product, each depot's content passes through a DepotWriter, which stores objects
 * and gathers manifest items; the depot manifests, the product manifest and at last the state file
 * follow. Redistributables take the same way into a shared repository. For an update, each file
 * becomes a one-entry archive and a list names them. Both ways hold one process-wide mutex and
 * report failure as false with an error text.
 */
#include "store-emulator/Publisher.h"

#include "store-emulator/ZipWriter.h"

#include "common/CommonConstants.h"

#include <Poco/DigestEngine.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MD5Engine.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace OrvaneEmulator {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// One publication at a time per process: state.json and the repository are read, merged and
// written back.
std::mutex& PublishMutex()
{
    // A local static is built on first use, thread-safe since C++11, and shared by every
    // Publisher, so two instances working on one data folder still take turns.
    static std::mutex mutex;
    return mutex;
}

// Plain and packed files are read 1 MiB at a time, so memory use does not grow with the file.
const size_t kChunk = 1 << 20;

std::string Stringify(const Object::Ptr& object)
{
    std::ostringstream out;
    object->stringify(out, 2);
    return out.str();
}

std::string Stringify(const Object& object)
{
    std::ostringstream out;
    object.stringify(out, 2);
    return out.str();
}

bool ParseObject(const std::string& text, Object::Ptr& object, std::string& error)
{
    try {
        Poco::JSON::Parser parser;
        // extract throws when the text is valid JSON but not an object, such as an array, and the
        // handler below reports it like a syntax error. `object` is not assigned when parsing
        // throws.
        object = parser.parse(text).extract<Object::Ptr>();
        if (!object) {
            error = "not a JSON object";
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        return false;
    }
}

// A null object, a missing key and a value that is not an array all give an empty list, so callers
// can pass optional parts unchecked. Elements are converted, so the number 42 is read as "42".
std::vector<std::string> StringList(const Object::Ptr& object, const std::string& key)
{
    std::vector<std::string> values;
    if (!object || !object->has(key)) return values;
    Array::Ptr array = object->getArray(key);
    if (!array) return values;
    for (size_t i = 0; i < array->size(); ++i) values.push_back(array->get(i).convert<std::string>());
    return values;
}

Array::Ptr ToArray(const std::vector<std::string>& values)
{
    Array::Ptr array = new Array;
    for (const auto& value : values) array->add(value);
    return array;
}

// The process id separates processes and the counter separates calls within one: the first call
// for "/d/object" in process 812 gives "/d/object.tmp812-0".
std::string TemporaryName(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Twenty digits is the length of the largest 64-bit value, 18446744073709551615, but the text is
// not compared with it. Digits alone also mean that an id used as the first token of an object url
// adds no further segment.
bool IsDecimal(const std::string& text)
{
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A whole number of the description: refuses fractions, negatives and texts instead of rounding.
bool WholeNumber(const Object::Ptr& object, const std::string& key, uint64_t& value)
{
    // A missing key gives an empty Var, which is no integer, so absence is refused too. `value` is
    // left alone on failure.
    const Poco::Dynamic::Var var = object->get(key);
    if (!var.isInteger()) return false;
    // An unsigned value can lie beyond the signed range, so each kind is converted in its own
    // type: going through Int64 would fail for values from 9223372036854775808 up.
    if (var.isSigned()) {
        const Poco::Int64 signedValue = var.convert<Poco::Int64>();
        if (signedValue < 0) return false;
        value = static_cast<uint64_t>(signedValue);
    } else {
        value = var.convert<Poco::UInt64>();
    }
    return true;
}

uint64_t FreeBytes(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;  // unknown: let the writes tell
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// Removes a temporary object unless it was placed.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        // release() empties the path and so turns this into a no-op. Until then any early return
        // of a writer removes its partial file.
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    std::string m_path;
};

// Relative paths from descriptions never leave their folder.
bool IsContainedRelativePath(const std::string& path)
{
    if (path.empty() || path[0] == '/') return false;
    // Empty parts are dropped, so "a//b/" is read as "a" and "b" and passes, while "a/../b" fails
    // at its second part. A name such as "..a" is an ordinary part and passes.
    Poco::StringTokenizer parts(path, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    if (parts.count() == 0) return false;
    for (const auto& part : parts) {
        if (part == ".." || part == ".") return false;
    }
    return true;
}

// Deterministic text: letters, blanks and line feeds from a xorshift generator, so that the
// content compresses like real data and needs nothing committed.
class GeneratedSource {
public:
    // The added constant keeps seed 0 from giving a zero state, from which a xorshift generator
    // yields nothing but zeros.
    explicit GeneratedSource(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}

    void fill(char* out, size_t count)
    {
        // The table has exactly 32 characters (26 letters, 4 blanks, a line feed and a full stop),
        // so five random bits index it without a range check. Changing its length means changing
        // the mask and the shift in the loop.
        static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz    \n.";
        for (size_t i = 0; i < count; ++i) {
            // One 64-bit number serves twelve characters and its last four bits are dropped.
            // Unused bits are kept between calls, so the text does not depend on how it is cut
            // into chunks: one large fill gives the same bytes as many small ones.
            if (m_bitsLeft < 5) {
                m_state ^= m_state >> 12;
                m_state ^= m_state << 25;
                m_state ^= m_state >> 27;
                m_bits = m_state * 0x2545F4914F6CDD1DULL;
                m_bitsLeft = 64;
            }
            out[i] = kAlphabet[m_bits & 31];
            m_bits >>= 5;
            m_bitsLeft -= 5;
        }
    }

private:
    uint64_t m_state;
    uint64_t m_bits = 0;
    int m_bitsLeft = 0;
};

// The bytes of one file to publish: a file on disk or generated text.
class ContentSource {
public:
    // `size` is what the caller measured earlier. Opening is not checked here: a file that cannot
    // be opened, or has shrunk since, makes read() return false, and bytes appended since are not
    // read.
    static std::unique_ptr<ContentSource> FromFile(const std::string& path, uint64_t size)
    {
        std::unique_ptr<ContentSource> source(new ContentSource);
        source->m_file.open(path, std::ios::binary);
        source->m_size = size;
        source->m_isFile = true;
        return source;
    }
    static std::unique_ptr<ContentSource> Generated(uint64_t size, uint64_t seed)
    {
        std::unique_ptr<ContentSource> source(new ContentSource);
        source->m_generator.reset(new GeneratedSource(seed));
        source->m_size = size;
        return source;
    }

    uint64_t size() const { return m_size; }

    // Reads the next min(count, remaining) bytes; false when the source fails.
    bool read(std::string& chunk, size_t count)
    {
        // An empty chunk with a true result marks the end, and the writers' loops depend on it. A
        // source of 2.5 MiB read by 1 MiB gives 1, 1 and 0.5 MiB, then an empty chunk.
        const uint64_t remaining = m_size - m_done;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, remaining));
        chunk.resize(n);
        if (n == 0) return true;
        if (m_isFile) {
            m_file.read(&chunk[0], static_cast<std::streamsize>(n));
            if (static_cast<size_t>(m_file.gcount()) != n) return false;
        } else {
            m_generator->fill(&chunk[0], n);
        }
        m_done += n;
        return true;
    }

private:
    ContentSource() = default;
    std::ifstream m_file;
    std::unique_ptr<GeneratedSource> m_generator;
    uint64_t m_size = 0;
    uint64_t m_done = 0;
    bool m_isFile = false;
};

// `compressed` wins over `packed`: DepotWriter tests it first, and OptionsFor does not set both.
// `packKey` must be set whenever `packed` is. Null `limits` means no cancel flag is consulted and
// generated files have no size limit.
struct DepotOptions {
    std::string objectOwner;  // "<gameId>" or "<redist>": first token of every file url
    bool compressed = false;
    bool packed = false;
    bool support = false;
    std::set<std::string> hidden;
    std::string packKey;  // object name of a packed depot
    const Publisher::Limits* limits = nullptr;
};

// Writes the objects of one depot and collects its manifest items.
class DepotWriter {
public:
    DepotWriter(const DepotOptions& options, std::string objectDir)
        : m_options(options), m_objectDir(std::move(objectDir)), m_files(new Array)
    {
    }
    ~DepotWriter()
    {
        // A pack still open here belongs to a depot that failed before finish() could close it
        // properly, so the partial file is removed.
        if (m_packOpen) {
            m_pack.close();
            ::unlink(m_packTemporary.c_str());
        }
    }
    DepotWriter(const DepotWriter&) = delete;
    DepotWriter& operator=(const DepotWriter&) = delete;

    bool addDirectory(const std::string& relative, std::string& error)
    {
        if (!claimPath(relative, true, error)) return false;
        Object::Ptr item = new Object;
        item->set("path", relative);
        item->set("directory", true);
        item->set("support", m_options.support);
        m_files->add(item);
        return true;
    }

    // The link's target is kept as text in the manifest and no object is stored. A link is claimed
    // as a file even when it points to a folder, so nothing can be listed below it.
    bool addSymlink(const std::string& relative, const std::string& target, bool targetIsDirectory, std::string& error)
    {
        if (!claimPath(relative, false, error)) return false;
        Object::Ptr item = new Object;
        item->set("path", relative);
        item->set("target", target);
        item->set("symlinkType", targetIsDirectory ? "directory" : "file");
        m_files->add(item);
        return true;
    }

    bool addFile(const std::string& relative, ContentSource& source, bool executable, std::string& error)
    {
        if (!claimPath(relative, false, error)) return false;
        // An empty file skips the check because it writes no object.
        if (source.size() > 0 && !roomFor(source.size(), relative, error)) return false;
        Object::Ptr item = new Object;
        item->set("path", relative);
        item->set("size", static_cast<Poco::UInt64>(source.size()));
        item->set("executable", executable);
        item->set("support", m_options.support);
        if (m_options.hidden.count(relative)) item->set("", true);

        // No object is stored for an empty file. The engine was fed nothing, so the hash is the
        // MD5 of zero bytes, d41d8cd98f00b204e9800998ecf8427e.
        if (source.size() == 0) {
            Poco::MD5Engine engine;
            item->set("hash", Poco::DigestEngine::digestToHex(engine.digest()));
            item->set("url", "");
            item->set("offset", 0);
        } else if (m_options.compressed) {
            if (!writeCompressed(relative, source, item, error)) return false;
        } else if (m_options.packed) {
            if (!appendToPack(source, item, error)) return false;
        } else {
            if (!writePlain(source, item, error)) return false;
        }
        // Reached once the content was written and the item has its hash, url and offset, so a
        // failed file leaves no item behind.
        m_files->add(item);
        return true;
    }

    // Renames a packed depot's object into place once every file is in it.
    bool finish(std::string& error)
    {
        if (!m_packOpen) return true;
        m_pack.close();
        // close() flushes the buffer, so a full disk may show in the stream's state only now;
        // appendToPack does not check it. m_packOpen is still set at this point, which lets the
        // destructor remove the file.
        if (!m_pack) {
            error = "cannot write " + m_packTemporary;
            return false;
        }
        m_packOpen = false;
        return place(m_packTemporary, m_options.packKey, error);
    }

    Array::Ptr items() const { return m_files; }
    const std::set<std::string>& objectKeys() const { return m_keys; }
    size_t fileCount() const { return m_filePaths.size(); }

private:
    // A path is listed once, and never both as a file (or link) and as a folder: the client could
    // not install such a depot.
    bool claimPath(const std::string& relative, bool directory, std::string& error)
    {
        // A folder may be claimed again, since it is recorded as a parent as soon as something
        // inside it is listed. A file or link needs a path that is still unknown. After file
        // "a/b", folder "a" passes but file "a" is refused.
        if (m_filePaths.count(relative) || (!directory && m_directoryPaths.count(relative))) {
            error = "path listed twice in a depot: " + relative;
            return false;
        }
        // Walks the parents from the top: "a/b/c" checks "a" and then "a/b". Any of them already
        // listed as a file or link fails the path; the others are remembered as folders, which
        // stops a later file from taking their names.
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            const std::string parent = relative.substr(0, slash);
            if (m_filePaths.count(parent)) {
                error = "path is both a file and a folder in a depot: " + parent;
                return false;
            }
            m_directoryPaths.insert(parent);
        }
        (directory ? m_directoryPaths : m_filePaths).insert(relative);
        return true;
    }

    // Checked before a file is written, so that a large one cannot fill the disk.
    bool roomFor(uint64_t size, const std::string& relative, std::string& error)
    {
        // For 640 MiB the margin is 10 + 64 MiB, so 714 MiB must be free.
        const uint64_t margin = size / 64 + (64ull << 20);  // zip overhead of incompressible data, and slack
        // Compares before adding, because the sum could wrap around and make a huge file look
        // small. When the free space is unknown, FreeBytes gives UINT64_MAX, which is not below
        // any need, so the file is let through.
        const uint64_t needed = size > UINT64_MAX - margin ? UINT64_MAX : size + margin;
        if (FreeBytes(m_objectDir) < needed) {
            error = "not enough free space in " + m_objectDir + " for " + relative + " (" + std::to_string(size) + " bytes)";
            return false;
        }
        return true;
    }

    bool cancelled(std::string& error) const
    {
        // The writers ask before each chunk, so a stop takes effect after at most one more chunk,
        // and their temporary files are removed on the way out. Both the limits and the flag are
        // optional pointers.
        if (m_options.limits && m_options.limits->cancel && m_options.limits->cancel->load()) {
            error = "publishing was stopped";
            return true;
        }
        return false;
    }

    bool place(const std::string& temporary, const std::string& key, std::string& error)
    {
        try {
            // A POSIX rename replaces an existing object in one step, so a reader sees the old or
            // the new one whole. A plain object is named by its MD5, so two files with equal
            // content end up sharing one object.
            Poco::File(temporary).renameTo(m_objectDir + "/" + key);
            // The keys are handed on through objectKeys(), from which the product's state learns
            // which games may use an object.
            m_keys.insert(key);
            return true;
        } catch (const Poco::Exception& e) {
            error = "cannot store object " + key + ": " + e.displayText();
            return false;
        }
    }

    std::string url(const std::string& key) const { return m_options.objectOwner + "/" + key; }

    bool writePlain(ContentSource& source, Object::Ptr& item, std::string& error)
    {
        // The temporary file lies in the object folder itself, because a rename does not work
        // across file systems. The final name is not known yet: it is the hash of content still to
        // be read.
        TemporaryFile guard(TemporaryName(m_objectDir + "/object"));
        const std::string& temporary = guard.path();
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        Poco::MD5Engine engine;
        std::string chunk;
        // The last round handles the empty chunk, which adds nothing to the hash or the file and
        // ends the loop.
        do {
            if (cancelled(error)) return false;
            if (!source.read(chunk, kChunk)) {
                error = "cannot read source of " + item->getValue<std::string>("path");
                return false;
            }
            engine.update(chunk.data(), chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        } while (!chunk.empty());
        // Closed before the check, so that errors of the final flush count, and before place()
        // renames the file.
        out.close();
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
        const std::string md5 = Poco::DigestEngine::digestToHex(engine.digest());
        if (!place(temporary, md5, error)) return false;
        guard.release();
        item->set("hash", md5);
        item->set("url", url(md5));
        item->set("offset", 0);
        return true;
    }

    bool appendToPack(ContentSource& source, Object::Ptr& item, std::string& error)
    {
        // Opened at the first file with content, so a depot of folders, links and empty files
        // leaves no pack object.
        if (!m_packOpen) {
            m_packTemporary = TemporaryName(m_objectDir + "/pack");
            m_pack.open(m_packTemporary, std::ios::binary | std::ios::trunc);
            m_packOpen = true;
        }
        Poco::MD5Engine engine;
        // The file starts where the pack ends so far. Files of 100 and 50 bytes get offsets 0 and
        // 100, and the pack grows to 150. The hash set below covers this file's bytes alone, not
        // the pack.
        const uint64_t offset = m_packSize;
        std::string chunk;
        do {
            if (cancelled(error)) return false;
            if (!source.read(chunk, kChunk)) {
                error = "cannot read source of " + item->getValue<std::string>("path");
                return false;
            }
            engine.update(chunk.data(), chunk.size());
            m_pack.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            m_packSize += chunk.size();
        } while (!chunk.empty());
        item->set("hash", Poco::DigestEngine::digestToHex(engine.digest()));
        item->set("url", url(m_options.packKey));
        item->set("offset", static_cast<Poco::UInt64>(offset));
        return true;
    }

    bool writeCompressed(const std::string& relative, ContentSource& source, Object::Ptr& item, std::string& error)
    {
        // The file is cut into pieces of kCompressedPartSize, and each piece becomes a zip archive
        // of its own, written one behind the other into a single object.
        TemporaryFile guard(TemporaryName(m_objectDir + "/parts"));
        const std::string& temporary = guard.path();
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        Poco::MD5Engine engine;
        Array::Ptr parts = new Array;
        std::string chunk;
        std::string archive;
        for (unsigned index = 0;; ++index) {
            if (cancelled(error)) return false;
            if (!source.read(chunk, static_cast<size_t>(Publisher::kCompressedPartSize))) {
                error = "cannot read source of " + relative;
                return false;
            }
            // Leaves before an archive is made, so a file whose size is an exact multiple of the
            // part size gets no empty part at its end.
            if (chunk.empty()) break;
            engine.update(chunk.data(), chunk.size());
            // Entries are named neutrally: the client refuses entry names it could not use as a
            // file name ("..", folders), and the file's own name may be one of those.
            if (!ZipWriter::SingleEntryArchive("part" + std::to_string(index), chunk, archive, error)) return false;
            out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
            // The compressed sizes let a reader locate a part by adding up those before it: with
            // sizes 300, 280 and 90 the third part starts at byte 580.
            parts->add(static_cast<Poco::UInt32>(archive.size()));
        }
        out.close();
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
        const std::string md5 = Poco::DigestEngine::digestToHex(engine.digest());
        // The hash is that of the unpacked content, so the suffix keeps this object apart from a
        // plain one with the same content in the same folder.
        const std::string key = md5 + ".zip";
        if (!place(temporary, key, error)) return false;
        guard.release();
        item->set("hash", md5);
        item->set("url", url(key));
        item->set("offset", 0);
        item->set("parts", parts);
        item->set("partSize", static_cast<Poco::UInt32>(Publisher::kCompressedPartSize));
        return true;
    }

    DepotOptions m_options;
    std::string m_objectDir;
    Array::Ptr m_files;
    std::set<std::string> m_keys;
    std::set<std::string> m_filePaths;       // files and links
    std::set<std::string> m_directoryPaths;  // listed folders and every parent of a path
    std::ofstream m_pack;
    std::string m_packTemporary;
    bool m_packOpen = false;
    uint64_t m_packSize = 0;
};

bool IsExecutable(const std::string& path)
{
    struct stat info;
    // Any one of the owner, group or other execute bits is enough. A file that cannot be inspected
    // counts as not executable.
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0111) != 0;
}

// Walks `root` in name order: a folder's item comes before its contents.
bool WalkFolder(const std::string& root, const std::string& relative, DepotWriter& writer, std::string& error)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> names;
    try {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
    } catch (const Poco::Exception& e) {
        error = "cannot list " + folder + ": " + e.displayText();
        return false;
    }
    // The file system lists names in no fixed order; sorting gives the same manifest for the same
    // folder.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string childRelative = relative.empty() ? name : relative + "/" + name;
        const std::string childPath = root + "/" + childRelative;
        struct stat info;
        // lstat describes the link itself. With stat a link to a folder would be walked like a
        // folder, and one that points to its own parent would recurse without end. Sockets, pipes
        // and devices match none of the branches below and are left out without an error.
        if (::lstat(childPath.c_str(), &info) != 0) {
            error = "cannot inspect " + childPath;
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t length = ::readlink(childPath.c_str(), &target[0], target.size());
            if (length < 0) {
                error = "cannot read link " + childPath;
                return false;
            }
            // readlink writes no terminator and returns the length, so the buffer is cut to it.
            target.resize(static_cast<size_t>(length));
            struct stat targetInfo;
            // stat follows the link here, since its target's kind is wanted. A link whose target
            // does not exist is recorded as a link to a file.
            const bool isDirectory = ::stat(childPath.c_str(), &targetInfo) == 0 && S_ISDIR(targetInfo.st_mode);
            if (!writer.addSymlink(childRelative, target, isDirectory, error)) return false;
        } else if (S_ISDIR(info.st_mode)) {
            if (!writer.addDirectory(childRelative, error)) return false;
            if (!WalkFolder(root, childRelative, writer, error)) return false;
        } else if (S_ISREG(info.st_mode)) {
            auto source = ContentSource::FromFile(childPath, static_cast<uint64_t>(info.st_size));
            if (!writer.addFile(childRelative, *source, IsExecutable(childPath), error)) return false;
        }
    }
    return true;
}

// Copies regular files and folders only. Links are never followed: a link in a game card folder
// would otherwise publish whatever it points at, anywhere on this machine.
bool CopyTree(const std::string& from, const std::string& to, std::string& error)
{
    try {
        Poco::File(to).createDirectories();
        // The listing is complete before copying starts, so no directory handle stays open at each
        // level of the recursion.
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(from), end; it != end; ++it) names.push_back(it.name());
        for (const auto& name : names) {
            const std::string source = from + "/" + name;
            struct stat info;
            if (::lstat(source.c_str(), &info) != 0) {
                error = "cannot inspect " + source;
                return false;
            }
            if (S_ISDIR(info.st_mode)) {
                // The nested call catches its own exceptions, so the error names the folder where
                // copying failed and not an outer one.
                if (!CopyTree(source, to + "/" + name, error)) return false;
            } else if (S_ISREG(info.st_mode)) {
                Poco::File(source).copyTo(to + "/" + name);
            }
        }
        return true;
    } catch (const Poco::Exception& e) {
        error = "cannot copy " + from + ": " + e.displayText();
        return false;
    }
}

bool CopyFolder(const std::string& from, const std::string& to, std::string& error)
{
    struct stat info;
    // Checked before the old target is removed, so a wrong source name leaves the existing copy in
    // place.
    if (::lstat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "not a folder (links are not followed): " + from;
        return false;
    }
    try {
        Poco::File target(to);
        // Removed with its contents first; copying over it would keep files that the new source no
        // longer has.
        if (target.exists()) target.remove(true);
    } catch (const Poco::Exception& e) {
        error = "cannot replace " + to + ": " + e.displayText();
        return false;
    }
    return CopyTree(from, to, error);
}

// Builds the objects and the manifest of one depot (product or redistributable).
bool BuildDepot(const Object::Ptr& depot, const std::string& sourceRoot, const DepotOptions& options,
                const std::string& objectDir, Array::Ptr& items, std::set<std::string>& keys, std::string& error,
                size_t* fileCount = nullptr)
{
    try {
        // The folder has to exist before the first file: the free-space check asks about it, and
        // the temporary files are opened in it.
        Poco::File(objectDir).createDirectories();
    } catch (const Poco::Exception& e) {
        error = "cannot create " + objectDir + ": " + e.displayText();
        return false;
    }
    DepotWriter writer(options, objectDir);
    // A depot may have both a folder and generated files. The folder's come first, and a generated
    // path that repeats one of them is refused by the writer.
    if (depot->has("folder")) {
        const std::string folder = depot->getValue<std::string>("folder");
        if (!IsContainedRelativePath(folder)) {
            error = "depot folder must be a relative path inside the description's folder: " + folder;
            return false;
        }
        if (!WalkFolder(sourceRoot + "/" + folder, "", writer, error)) return false;
    }
    if (depot->has("generated")) {
        Array::Ptr generated = depot->getArray("generated");
        // The null test covers a "generated" value that is not an array; it is then treated as an
        // empty list.
        for (size_t i = 0; generated && i < generated->size(); ++i) {
            Object::Ptr file = generated->getObject(static_cast<unsigned>(i));
            if (!file || !file->has("path") || !file->has("size")) {
                error = "a generated file needs \"path\" and \"size\"";
                return false;
            }
            const std::string path = file->getValue<std::string>("path");
            if (!IsContainedRelativePath(path)) {
                error = "generated file path must be relative without \"..\": " + path;
                return false;
            }
            uint64_t size = 0;
            uint64_t seed = 0;
            if (!WholeNumber(file, "size", size) || (file->has("seed") && !WholeNumber(file, "seed", seed))) {
                error = "a generated file's \"size\" and \"seed\" are whole numbers, zero or more: " + path;
                return false;
            }
            // Without limits the comparison with UINT64_MAX cannot fail, so any size passes.
            const uint64_t largest = options.limits ? options.limits->maxGeneratedSize : UINT64_MAX;
            if (size > largest) {
                error = "generated file " + path + " is larger than the limit of " + std::to_string(largest) + " bytes";
                return false;
            }
            // Without a "seed" the seed is 0, so generated files of the same size then have the
            // same content and share one object in a plain depot.
            auto source = ContentSource::Generated(size, seed);
            const bool executable = file->has("executable") && file->getValue<bool>("executable");
            if (!writer.addFile(path, *source, executable, error)) return false;
        }
    }
    // Must come before the results are taken, because it moves the pack to the name that the items
    // already refer to. Until it succeeds the output parameters keep the caller's values.
    if (!writer.finish(error)) return false;
    // Counts files and links but not folders, so a depot made only of folders gives 0.
    if (fileCount) *fileCount = writer.fileCount();
    items = writer.items();
    keys = writer.objectKeys();
    return true;
}

std::string DepotManifestText(const Array::Ptr& items)
{
    Object::Ptr depot = new Object;
    depot->set("files", items);
    Object::Ptr root = new Object;
    root->set("version", 1);
    root->set("depot", depot);
    return Stringify(root);
}

// Whether the shared repository already lists a depot of the redistributable.
bool RepositoryHas(const StoreLayout& layout, const std::string& redist)
{
    std::string text;
    std::string ignored;
    Object::Ptr repository;
    // A repository that is absent, unreadable or not valid JSON counts as one that lists nothing.
    if (!StoreLayout::ReadWholeFile(layout.redistRepositoryFile(), text) || !ParseObject(text, repository, ignored)) {
        return false;
    }
    Object::Ptr product = repository->getObject("product");
    Array::Ptr depots = product ? product->getArray("depots") : Array::Ptr();
    for (size_t d = 0; depots && d < depots->size(); ++d) {
        // A redistributable's depot is recognised by having its name as the sole entry of
        // "gameIDs", which is how publishProductJson writes it.
        const auto ids = StringList(depots->getObject(static_cast<unsigned>(d)), "gameIDs");
        if (ids.size() == 1 && ids[0] == redist) return true;
    }
    return false;
}

DepotOptions OptionsFor(const Object::Ptr& depot, const std::string& owner, bool defaultCompressed)
{
    DepotOptions options;
    options.objectOwner = owner;
    // A depot's own setting overrides the default in both directions: "compressed": false in a
    // depot keeps it plain even when the description asks for compression.
    options.compressed = depot->has("compressed") ? depot->getValue<bool>("compressed") : defaultCompressed;
    // A depot that asks for both is compressed, even when the compression comes from the default.
    options.packed = !options.compressed && depot->has("packed") && depot->getValue<bool>("packed");
    options.support = depot->has("support") && depot->getValue<bool>("support");
    for (const auto& path : StringList(depot, "hidden")) options.hidden.insert(path);
    return options;
}

}  // namespace

Publisher::Publisher(StoreLayout layout) : m_layout(std::move(layout)) {}

Publisher::Publisher(StoreLayout layout, Limits limits) : m_layout(std::move(layout)), m_limits(limits) {}

// Returns in one string the bytes that a generated file of this size and seed is published with,
// so a test can compare a download against it. The whole content is held in memory.
std::string Publisher::GeneratedContent(uint64_t size, uint64_t seed)
{
    std::string content(static_cast<size_t>(size), '\0');
    GeneratedSource generator(seed);
    if (size > 0) generator.fill(&content[0], content.size());
    return content;
}

bool Publisher::publishProduct(const std::string& descriptionFile, PublishedProduct& result, std::string& error)
{
    std::string text;
    if (!StoreLayout::ReadWholeFile(descriptionFile, text)) {
        error = "cannot read " + descriptionFile;
        return false;
    }
    // Folders in the description are resolved against the place where it lies, not the working
    // directory. The text ends in a slash; joining it with another gives a double slash, which
    // POSIX reads as one.
    const std::string root = Poco::Path(Poco::Path(descriptionFile).makeAbsolute()).parent().toString();
    // The lock is taken in there. Taking it here as well would deadlock, since std::mutex is not
    // recursive.
    return publishProductJson(text, root, result, error);
}

bool Publisher::publishProductJson(const std::string& descriptionJson, const std::string& sourceRoot,
                                   PublishedProduct& result, std::string& error)
{
    // Held from reading the old state to writing the new one. Two publications that both started
    // from the same state would otherwise lose one another's timestamps and object entries.
    std::lock_guard<std::mutex> lock(PublishMutex());
    Object::Ptr description;
    if (!ParseObject(descriptionJson, description, error)) {
        error = "product description: " + error;
        return false;
    }
    // Poco throws when a value cannot be converted to the type asked for, so a wrongly typed field
    // anywhere below ends in the handler at the end.
    try {
        const std::string gameId = description->optValue<std::string>("gameId", "");
        if (!IsDecimal(gameId)) {
            error = "product description needs a \"gameId\" of decimal digits";
            return false;
        }
        const std::string installDirectory = description->optValue<std::string>("installDirectory", "");
        if (installDirectory.empty()) {
            error = "product description needs an \"installDirectory\"";
            return false;
        }
        // Served to clients as the folder to install into: it must stay inside their library.
        if (!IsContainedRelativePath(installDirectory)) {
            error = "\"installDirectory\" must be a relative folder without \"..\" or \".\": " + installDirectory;
            return false;
        }
        // Checked before anything is written. The later loop that copies these ids into the known
        // games relies on it.
        Array::Ptr listedGames = description->getArray("gameIDs");
        for (size_t i = 0; listedGames && i < listedGames->size(); ++i) {
            Object::Ptr entry = listedGames->getObject(static_cast<unsigned>(i));
            if (!entry || !IsDecimal(entry->optValue<std::string>("gameID", ""))) {
                error = "every entry of \"gameIDs\" needs a \"gameID\" of decimal digits";
                return false;
            }
        }

        // Earlier publications of the product: their objects and timestamps stay valid.
        Object::Ptr previous;
        std::string stateText;
        if (StoreLayout::ReadWholeFile(m_layout.productStateFile(gameId), stateText)) {
            std::string ignored;
            // The result is ignored on purpose of the flow below: a state that does not parse
            // leaves `previous` null, and the product is treated as published for the first time.
            ParseObject(stateText, previous, ignored);
        }
        const uint64_t previousTimestamp = previous ? previous->optValue<Poco::UInt64>("timestamp", 0) : 0;
        uint64_t timestamp = 0;
        if (description->has("timestamp")) {
            timestamp = description->getValue<Poco::UInt64>("timestamp");
        } else {
            // Going one past the previous value keeps timestamps rising when two publications fall
            // into the same second: clock 1000 after a publication at 1000 gives 1001. Manifest
            // and pack names contain the timestamp, so they would otherwise overwrite the earlier
            // ones. A timestamp given in the description is used as it stands.
            timestamp = std::max<uint64_t>(static_cast<uint64_t>(Poco::Timestamp().epochTime()), previousTimestamp + 1);
        }
        const std::string stamp = std::to_string(timestamp);
        const bool defaultCompressed = description->optValue<bool>("compressed", false);

        // Maps an object key to the games whose depots contain it. Depots can share an object when
        // their files are equal, so one key may collect several games.
        std::map<std::string, std::set<std::string>> objectGames;
        std::set<std::string> knownGames{gameId};
        Array::Ptr manifestDepots = new Array;
        // Filled step by step from here on, so after a failure it may hold part of a publication;
        // its content counts when the method returns true.
        result = PublishedProduct();
        result.gameId = gameId;
        result.timestamp = timestamp;

        // Product depots.
        Array::Ptr depots = description->getArray("depots");
        if (!depots || depots->size() == 0) {
            error = "product description needs at least one depot";
            return false;
        }
        // Asks for the path of an object called "x" and takes its folder, so the folder scheme
        // stays inside StoreLayout.
        const std::string objectDir = Poco::Path(m_layout.depotObjectFile(gameId, "x")).parent().toString();
        for (size_t i = 0; i < depots->size(); ++i) {
            Object::Ptr depot = depots->getObject(static_cast<unsigned>(i));
            const std::string name = depot ? depot->optValue<std::string>("name", "") : "";
            // The name becomes part of the manifest and pack file names, which is why its
            // characters are limited.
            if (!StoreLayout::IsSafeName(name)) {
                error = "every depot needs a \"name\" made of letters, digits, '.', '_' or '-'";
                return false;
            }
            const std::vector<std::string> gameIds = StringList(depot, "gameIDs");
            if (gameIds.empty() || !std::all_of(gameIds.begin(), gameIds.end(), IsDecimal)) {
                error = "depot " + name + " needs \"gameIDs\" of decimal digits";
                return false;
            }
            DepotOptions options = OptionsFor(depot, gameId, defaultCompressed);
            options.limits = &m_limits;
            // A pack is not named by its content, so depot name and timestamp set it apart from
            // other packs: depot "main" at 1000 gives "pack-main-1000".
            options.packKey = "pack-" + name + "-" + stamp;
            Array::Ptr items;
            std::set<std::string> keys;
            if (!BuildDepot(depot, sourceRoot, options, objectDir, items, keys, error)) return false;
            const std::string manifestName = name + "_" + stamp + ".json";
            // Written after BuildDepot succeeded, so the objects that the manifest refers to are
            // in place.
            if (!StoreLayout::WriteFileAtomically(m_layout.productManifestFile(gameId, manifestName),
                                                  DepotManifestText(items), error)) {
                return false;
            }
            // The same file in a depot for game 1 and in another for game 2 ends up with both ids.
            for (const auto& key : keys) objectGames[key].insert(gameIds.begin(), gameIds.end());
            knownGames.insert(gameIds.begin(), gameIds.end());
            Object::Ptr entry = new Object;
            entry->set("manifest", manifestName);
            entry->set("gameIDs", ToArray(gameIds));
            if (depot->has("languages")) entry->set("languages", ToArray(StringList(depot, "languages")));
            manifestDepots->add(entry);
            result.depotManifests.push_back(manifestName);
        }

        // Redistributables: published into the shared repository when they bring their files.
        Array::Ptr redists = description->getArray("redistributables");
        for (size_t i = 0; redists && i < redists->size(); ++i) {
            Object::Ptr redist = redists->getObject(static_cast<unsigned>(i));
            const std::string name = redist ? redist->optValue<std::string>("redist", "") : "";
            if (!StoreLayout::IsSafeName(name) || name == "manifests") {
                error = "every redistributable needs a \"redist\" name made of letters, digits, '.', '_' or '-'";
                return false;
            }
            // An entry without files is a reference to a redistributable published earlier,
            // possibly by another product or further up in this list.
            if (!redist->has("folder") && !redist->has("generated") && !RepositoryHas(m_layout, name)) {
                error = "redistributable " + name + " has no files and none were published before";
                return false;
            }
            if (redist->has("folder") || redist->has("generated")) {
                DepotOptions options = OptionsFor(redist, name, false);
                // No pack key is set for redistributables, so a pack would have no name to be
                // stored under.
                options.packed = false;
                options.limits = &m_limits;
                const std::string redistObjectDir = Poco::Path(m_layout.redistObjectFile(name, "x")).parent().toString();
                Array::Ptr items;
                std::set<std::string> keys;
                size_t fileCount = 0;
                if (!BuildDepot(redist, sourceRoot, options, redistObjectDir, items, keys, error, &fileCount)) return false;
                if (fileCount == 0) {
                    error = "redistributable " + name + " has no files";
                    return false;
                }
                const std::string manifestName = name + "_" + stamp + ".json";
                if (!StoreLayout::WriteFileAtomically(m_layout.redistManifestFile(manifestName), DepotManifestText(items),
                                                      error)) {
                    return false;
                }
                // The repository keeps one depot per redistributable: the latest.
                Object::Ptr repository;
                std::string repositoryText;
                std::string ignored;
                // Read again for each entry, so that the depots added by earlier ones in this list
                // are kept.
                if (!StoreLayout::ReadWholeFile(m_layout.redistRepositoryFile(), repositoryText) ||
                    !ParseObject(repositoryText, repository, ignored)) {
                    repository = new Object;
                }
                Object::Ptr product = repository->getObject("product");
                if (!product) product = new Object;
                Array::Ptr oldDepots = product->getArray("depots");
                Array::Ptr newDepots = new Array;
                for (size_t d = 0; oldDepots && d < oldDepots->size(); ++d) {
                    Object::Ptr old = oldDepots->getObject(static_cast<unsigned>(d));
                    const auto ids = StringList(old, "gameIDs");
                    // Carries the other depots over and leaves out the old one of this name. A
                    // repository with a and b becomes b and a after publishing a. Earlier
                    // manifests stay on disk, but the repository no longer names them.
                    if (!(ids.size() == 1 && ids[0] == name)) newDepots->add(old);
                }
                Object::Ptr entry = new Object;
                entry->set("manifest", manifestName);
                entry->set("gameIDs", ToArray({name}));
                if (redist->has("languages")) entry->set("languages", ToArray(StringList(redist, "languages")));
                newDepots->add(entry);
                product->set("depots", newDepots);
                repository->set("version", 1);
                repository->set("product", product);
                // Takes effect at once for whoever reads the repository; a failure later in this
                // publication does not undo it.
                if (!StoreLayout::WriteFileAtomically(m_layout.redistRepositoryFile(), Stringify(repository), error)) {
                    return false;
                }
            }
            // Joins the same array as the product's depots, but carries "redist" in place of
            // "manifest". The product refers to the name, not to a version, so it follows whatever
            // the repository lists later.
            Object::Ptr entry = new Object;
            entry->set("redist", name);
            entry->set("executable", redist->optValue<std::string>("executable", ""));
            entry->set("argument", redist->optValue<std::string>("argument", ""));
            if (redist->has("targetDir")) entry->set("targetDir", redist->getValue<std::string>("targetDir"));
            manifestDepots->add(entry);
        }

        // The product manifest.
        Object::Ptr product = new Object;
        product->set("installDirectory", installDirectory);
        product->set("disableSync", description->optValue<bool>("disableSync", false));
        product->set("rootGameID", gameId);
        product->set("timestamp", static_cast<Poco::UInt64>(timestamp));
        if (description->has("gameIDs")) {
            Array::Ptr gameIds = description->getArray("gameIDs");
            // The array goes into the manifest as it was given, including fields that are not
            // looked at here.
            product->set("gameIDs", gameIds);
            for (size_t i = 0; gameIds && i < gameIds->size(); ++i) {
                Object::Ptr entry = gameIds->getObject(static_cast<unsigned>(i));
                if (entry && entry->has("gameID")) knownGames.insert(entry->getValue<std::string>("gameID"));
            }
        }
        Array::Ptr supportCommands = new Array;
        Array::Ptr commands = description->getArray("supportCommands");
        for (size_t i = 0; commands && i < commands->size(); ++i) {
            Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
            if (!command) continue;
            Object::Ptr entry = new Object;
            // A command without a "gameID" is assigned to the product itself.
            entry->set("gameID", command->optValue<std::string>("gameID", gameId));
            entry->set("executable", command->optValue<std::string>("executable", ""));
            entry->set("argument", command->optValue<std::string>("argument", ""));
            supportCommands->add(entry);
        }
        // The key is left out when there are no commands, instead of an empty array being written.
        if (supportCommands->size() > 0) product->set("support_commands", supportCommands);
        product->set("depots", manifestDepots);
        Object::Ptr root = new Object;
        root->set("version", 1);
        root->set("product", product);
        result.rootManifest = "product_" + stamp + ".json";
        if (!StoreLayout::WriteFileAtomically(m_layout.productManifestFile(gameId, result.rootManifest), Stringify(root),
                                              error)) {
            return false;
        }

        // A description without "gamecard" leaves a game card from an earlier publication in
        // place.
        if (description->has("gamecard")) {
            const std::string folder = description->getValue<std::string>("gamecard");
            if (!IsContainedRelativePath(folder)) {
                error = "gamecard folder must be a relative path inside the description's folder";
                return false;
            }
            if (!CopyFolder(sourceRoot + "/" + folder, m_layout.gamecardDir(gameId), error)) return false;
        }

        // The state last: until it is written the emulator keeps serving the previous publication.
        Object::Ptr objects = previous ? previous->getObject("objects") : Object::Ptr();
        if (!objects) objects = new Object;
        for (const auto& entry : objectGames) {
            std::set<std::string> games(entry.second);
            // Merges the games that earlier publications recorded for the same object. One known
            // for game 1 and now found in a depot of game 2 is listed for both, and objects not
            // used this time keep their entries.
            for (const auto& id : StringList(objects, entry.first)) games.insert(id);
            objects->set(entry.first, ToArray(std::vector<std::string>(games.begin(), games.end())));
        }
        // Timestamps are kept as text, so the set removes repeats but orders by character: "1000"
        // comes before "999". Do not take the last element for the latest; "timestamp" holds the
        // current one.
        std::set<std::string> timestamps;
        for (const auto& value : StringList(previous, "timestamps")) timestamps.insert(value);
        timestamps.insert(stamp);
        // Ids from earlier publications stay known, because their manifests and objects are still
        // recorded.
        for (const auto& id : StringList(previous, "gameIDs")) knownGames.insert(id);
        Object state;
        state.set("gameId", gameId);
        state.set("name", description->optValue<std::string>("name", installDirectory));
        state.set("timestamp", static_cast<Poco::UInt64>(timestamp));
        state.set("timestamps", ToArray(std::vector<std::string>(timestamps.begin(), timestamps.end())));
        state.set("rootManifest", result.rootManifest);
        state.set("gameIDs", ToArray(std::vector<std::string>(knownGames.begin(), knownGames.end())));
        state.set("objects", objects);
        return StoreLayout::WriteFileAtomically(m_layout.productStateFile(gameId), Stringify(state), error);
    } catch (const Poco::Exception& e) {
        error = "product description: " + e.displayText();
        return false;
    }
}

bool Publisher::publishUpdate(const UpdateDescription& update, std::string& listName, std::string& error)
{
    std::lock_guard<std::mutex> lock(PublishMutex());
    if (update.kind != "client" && update.kind != "core") {
        error = "update kind must be \"client\" or \"core\"";
        return false;
    }
    // Channel and version become folder names below "updates", and the channel is also part of the
    // list's file name, so both are checked before any path is built.
    if (!update.channel.empty() && !StoreLayout::IsSafeName(update.channel)) {
        error = "channel must be made of letters, digits, '.', '_' or '-'";
        return false;
    }
    if (!StoreLayout::IsSafeName(update.version)) {
        error = "version must be made of letters, digits, '.', '_' or '-'";
        return false;
    }
    if (!update.pathPrefix.empty() && !IsContainedRelativePath(update.pathPrefix)) {
        error = "path prefix must be relative without \"..\"";
        return false;
    }
    std::string platform = OrvaneClient::OPERATING_SYSTEM_STRING;
    // The character is taken as unsigned because tolower is undefined for negative values.
    std::transform(platform.begin(), platform.end(), platform.begin(), [](unsigned char c) { return std::tolower(c); });
    // Kind "client" on a platform "linux" with channel "beta" gives
    // "orvane-client-files-linux-beta.json"; without a channel the last part is dropped.
    listName = "orvane-" + update.kind + "-files-" + platform + (update.channel.empty() ? "" : "-" + update.channel) + ".json";

    // Regular files in name order, relative to the folder.
    std::vector<std::string> files;
    std::vector<std::string> pending{""};
    // Uses a stack of folders still to visit instead of recursion. The order of visits does not
    // matter, since the names are sorted afterwards.
    while (!pending.empty()) {
        const std::string relative = pending.back();
        pending.pop_back();
        const std::string folder = relative.empty() ? update.folder : update.folder + "/" + relative;
        try {
            for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
                const std::string child = relative.empty() ? it.name() : relative + "/" + it.name();
                struct stat info;
                // An entry that disappeared since the listing is skipped. Links match neither test
                // below, so they are neither followed nor published.
                if (::lstat((update.folder + "/" + child).c_str(), &info) != 0) continue;
                if (S_ISDIR(info.st_mode)) pending.push_back(child);
                if (S_ISREG(info.st_mode)) files.push_back(child);
            }
        } catch (const Poco::Exception& e) {
            error = "cannot list " + folder + ": " + e.displayText();
            return false;
        }
    }
    std::sort(files.begin(), files.end());

    Array::Ptr entries = new Array;
    const std::string channelFolder = update.channel.empty() ? "default" : update.channel;
    for (const auto& relative : files) {
        std::string content;
        // The file is held whole in memory, because the archive is built from a single string.
        if (!StoreLayout::ReadWholeFile(update.folder + "/" + relative, content)) {
            error = "cannot read " + relative;
            return false;
        }
        Poco::MD5Engine engine;
        engine.update(content.data(), content.size());
        // Taken from the unpacked content, not from the archive.
        const std::string md5 = Poco::DigestEngine::digestToHex(engine.digest());
        std::string archive;
        // The archive's entry has just the last part of the path: "bin/tool" is stored as "tool",
        // and the folder survives in the list's "path".
        const std::string entryName = Poco::Path(relative, Poco::Path::PATH_UNIX).getFileName();
        // The unpacked file gets the mode it has here: a program must stay runnable.
        struct stat info;
        // Masks off the file type, so a regular file with mode 0100755 passes on 0755. If the file
        // can no longer be inspected, 0644 is used.
        const unsigned mode = ::stat((update.folder + "/" + relative).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
        if (!ZipWriter::SingleEntryArchive(entryName, content, archive, error, mode)) return false;
        // Content-addressed names keep the URL free of blanks and other characters that would
        // need escaping.
        const std::string resource = "updates/" + channelFolder + "/" + update.version + "/" + update.kind + "/" + md5 +
                                     "/" + entryName + ".zip";
        // With no channel, version "1.2" and kind "client", a file "tool" is stored as
        // "updates/default/1.2/client/<md5>/tool.zip". A name like "my tool" is left out of the
        // address, which then ends in "<md5>.zip"; the real name is still in "path" and in the
        // archive.
        const bool plainName = StoreLayout::IsSafeName(entryName);
        const std::string storedResource =
            plainName ? resource : "updates/" + channelFolder + "/" + update.version + "/" + update.kind + "/" + md5 + ".zip";
        if (!StoreLayout::WriteFileAtomically(m_layout.updaterFilesDir() + "/" + storedResource, archive, error)) {
            return false;
        }
        Object::Ptr entry = new Object;
        entry->set("resource", storedResource);
        entry->set("hash", md5);
        // Prefix "lib" and file "a/b" give "/lib/a/b"; without a prefix it is "/a/b".
        entry->set("path", "/" + (update.pathPrefix.empty() ? relative : update.pathPrefix + "/" + relative));
        entries->add(entry);
    }
    Object list;
    list.set("version", update.version);
    list.set("files", entries);
    // Written last, so that the list names archives which are already stored. A failure before
    // this leaves the previous list untouched.
    return StoreLayout::WriteFileAtomically(m_layout.updaterListFile(listName), Stringify(list), error);
}

}  // namespace OrvaneEmulator
