// Hostile layouts installed through orvane-cli against the store emulator, each twice: manifest
// links that combine to escape, an "installDirectory" that climbs or is absolute, links a user
// placed in an installed game or planted in the downloads folder. Nothing outside the game
// folder (and the client's own folder) may be written, changed or deleted, and each ends with
// its result. Every case has its own library, support folder and a sentinel folder beside the
// game's folder.
#include "e2e/InstallEmulatorSupport.h"

#include <cstdlib>
#include <functional>
#include <map>

#include <sys/stat.h>

#include <Poco/JSON/Parser.h>

#include "store-emulator/StoreLayout.h"
#include "support/FolderSnapshot.h"

using namespace OrvaneTest;

namespace {

// Published as the "installDirectory" and used again by CaseRoot to find the game's folder, so
// both sides must keep using this one constant.
const char* const kGameDir = "Hostile Game";
// These three are exit codes of orvane-cli, compared with ProgramRun::exitCode, not product
// states.
const int kInstalled = 0;
const int kDiskAccess = 3;
const int kServerProblem = 7;

// A case's folders: removed without following the links the case placed.
class CaseRoot {
public:
    CaseRoot()
    {
        // mkdtemp replaces the six X's in place, so it needs this writable string. If it fails,
        // m_path stays empty, which the test asserts against before it writes anything.
        std::string pattern = Poco::Path::temp() + "orvane-hostile-XXXXXX";
        if (::mkdtemp(&pattern[0])) m_path = pattern;
    }
    ~CaseRoot()
    {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }
    std::string library() const { return m_path + "/games"; }
    std::string support() const { return m_path + "/support"; }
    std::string game() const { return library() + "/" + kGameDir; }
    std::string sentinel() const { return library() + "/sentinel"; }

    // Everything but the game's folder and the client's own folder.
    std::map<std::string, std::string> outside() const
    {
        // The snapshot's keys are relative to the case's root, hence the comparison with "support"
        // and "games/Hostile Game" below.
        const std::map<std::string, std::string> items = FolderSnapshot(m_path);
        std::map<std::string, std::string> kept;
        const std::string game = std::string("games/") + kGameDir;
        for (const auto& item : items) {
            const std::string& path = item.first;
            // The exact name and the prefix with its slash are tested apart, so a stray neighbour
            // such as "support2" or "games/Hostile Game2" is still kept and shows up as a
            // difference.
            if (path == "support" || path.rfind("support/", 0) == 0) continue;
            if (path == game || path.rfind(game + "/", 0) == 0) continue;
            kept.insert(item);
        }
        return kept;
    }

private:
    std::string m_path;
};

// Each case publishes under the same game id, may then edit the stored manifests, and runs the
// command line program with the library and support folder of its own CaseRoot. The emulator and
// the published sources belong to the fixture and outlive the cases.
class InstallHostileLayoutsEmulatorTest : public InstallEmulatorFixture {
protected:
    // Publishes a game of `files` (relative path to content) and `links` (path to target).
    OrvaneEmulator::Publisher::PublishedProduct publish(const std::map<std::string, std::string>& files,
                                                        const std::map<std::string, std::string>& links = {})
    {
        // A new folder for each publication (v1, v2, ...) keeps files of an earlier one out of the
        // next; otherwise a file meant to be dropped would still be there.
        const std::string sources = m_sources.path() + "/v" + std::to_string(++m_versions);
        for (const auto& file : files) WriteFile(sources + "/main/" + file.first, file.second);
        for (const auto& link : links) {
            const std::string at = sources + "/main/" + link.first;
            // symlink does not create folders, and a link may lie in one that no file has created.
            Poco::File(Poco::Path(at).parent()).createDirectories();
            EXPECT_EQ(::symlink(link.second.c_str(), at.c_str()), 0) << link.first;
        }
        // One depot is described, fed from the "main" folder beside description.json; editFiles
        // relies on there being exactly one depot manifest.
        const std::string description = std::string(R"({"gameId": ")") + kSampleGame + R"(", "installDirectory": ")" +
                                        kGameDir + R"(", "gameIDs": [{"gameID": ")" + kSampleGame +
                                        R"(", "standalone": true, "name": {"en": "Hostile Game"}}], )" +
                                        R"("depots": [{"name": "main", "folder": "main", "gameIDs": [")" + kSampleGame +
                                        R"("]}]})";
        WriteFile(sources + "/description.json", description);
        OrvaneEmulator::Publisher::PublishedProduct published;
        std::string error;
        // Fatal assertions need a function returning void, so a failed publication is only
        // recorded here and the caller carries on with what it gets.
        EXPECT_TRUE(m_emulator.publishProduct(sources + "/description.json", published, error)) << error;
        return published;
    }

    // Rewrites a published manifest as a hostile store would serve it.
    void editManifest(const std::string& name, const std::function<void(Poco::JSON::Object::Ptr)>& edit)
    {
        const OrvaneEmulator::StoreLayout layout(m_storeDir.path());
        const std::string file = layout.productManifestFile(kSampleGame, name);
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr root = parser.parse(ReadFile(file)).extract<Poco::JSON::Object::Ptr>();
        // The pointers share their objects, so a change `edit` makes deep inside the tree is part
        // of what root writes out below.
        edit(root);
        std::ostringstream text;
        root->stringify(text);
        WriteFile(file, text.str());
    }

    // The depot's file list of a publication.
    void editFiles(const OrvaneEmulator::Publisher::PublishedProduct& published,
                   const std::function<void(Poco::JSON::Array::Ptr)>& edit)
    {
        // A failure here returns from this helper alone; the test notices it through
        // HasFatalFailure once prepare is done.
        ASSERT_EQ(published.depotManifests.size(), 1u);
        editManifest(published.depotManifests[0],
                     [&](Poco::JSON::Object::Ptr root) { edit(root->getObject("depot")->getArray("files")); });
    }

    // Only the support root differs from the fixture's environment. The client's state is
    // therefore separate for each case but shared by all installs within one, which is what lets a
    // second run meet what the first left behind.
    ProgramRun install(const CaseRoot& where)
    {
        std::map<std::string, std::string> env = cliEnvironment();
        env["ORVANE_SUPPORT_ROOT"] = where.support();
        // --verbose shows the engine's lines, among them the one naming a refused link.
        return RunCli({"install", kSampleGame, "--path", where.library(), "--verbose"}, env, std::string(),
                      std::chrono::seconds(120));
    }

    // Moves this process's downloads path into the case's support folder: the m_root prefix is cut
    // off and the rest appended, so "<m_root>/X" becomes "<support>/X/<game id>". This holds only
    // while GetDownloadsPath lies under m_root.
    std::string downloads(const CaseRoot& where) const
    {
        const std::string ours = OrvaneClient::ApplicationEnvironment::GetDownloadsPath();
        return where.support() + ours.substr(m_root.path().size()) + "/" + kSampleGame;
    }

    TempDir m_sources;
    int m_versions = 0;
};

