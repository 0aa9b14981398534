// Finds the information files a game keeps in its own folder (".zeqgame-<id>.info": one for the
// base game, one per installed add-on) and the icon beside them ("zeqgame-*.icns", PNG data),
// reads them and merges them into one MiniManifestContents.
// Made, used and dropped by one thread. It never fails as a whole: a missing folder gives empty
// contents and one error line; files that cannot be read and play tasks that are rejected are
// skipped and named in the error buffer, which the caller sends as a problem report.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>

#include "client/MiniManifestContents.h"
#include "client/PlayTaskStruct.h"

namespace OrvaneClient {

class MiniManifestLoader {
public:
    MiniManifestLoader(const std::string& gameId, const std::string& directory);

    // New contents for the loader's game and folder, filled from every readable information file
    // (in file name order) and the first icon.
    MiniManifestContents::Ptr loadAndMergeMiniManifests();
    // "Failed parsing <file> from gameId <id>; " and kin, one entry per problem met so far.
    const std::string& getErrorBuffer() const { return m_errorBuffer; }

    // Appends `task` unless an equal task (same type, path, arguments, folder and link) is listed.
    static void addUniquePlayTask(std::vector<PlayTaskStruct>& tasks, const PlayTaskStruct& task);

private:
    // What one information file says.
    struct RawMiniManifest {
        std::string gameId;
        std::string dependencyGameId;
        std::string language;
        std::string name;
        std::string workingDir;
        std::vector<PlayTaskStruct> playTasks;
        std::string subtitle;
    };
    using ParsedFile = std::pair<std::string, Poco::JSON::Object::Ptr>;

    // Every information file that parses as a JSON object, with its full path.
    std::vector<ParsedFile> readAllMinimanifests();
    // False when a required member is missing or a member cannot be converted; rejected play
    // tasks do not make it fail (they are noted in the error buffer).
    bool parseRawMiniManifest(const Poco::JSON::Object::Ptr& object, RawMiniManifest& raw);
    static void mergeRawMiniManifestIntoContents(const RawMiniManifest& raw, MiniManifestContents& contents);
    // False when any element was rejected; accepted elements are appended all the same. Throws
    // (Poco) for an element that is not an object.
    static bool loadPlayTasksFromSerializableObject(const Poco::JSON::Object::Ptr& object,
                                                    std::vector<PlayTaskStruct>& tasks, const std::string& gameName,
                                                    const std::string& workingDir);
    void loadIcon(std::string& iconPath, MiniManifestContents::IconImage& image);
    // Full paths of the regular files in the folder whose names begin with `prefix` and end with
    // `postfix`, sorted by name. A folder that cannot be listed logs one error line and gives what
    // was collected.
    std::vector<std::string> searchDirForMatchingFiles(const std::string& dir, const std::string& prefix,
                                                       const std::string& postfix);

    std::string m_gameId;
    std::string m_directory;
    std::string m_errorBuffer;
    // Set once listing the folder failed, so that one missing folder is reported once.
    bool m_directoryUnreadable = false;
};

}  // namespace OrvaneClient
