// Depot manifests read into definitions: files with their parts and compression, directories and
// links in manifest order, the rules that decide which reader an item goes to, and the items that
// fail the whole manifest (malformed ones, and hostile ones that would reach outside the
// installation folder or overflow the downloader's fields).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "client/DepotDefinition.h"
#include "client/ManifestPathRules.h"
#include "client/RemoteFileDeserializer.h"
#include "common/Utilities.h"
#include "support/LogCapture.h"

using namespace OrvaneClient;
using OrvaneTest::LogCapture;

namespace {

// Text that is not JSON, or whose top level is not an object, throws here and fails the test
// before the reader is called. Broken manifests in these tests therefore have to be valid JSON
// objects.
Poco::JSON::Object::Ptr Parse(const std::string& text)
{
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Wraps comma-separated items in the smallest manifest the tests need, so a case spells out
// nothing but its items.
std::string Depot(const std::string& items) { return R"({"version": 1, "depot": {"files": [)" + items + "]}}"; }

// Counts lines at exactly error priority; warnings or more severe levels do not add to it.
size_t ErrorLines(const LogCapture& log)
{
    size_t count = 0;
    for (const auto& line : log.lines()) {
        if (line.priority == Poco::Message::PRIO_ERROR) ++count;
    }
    return count;
}

const char* const kGoodFile =
    R"({"path": "bin/game", "size": 5, "url": "depot/1/a", "hash": "5d41402abc4b2a76b9719d911017c592", "offset": 0})";

}  // namespace

TEST(DepotDefinitionTest, ReadsFilesDirectoriesAndLinksInManifestOrder)
{
    DepotDefinition depot("depot_en.json");
    LogCapture log;
    ASSERT_TRUE(depot.deserializeFromVersion(Parse(Depot(R"(
        {"path": "data/world.pak", "size": 13631488, "url": "depot/7/world.pak.zip?part=1", "hash": "0123456789abcdef0123456789abcdef",
         "offset": 4096, "": true, "support": false, "executable": true, "parts": [4000000, 4100000, 1200000], "partSize": 6291456},
        {"path": "data", "directory": true},
        {"path": "redist/setup.exe", "size": 3, "url": "depot/7/packed", "hash": "acbd18db4cc2f85cedef654fccc4a4d8", "offset": 17, "support": true},
        {"path": "lib/current", "target": "libgame.so.2", "symlinkType": "file"},
        {"path": "support/logs", "directory": true, "support": true},
        {"path": "empty.txt", "size": 0, "url": "", "hash": "", "offset": 0, "directory": false}
    )")), 1));
    EXPECT_EQ(0u, ErrorLines(log));
    EXPECT_EQ("", depot.getReadError());
    EXPECT_EQ("depot_en.json", depot.getName());
    EXPECT_EQ(1u, depot.getCurrentVersion());

    // Six items split by kind, each list keeping manifest order: files come from items 1, 3 and 6,
    // directories from items 2 and 5, the link from item 4.
    ASSERT_EQ(3u, depot.files.size());
    const RemoteFileDefinition& pak = *depot.files[0];
    EXPECT_EQ(FT_GameFile, pak.type);
    EXPECT_EQ("data/world.pak", pak.path);
    EXPECT_EQ(Utilities::Hash64bit("data/world.pak"), pak.pathHash);
    EXPECT_EQ("0123456789abcdef0123456789abcdef", pak.hash);
    EXPECT_EQ(13631488u, pak.size);
    EXPECT_EQ("depot/7/world.pak.zip?part=1", pak.url);
    EXPECT_EQ(4096u, pak.offset);
    EXPECT_TRUE(pak.isHidden());
    EXPECT_TRUE(pak.executable);
    // No manifest field says this; it follows from the ".zip" in the url, even with a query after
    // it.
    EXPECT_TRUE(pak.compressed);
    EXPECT_EQ(6291456u, pak.partSize);
    // The parts add up to 9300000, less than the file's 13631488 bytes, so they are not slices of
    // the unpacked file. Their number does follow from it: 13631488 / 6291456 is two full parts
    // and a remainder, hence three entries.
    EXPECT_EQ((std::vector<uint32_t>{4000000, 4100000, 1200000}), pak.partSizes);

    // This item leaves out the executable flag, the parts and the part size, so the checks below
    // pin the defaults for absent optional fields.
    const RemoteFileDefinition& setup = *depot.files[1];
    EXPECT_EQ(FT_SupportFile, setup.type);
    EXPECT_EQ(17u, setup.offset);
    EXPECT_FALSE(setup.hidden);
    EXPECT_FALSE(setup.executable);
    EXPECT_FALSE(setup.compressed);
    EXPECT_EQ(RemoteFileDefinition::DEFAULT_PART_SIZE, setup.partSize);
    EXPECT_TRUE(setup.partSizes.empty());

    // An empty file may have an empty url and hash, since there is nothing to fetch. Its explicit
    // "directory": false must not turn it into a directory.
    EXPECT_EQ("empty.txt", depot.files[2]->path);
    EXPECT_EQ(0u, depot.files[2]->size);

    ASSERT_EQ(2u, depot.dirs.size());
    EXPECT_EQ("data", depot.dirs[0]->path);
    EXPECT_FALSE(depot.dirs[0]->support);
    EXPECT_EQ("support/logs", depot.dirs[1]->path);
    EXPECT_TRUE(depot.dirs[1]->support);

    ASSERT_EQ(1u, depot.symlinks.size());
    EXPECT_EQ("lib/current", depot.symlinks[0]->path);
    EXPECT_EQ("libgame.so.2", depot.symlinks[0]->target);
    EXPECT_EQ("file", depot.symlinks[0]->symlinkType);
}

// The first case carries both markers and still becomes a directory, so the directory flag is
// decided first. With the flag false, a symlinkType makes the item a link, and without one it is
// read as a file.
TEST(DepotDefinitionTest, ItemKindFollowsDirectoryFlagThenLinkType)
{
    struct Case {
        const char* item;
        size_t files, dirs, links;
    };
    const std::vector<Case> cases = {
        {R"({"path": "d", "directory": true, "symlinkType": "dir", "target": "x"})", 0, 1, 0},
        {R"({"path": "l", "directory": false, "symlinkType": "file", "target": "x"})", 0, 0, 1},
        {R"({"path": "f", "directory": false, "size": 0, "url": "", "hash": "", "offset": 0})", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // A fresh definition for each case, so the counts below belong to a single item.
        DepotDefinition depot("d");
        ASSERT_TRUE(depot.deserializeFromVersion(Parse(Depot(c.item)), 1));
        EXPECT_EQ(c.files, depot.files.size());
        EXPECT_EQ(c.dirs, depot.dirs.size());
        EXPECT_EQ(c.links, depot.symlinks.size());
    }
}

// The match needs the dot and is case-sensitive: "zipped" and "a.ZIP" do not count, while
// "name=a.zip" inside a query does.
TEST(DepotDefinitionTest, CompressedWhenTheUrlNamesAZipAnywhere)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"depot/1/part.zip", true}, {"depot/1/object?name=a.zip", true}, {"depot/1/zipped", false}, {"depot/1/a.ZIP", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The flag is worked out when the definition is constructed from its location, so no
        // manifest is needed here.
        RemoteFileDefinition file(FileInformation(FT_GameFile, "a", "h", 1), RemoteFileLocation(c.first, 0));
        EXPECT_EQ(c.second, file.compressed);
    }
}

// Each item follows a good file, so "what was read so far" is visible: the good file stays, the
// bad item is never appended, and exactly the expected number of error lines is written.
TEST(DepotDefinitionTest, AMalformedOrHostileItemFailsTheWholeManifest)
{
    // One entry plus 65535 more gives 65536 parts, one above the 65535 that the limits test below
    // names as still fitting.
    const std::string tooManyParts = [] {
        std::string parts = "[1";
        for (int i = 1; i < 65536; ++i) parts += ",1";
        return parts + "]";
    }();
    struct Case {
        const char* name;
        std::string item;
        // Zero marks the cases where reading fails without an error line of its own: a non-empty
        // file whose url or hash is empty. The caller then has the read error alone to go by.
        size_t errorLines;
        const char* fragment;  // in the error line, when there is one
    };
    // The numeric cases sit just past their limits. 4294967296 is one more than 32 bits can hold,
    // and 68718428161 is one byte more than 65535 parts of 1048576 bytes, so it would need a
    // 65536th part.
    const std::vector<Case> cases = {
        {"file without path", R"({"size": 1, "url": "u", "hash": "h", "offset": 0})", 1, "(missing fields)"},
        {"file without size", R"({"path": "a", "url": "u", "hash": "h", "offset": 0})", 1, "(missing fields)"},
        {"non-empty file without url", R"({"path": "a", "size": 1, "url": "", "hash": "h", "offset": 0})", 0, ""},
        {"non-empty file without hash", R"({"path": "a", "size": 1, "url": "u", "hash": "", "offset": 0})", 0, ""},
        {"file without offset", R"({"path": "a", "size": 1, "url": "u", "hash": "h"})", 1, "'offset'"},
        {"url of the wrong type", R"({"path": "a", "size": 1, "url": 7, "hash": "h", "offset": 0})", 1, "'url'"},
        {"size given as text", R"({"path": "a", "size": "1", "url": "u", "hash": "h", "offset": 0})", 1, "'size'"},
        {"executable of the wrong type", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": 0, "executable": "yes"})", 1, "'executable'"},
        {"directory without path", R"({"directory": true})", 1, "Directory object was missing some fields"},
        {"link without target", R"({"path": "l", "symlinkType": "file"})", 1, "Symlink object was missing some fields"},
        {"item that is not an object", R"("bin/game")", 1, "is not an object"},
        // Hostile paths and link targets.
        {"absolute file path", R"({"path": "/etc/cron.d/x", "size": 1, "url": "u", "hash": "h", "offset": 0})", 1, "/etc/cron.d/x"},
        {"file path climbing out", R"({"path": "a/../../x", "size": 1, "url": "u", "hash": "h", "offset": 0})", 1, "a/../../x"},
        {"file path of parent", R"({"path": "..", "size": 0, "url": "", "hash": "", "offset": 0})", 1, "installation folder"},
        {"absolute directory", R"({"path": "/var/tmp/d", "directory": true})", 1, "/var/tmp/d"},
        {"directory climbing out", R"({"path": "data/../..", "directory": true})", 1, "data/../.."},
        {"link to an absolute target", R"({"path": "lib/passwd", "target": "/etc/passwd", "symlinkType": "file"})", 1, "/etc/passwd"},
        {"link climbing out", R"({"path": "lib/up", "target": "../../..", "symlinkType": "dir"})", 1, "../../.."},
        {"link placed outside", R"({"path": "../l", "target": "x", "symlinkType": "file"})", 1, "../l"},
        // Numbers that do not fit their fields.
        {"negative size", R"({"path": "a", "size": -1, "url": "u", "hash": "h", "offset": 0})", 1, "'size'"},
        {"fractional size", R"({"path": "a", "size": 1.5, "url": "u", "hash": "h", "offset": 0})", 1, "'size'"},
        {"negative offset", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": -4})", 1, "'offset'"},
        {"part size over 32 bits", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": 0, "parts": [4294967296]})", 1, "'parts'"},
        {"negative part size", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": 0, "parts": [1, -1]})", 1, "'parts'"},
        {"partSize over 32 bits", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": 0, "partSize": 4294967296})", 1, "'partSize'"},
        {"more parts than a 16-bit index", R"({"path": "a", "size": 1, "url": "u", "hash": "h", "offset": 0, "parts": )" + tooManyParts + "}", 1, "'parts'"},
        {"size needing more fixed parts than a 16-bit index", R"({"path": "a", "size": 68718428161, "url": "u", "hash": "h", "offset": 0})", 1, "'size'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepotDefinition depot("hostile.json");
        LogCapture log;
        // The good file comes first, so a reader that rejected the manifest before looking at the
        // items would leave the file list empty and fail the next check.
        EXPECT_FALSE(depot.deserializeFromVersion(Parse(Depot(std::string(kGoodFile) + ", " + c.item)), 1));
        ASSERT_EQ(1u, depot.files.size());
        EXPECT_EQ("bin/game", depot.files[0]->path);
        EXPECT_TRUE(depot.dirs.empty());
        EXPECT_TRUE(depot.symlinks.empty());
        EXPECT_EQ(c.errorLines, ErrorLines(log));
        // The caller learns what failed even when the log leaves the line to it.
        EXPECT_FALSE(depot.getReadError().empty());
        // Skipped for the silent cases, which have no line to search and carry an empty fragment.
        if (c.errorLines) {
            EXPECT_EQ(1u, log.countContaining(c.fragment)) << c.fragment;
            // The read error has to be the exact text of the logged line, so the log and the
            // caller report the same failure.
            EXPECT_EQ(1u, log.count(depot.getReadError(), Poco::Message::PRIO_ERROR)) << depot.getReadError();
        }
    }
}

TEST(DepotDefinitionTest, LimitsThatStillFitAreAccepted)
{
    // 65535 fixed-size parts, a 32-bit part size and an offset past 4 GiB all fit their fields.
    DepotDefinition depot("limits.json");
    // These are the largest accepted neighbours of the refused values above: 68718428160 is
    // exactly 65535 × 1048576, and 4294967295 is the largest 32-bit number. In the second item the
    // two parts add up to the stated size, 2 × 4294967295 = 8589934590. The offset of 5000000000
    // would be cut short in a 32-bit field.
    ASSERT_TRUE(depot.deserializeFromVersion(Parse(Depot(R"(
        {"path": "huge.bin", "size": 68718428160, "url": "u", "hash": "h", "offset": 5000000000, "partSize": 4294967295},
        {"path": "parts.bin", "size": 8589934590, "url": "u", "hash": "h", "offset": 0, "parts": [4294967295, 4294967295]})")),
                                             1));
    ASSERT_EQ(2u, depot.files.size());
    EXPECT_EQ(68718428160u, depot.files[0]->size);
    EXPECT_EQ(5000000000u, depot.files[0]->offset);
    EXPECT_EQ(4294967295u, depot.files[0]->partSize);
    EXPECT_EQ((std::vector<uint32_t>{4294967295u, 4294967295u}), depot.files[1]->partSizes);
}

TEST(DepotDefinitionTest, DocumentWithoutDepotOrFilesIsRefused)
{
    // In turn: no depot, a depot without files, files as an object instead of an array, and a
    // depot that is an array. Each is valid JSON, so the refusal comes from the reader, and it has
    // to be a false return; an exception would fail the test.
    for (const char* text : {R"({"version": 1})", R"({"depot": {}})", R"({"depot": {"files": {}}})", R"({"depot": []})"}) {
        SCOPED_TRACE(text);
        DepotDefinition depot("d");
        EXPECT_FALSE(depot.deserializeFromVersion(Parse(text), 1));
    }
}

TEST(ManifestPathRulesTest, RelativePathsAndLinkTargetsMustStayInside)
{
    struct PathCase {
        const char* path;
        bool safe;
    };
    // A path is refused when one whole segment is "..", even if it would resolve inside, as "a/.."
    // does. Dots within a name, as in "a..b" or "..b", are ordinary characters. A doubled slash
    // does not hide the segment after it, and the empty path passes this check.
    for (const PathCase& c : std::vector<PathCase>{{"bin/game", true},
                                                   {"a..b/c", true},
                                                   {"a/..b", true},
                                                   {"./x", true},
                                                   {"", true},
                                                   {"/x", false},
                                                   {"..", false},
                                                   {"a/..", false},
                                                   {"a/../b", false},
                                                   {"a//../b", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.safe, ManifestPathRules::IsSafeRelativePath(c.path));
    }

    struct LinkCase {
        const char* link;
        const char* target;
        bool safe;
    };
    // A target is resolved from the link's own directory. "a/b/l" lies two levels down, so
    // "../../x" lands on "x" in the root, while a third climb leaves it. Segments that are "." or
    // empty add no depth: "a/./l" is one level down, so "../x" passes and "../../x" does not. The
    // link's own path is checked as well, which is why "../l" fails even with the harmless target
    // "x". Unlike a path, an empty target is refused.
    for (const LinkCase& c : std::vector<LinkCase>{{"a/b/l", "../../x", true},
                                                   {"a/b/l", "../../../x", false},
                                                   {"l", ".", true},
                                                   {"l", "..", false},
                                                   {"l", "x/../../y", false},
                                                   // "x" may be a link leading anywhere inside: only
                                                   // climbs before the first name are sure to stay.
                                                   {"l", "x/y/../../z", false},
                                                   {"l", "b/..", false},
                                                   {"a/l", "../b/c", true},
                                                   {"a/./l", "../x", true},
                                                   {"a/./l", "../../x", false},
                                                   {"a//l", "../x", true},
                                                   {"l", "", false},
                                                   {"l", "/etc/passwd", false},
                                                   {"../l", "x", false}}) {
        // Names the pair in the failure message, since every case runs through the same assertion.
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        EXPECT_EQ(c.safe, ManifestPathRules::IsSafeLinkTarget(c.link, c.target));
    }
}