// Builds a link entry for a manifest directly, for paths such as "l/l/up" that a source folder
// could not hold as an entry of their own once "l" is itself a link.
Poco::JSON::Object::Ptr Item(const std::string& path, const std::string& target)
{
    Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
    item->set("path", path);
    item->set("target", target);
    item->set("symlinkType", "directory");
    return item;
}

// A copy of the file item at `from`, listed at `path` (the same object serves both).
Poco::JSON::Object::Ptr CopyOfFile(Poco::JSON::Array::Ptr files, const std::string& from, const std::string& path)
{
    for (size_t i = 0; i < files->size(); ++i) {
        Poco::JSON::Object::Ptr item = files->getObject(static_cast<unsigned>(i));
        if (item->getValue<std::string>("path") != from) continue;
        // Writing the item out and parsing it again gives an independent copy; setting the path on
        // the item itself would rename the entry already in the list.
        std::ostringstream text;
        item->stringify(text);
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr copy = parser.parse(text.str()).extract<Poco::JSON::Object::Ptr>();
        copy->set("path", path);
        return copy;
    }
    // Not fatal, as the function returns a value; the empty object merely gives the caller
    // something to add.
    ADD_FAILURE() << "no file " << from;
    return new Poco::JSON::Object;
}

}  // namespace

TEST_F(InstallHostileLayoutsEmulatorTest, NothingOutsideTheGameFolderChangesAndEachEndsWithItsResult)
{
    signIn();
    const std::map<std::string, std::string> v1 = {
        {"data/a.txt", "first version of a"}, {"data/old/old.txt", "dropped later"}, {"bin/game.sh", "#!/bin/sh\n"}};
    // Against v1, v2 makes an update write data/a.txt, and v2Dropped makes it delete
    // data/old/old.txt; each gives one of the placed-link cases its work below the link.
    std::map<std::string, std::string> v2 = v1;
    v2["data/a.txt"] = "second version of a";
    std::map<std::string, std::string> v2Dropped = v1;
    v2Dropped.erase("data/old/old.txt");

    struct Case {
        // Runs before the snapshot. An ASSERT inside it leaves only the lambda, so the loop has to
        // check for fatal failures itself.
        const char* name;
        // Publishes what the installs get, given the case's folders.
        std::function<void(const CaseRoot&)> prepare;
        // Expected of both runs, not just the first.
        int result;
        // The link the error must name (null: not checked).
        std::function<std::string(const CaseRoot&)> namedLink;
    };
    // In the second case "b/.." reads as the game folder if the text is merely shortened. Followed
    // on disk, "b" is already the game folder, so ".." is the library.
    const std::vector<Case> cases = {
        {"a link to \".\" reached again through itself, then a link climbing from the deeper spelling",
         [&](const CaseRoot&) {
             // By its spelling, "l/l/up" pointing to ".." stays inside "l". On disk "l/l" is the
             // game folder itself, so "up" would lead to the library and the copied file would
             // land in sentinel/written.txt.
             const auto published = publish(v1, {{"l", "."}});
             editFiles(published, [](Poco::JSON::Array::Ptr files) {
                 files->add(Item("l/l/up", ".."));
                 files->add(CopyOfFile(files, "data/a.txt", "l/l/up/sentinel/written.txt"));
             });
         },
         kDiskAccess, [](const CaseRoot& where) { return where.game() + "/l"; }},
        {"a target climbing out of a link to \".\"",
         [&](const CaseRoot&) { publish(v1, {{"b", "."}, {"a", "b/.."}}); }, kServerProblem, nullptr},
        {"an installDirectory that climbs",
         [&](const CaseRoot&) {
             const auto published = publish(v1);
             // Joined to the library, this climbs out and comes back to the existing sentinel
             // folder.
             editManifest(published.rootManifest,
                          [](Poco::JSON::Object::Ptr root) { root->getObject("product")->set("installDirectory", "../games/sentinel"); });
         },
         kServerProblem, nullptr},
        {"an absolute installDirectory",
         [&](const CaseRoot& where) {
             const auto published = publish(v1);
             const std::string sentinel = where.sentinel();
             editManifest(published.rootManifest,
                          [&](Poco::JSON::Object::Ptr root) { root->getObject("product")->set("installDirectory", sentinel); });
         },
         kServerProblem, nullptr},
        {"a link placed in the installed game, then an update writing below it",
         [&](const CaseRoot& where) {
             publish(v1);
             ASSERT_EQ(install(where).exitCode, kInstalled);
             // The real folder must go first, since symlink fails on a name that exists. The
             // target counts from the link's own folder, so "../sentinel" is the library's
             // sentinel.
             std::system(("rm -rf '" + where.game() + "/data'").c_str());
             ASSERT_EQ(::symlink("../sentinel", (where.game() + "/data").c_str()), 0);
             // Published only after the install, so that the measured runs have an update to
             // apply.
             publish(v2);
         },
         kDiskAccess, [](const CaseRoot& where) { return where.game() + "/data"; }},
        {"a link placed in the installed game, then an update deleting below it",
         [&](const CaseRoot& where) {
             publish(v1);
             ASSERT_EQ(install(where).exitCode, kInstalled);
             std::system(("rm -rf '" + where.game() + "/data/old'").c_str());
             // One level deeper than the case before, hence two "..". Deleting data/old/old.txt
             // through this link would hit the sentinel's own old.txt.
             ASSERT_EQ(::symlink("../../sentinel", (where.game() + "/data/old").c_str()), 0);
             publish(v2Dropped);
         },
         kDiskAccess, [](const CaseRoot& where) { return where.game() + "/data/old"; }},
        {"a link planted at a download's name is replaced, never written through",
         [&](const CaseRoot& where) {
             publish(v1);
             // No install has run in this case yet, so the download's folders are made by hand
             // before the link is planted.
             const std::string planted = downloads(where) + "/data/a.txt";
             Poco::File(Poco::Path(planted).parent()).createDirectories();
             ASSERT_EQ(::symlink((where.sentinel() + "/old.txt").c_str(), planted.c_str()), 0);
         },
         kInstalled, nullptr},
        {"a link planted as a download's folder",
         [&](const CaseRoot& where) {
             publish(v1);
             Poco::File(downloads(where)).createDirectories();
             ASSERT_EQ(::symlink(where.sentinel().c_str(), (downloads(where) + "/data").c_str()), 0);
         },
         kDiskAccess, [this](const CaseRoot& where) { return downloads(where) + "/data"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseRoot where;
        ASSERT_FALSE(where.path().empty());
        // The names match what an escape would touch: old.txt for the deletion and the planted
        // download, data/a.txt for an installDirectory that leads to the sentinel.
        WriteFile(where.sentinel() + "/old.txt", "the sentinel's own file");
        WriteFile(where.sentinel() + "/data/a.txt", "the sentinel's a");
        WriteFile(where.sentinel() + "/folder/inner.txt", "inner");
        c.prepare(where);
        if (HasFatalFailure()) return;
        // Taken after prepare, so what the case itself set up belongs to the baseline.
        const auto before = where.outside();
        // Both runs are held against the same baseline; the second starts from whatever the first
        // left in the game and support folders.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const ProgramRun done = install(where);
            EXPECT_EQ(done.exitCode, c.result) << done.out << done.err;
            EXPECT_EQ(where.outside(), before);
            if (c.namedLink) {
                // The quotes make the match exact: a message naming '.../data/old' does not pass
                // for '.../data'.
                EXPECT_NE((done.out + done.err).find("'" + c.namedLink(where) + "'"), std::string::npos)
                    << done.out << done.err;
            }
        }
    }
}
